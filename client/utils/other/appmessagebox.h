// The client's modal message box, used wherever the client tells the user
// something or asks a yes/no question outside a game.
//
// A frameless, always-on-top dialog with a light title strip, a picture for
// the kind of message (0 information, 1 question, 2 error), the text, an OK
// button and, for questions, a Cancel button. It can close itself after a
// number of seconds and shows the countdown in its title strip.
//
// Results of exec(): 0x4000 (QMessageBox::Yes) for OK, 0x10000
// (QMessageBox::No) for Cancel, 0x200000 (QMessageBox::Close) for the hidden
// title-strip close button, 0 for Escape and for the countdown.
//
// Usage: create on the heap without parent, setMessage, CenterWidgetOn,
// exec, delete.
#pragma once

#include <QDialog>

namespace Ui {
class AppMessageBox;
}
class QTimer;

class AppMessageBox : public QDialog {
    Q_OBJECT
public:
    explicit AppMessageBox(QWidget* parent = nullptr);
    ~AppMessageBox() override;

    // The 1-second timer that drives checkSec (it runs for the dialog's whole
    // life); tests stop it and tick by hand.
    QTimer* countdownTimer() const { return m_timer; }
    // The Qt form, for callers and tests that look at its widgets.
    Ui::AppMessageBox* form() const { return ui; }
    // The Cancel button's answer. Not a slot: the form has no button of that
    // name, so the form's automatic connection by name would warn about it;
    // the constructor connects it to btnCancel.
    void on_btnMenu_Cancel_clicked();

public slots:
    void on_btnOk_clicked();
    void on_btnMenu_Close_clicked();
    // One countdown tick.
    void checkSec();
    void setIconMain(QString qrcFile);
    void setIconMain(QChar str, uint size = 9);
    void setMessage(QString msg, int type, int closeSec = 0);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Ui::AppMessageBox* ui;
    int m_closeSec = 0;    // countdown length in seconds; 0: no automatic close
    int m_currentSec = 0;  // ticks since the message was set
    int m_margin = 10;     // transparent border around the visible box
    QTimer* m_timer = nullptr;
};

// Moves widget so that its frame is centred on reference's frame on the
// screen (a reference inside a window: its area on the screen, whatever its
// parents); nothing when reference is null.
void CenterWidgetOn(QWidget* widget, QWidget* reference);

// For a box not yet shown (and without parent), in place of CenterWidgetOn:
// makes it a dialog of reference's window (WM_TRANSIENT_FOR: the window
// manager keeps it with that window and minimises it with it; opened
// window-modal, it holds that window's input alone) and centres it on
// reference, again whenever that window moves or is resized, whoever moves
// it. Nothing when either is null.
void KeepOverWindow(QDialog* box, QWidget* reference);
