// The small modal confirmation dialog of the in-game windows: a frameless,
// rounded dark panel with a title, a body text and up to three buttons
// (cancel, OK, recharge). exec() returns 1 when the user confirmed (OK) and
// 0 for cancel, Escape or a close request.
//
// GUI thread only. The caller creates it on the heap as a child of its own
// dialog, which owns it: the dialog is hidden, not deleted, after its run.
// The look comes from the application's style sheet by object name.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QSpacerItem;

class GameMessage : public QDialog {
    Q_OBJECT
public:
    explicit GameMessage(QWidget* parent);

    void setTitle(QString text);
    void setContent(QString text);
    // 0 hides OK; 1 hides recharge; 2 hides recharge and cancel; any other
    // value hides nothing. Nothing shows a hidden button again.
    void hideButtons(int mode);

    // The form, for tests.
    QLabel* titleLabel() const { return m_pTitle; }
    QLabel* contentLabel() const { return m_pContent; }
    QPushButton* cancelButton() const { return m_pCancel; }
    QPushButton* okButton() const { return m_pOk; }
    QPushButton* rechargeButton() const { return m_pRecharge; }
    QSpacerItem* gapSpacer() const { return m_pGap; }

private slots:
    void slotsGMCancel();
    void slotsGMOk();
    void slotsGMChongzhi();

private:
    void retranslateUi();

    QLabel* m_pTitle = nullptr;
    QLabel* m_pContent = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pRecharge = nullptr;
    QSpacerItem* m_pGap = nullptr;
};
