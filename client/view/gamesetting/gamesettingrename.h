// The small modal dialog in which the user gives a cloud save a new title.
// The cloud-save dialog opens it from a save row's rename button with the
// save's name and version (setData) and receives the new name with the
// unchanged version through signRename; the dialog sends nothing to the
// back end itself.
//
// OK with an empty title does nothing (the dialog stays open); any other
// text, spaces only or the unchanged name included, is emitted as typed and
// accepts the dialog. Close, cancel and Escape reject it without a signal.
//
// GUI thread only. The owner creates it for one rename, runs it modally and
// owns it (it is its child); the owner connects signRename queued, so the
// rename request runs after this dialog's run has ended.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

class GameSettingRename : public QDialog {
    Q_OBJECT
public:
    explicit GameSettingRename(QWidget* parent);

    // Puts the name into the title field and keeps the version.
    void setData(QString name, QString version);

    // The form, for tests.
    QLineEdit* titleEdit() const { return m_pEdit; }
    QPushButton* okButton() const { return m_pOk; }
    QPushButton* cancelButton() const { return m_pCancel; }
    QPushButton* closeButton() const { return m_pClose; }

signals:
    void signRename(QString name, QString version);

public slots:
    void slotsGSNClose();
    void slotsGSNCancel();
    void slotsGSNOk();

private:
    void buildForm();

    QString m_version;
    QLineEdit* m_pEdit = nullptr;
    QPushButton* m_pClose = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pOk = nullptr;
};
