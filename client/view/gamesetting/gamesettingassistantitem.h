// One row of the game-account assistant's list: an account row (head
// picture, user name, delete, "登录" and "编辑") or the add row ("添加账号").
// It sends and opens nothing: each button makes it emit its signal with the
// row's list item, and the assistant does the work.
//
// GUI thread only. The assistant creates it, makes it an account row
// (setData) or the add row (hideAccountPanel) and gives it its list item
// (setItem); the list owns it from then on and deletes it with its entry.
// The list item is not the row's: it is only carried in the signals (null
// before setItem, which the assistant ignores).
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QListWidgetItem;
class QPushButton;

class GameSettingAssistantItem : public QWidget {
    Q_OBJECT
public:
    explicit GameSettingAssistantItem(QWidget* parent);

    void setData(QString user);
    void hideAccountPanel();
    void setItem(QListWidgetItem* item);

    // The form, for tests.
    QWidget* accountPanel() const { return m_pAccount; }
    QWidget* addPanel() const { return m_pAdd; }
    QLabel* logoLabel() const { return m_pLogo; }
    QLabel* userLabel() const { return m_pUser; }
    QPushButton* deleteButton() const { return m_pDel; }
    QPushButton* loginButton() const { return m_pLogin; }
    QPushButton* editButton() const { return m_pEdit; }
    QPushButton* addButton() const { return m_pAddBtn; }

signals:
    void signGSATAdd(QListWidgetItem* item);
    void signGSATIDel(QListWidgetItem* item);
    void signGSATILogin(QListWidgetItem* item);
    void signGSATIEdit(QListWidgetItem* item);

public slots:
    void slotsGSATAdd();
    void slotsGSATIDel();
    void slotsGSATILogin();
    void slotsGSATIEdit();

private:
    void buildForm();
    void initConnect();

    QWidget* m_pAccount = nullptr;
    QWidget* m_pAdd = nullptr;
    QLabel* m_pLogo = nullptr;
    QLabel* m_pUser = nullptr;
    QPushButton* m_pDel = nullptr;
    QPushButton* m_pLogin = nullptr;
    QPushButton* m_pEdit = nullptr;
    QPushButton* m_pAddBtn = nullptr;
    QListWidgetItem* m_pItem = nullptr;
};
