// The game-account assistant "上号助手": a modal dialog that keeps up to
// three logins of the game platform the cloud game runs on and asks the game
// machine to open that platform signed in with one of them.
//
// Page 0 lists the accounts (GameSettingAssistantItem rows, then one add
// row); page 1 edits one account ("添加账号" or "更改账号"). Every change is
// stored at once through GameSettingAssistantStore (passwords protected for
// the user); a delete answered "取消" stores nothing. A login emits signRunas
// with "kqshell://<platform>" and two login texts (GameSettingAssistantWire)
// and closes the dialog. A platform whose name is not a plain name (see
// GameSettingAssistantWire) gets no login: a message tells the player that
// the assistant does not serve it, and the dialog stays. Return on the edit
// page saves; it presses nothing on the list page. Neither the arguments nor a password are ever logged.
//
// GUI thread only. The owner creates it anew for each opening, runs it
// modally (exec) and deletes it afterwards. Its questions are GameMessages
// run in nested loops; after each one the dialog checks that it still
// exists and that the row it asked about is still there. signRunas is
// emitted directly: its texts belong to the dialog and are valid only while
// the signal is delivered (the receiver copies what it keeps).
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QVector>

#include "view/gamesetting/gamesettingassistantstore.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;

class GameSettingAssistant : public QDialog {
    Q_OBJECT
public:
    GameSettingAssistant(QString gamePlatform, QWidget* parent);

    // The form and state, for tests.
    QLabel* titleLabel() const { return m_pTitle; }
    QStackedWidget* pages() const { return m_pStack; }
    QListWidget* list() const { return m_pList; }
    QLineEdit* userEdit() const { return m_pUser; }
    QLineEdit* passwordEdit() const { return m_pPwd; }
    QPushButton* closeButton() const { return m_pClose; }
    QPushButton* cancelButton() const { return m_pCancel; }
    QPushButton* saveButton() const { return m_pSave; }
    const QVector<T_AssistantAccount>& accounts() const { return m_vAccounts; }
    int editMode() const { return m_iEditMode; }

    // A user name or password in the form it travels in to the game machine.
    static QByteArray encodeLoginText(const QString& text);

signals:
    void signRunas(const char* runPath, int runPathLength, const char* runArgs, int runArgsLength);

public slots:
    void slotsGSATClose();
    void slotsGSATAdd(QListWidgetItem* item);
    void slotsGSATIDel(QListWidgetItem* item);
    void slotsGSATILogin(QListWidgetItem* item);
    void slotsGSATIEdit(QListWidgetItem* item);
    void slotsGSATCancel();
    void slotsGSATSave();

private:
    void buildForm();
    void initConnect();
    void loadAccounts();
    void saveAccounts();
    void addAccountItem(int row, QString user);
    void addAddItem();
    void showListPage();
    // The account row of a list item: its index, or -1 when it is none.
    int accountRow(QListWidgetItem* item);
    // A question or notice; its result, or -1 when the dialog went during
    // it. `hide` as GameMessage::hideButtons takes it: 1 offers "取消" and
    // "确定", 2 only "确定".
    int ask(const QString& title, const QString& content, int hide = 1);
    void backToList();

    QLabel* m_pTitle = nullptr;
    QPushButton* m_pClose = nullptr;
    QStackedWidget* m_pStack = nullptr;
    QListWidget* m_pList = nullptr;
    QLineEdit* m_pUser = nullptr;
    QLineEdit* m_pPwd = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pSave = nullptr;

    QVector<T_AssistantAccount> m_vAccounts;
    int m_iEditMode = 0;
    QString m_strGamePlatform;
};
