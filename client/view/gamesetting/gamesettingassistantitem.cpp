/*
 * Each widget is built with two panels, one for an account and one for adding, and takes its role
 * when the caller hides the panel it does not need. The constructor creates all children before it
 * adjusts or connects the buttons. A click runs a slot that re-emits it as the row's own signal,
 * carrying the list item pointer last given to setItem. That pointer is the only link between a
 * click and the list entry, and it is never dereferenced here.
 */
#include "view/gamesetting/gamesettingassistantitem.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "other/dialogkeys.h"

namespace {

// A free function has no tr(), so the translation context is spelled out; it has to match the
// context in the translation files or the Chinese source text is shown.
QString TrAssistantItem(const char* text) { return QCoreApplication::translate("GameSettingAssistantItem", text); }

// The grid is constructed on `part`, which installs it as that panel's layout and makes the panel
// its owner. Both panels take their margins here, so their contents start at the same left edge.
QGridLayout* PartGrid(QWidget* part, const char* name) {
    auto* grid = new QGridLayout(part);
    grid->setObjectName(QString::fromLatin1(name));
    grid->setSpacing(6);
    grid->setContentsMargins(11, 0, 11, 0);
    return grid;
}

}  // namespace

GameSettingAssistantItem::GameSettingAssistantItem(QWidget* parent) : QWidget(parent) {
    // Has to come first: the two calls below work on the buttons, which are null pointers until
    // the form is built.
    buildForm();
    dialogkeys::NoDefaults(this);  // focus on a row button never makes Return press it
    initConnect();
}

void GameSettingAssistantItem::buildForm() {
    setObjectName(QStringLiteral("GameSettingAssistantItem"));
    setWindowTitle(TrAssistantItem("GameSettingAssistantItem"));
    resize(397, 93);
    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_3"));
    outer->setSpacing(6);
    outer->setContentsMargins(0, 0, 0, 0);
    // Made without a parent; `outer` takes ownership when the column is added to it at the end.
    auto* column = new QVBoxLayout();
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(0);

    m_pAccount = new QWidget(this);
    m_pAccount->setObjectName(QStringLiteral("widgetGSATIBk1"));
    auto* accountGrid = PartGrid(m_pAccount, "gridLayout_2");
    auto* accountRow = new QHBoxLayout();
    accountRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    accountRow->setSpacing(12);
    m_pLogo = new QLabel(m_pAccount);
    // setData's style sheet selects the label by this object name, so renaming only one of the two
    // loses the head picture.
    m_pLogo->setObjectName(QStringLiteral("labGSATILogo"));
    m_pLogo->setFixedSize(36, 36);
    accountRow->addWidget(m_pLogo);
    m_pUser = new QLabel(m_pAccount);
    m_pUser->setObjectName(QStringLiteral("labGSATIUser"));
    m_pUser->setMinimumWidth(20);
    m_pUser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_pUser->setScaledContents(true);
    m_pUser->setTextFormat(Qt::PlainText);  // a name is shown as it is, never as markup
    accountRow->addWidget(m_pUser);
    accountRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pDel = new QPushButton(m_pAccount);
    m_pDel->setObjectName(QStringLiteral("btnGSATIDel"));
    m_pDel->setFixedSize(20, 20);
    accountRow->addWidget(m_pDel);
    m_pLogin = new QPushButton(TrAssistantItem("登录"), m_pAccount);
    m_pLogin->setObjectName(QStringLiteral("btnGSATILogin"));
    m_pLogin->setFixedSize(60, 26);
    accountRow->addWidget(m_pLogin);
    m_pEdit = new QPushButton(TrAssistantItem("编辑"), m_pAccount);
    m_pEdit->setObjectName(QStringLiteral("btnGSATIEdit"));
    m_pEdit->setFixedSize(60, 26);
    accountRow->addWidget(m_pEdit);
    accountGrid->addLayout(accountRow, 0, 0);
    column->addWidget(m_pAccount);

    m_pAdd = new QWidget(this);
    m_pAdd->setObjectName(QStringLiteral("widgetGSATIBk2"));
    auto* addGrid = PartGrid(m_pAdd, "gridLayout");
    auto* addRow = new QHBoxLayout();
    addRow->setObjectName(QStringLiteral("horizontalLayout"));
    addRow->setSpacing(0);
    m_pAddBtn = new QPushButton(TrAssistantItem("添加账号"), m_pAdd);
    m_pAddBtn->setObjectName(QStringLiteral("btnGSATAdd"));
    m_pAddBtn->setMinimumHeight(40);
    m_pAddBtn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pAddBtn->setIcon(QIcon(QStringLiteral(":/Skyloom/Static/images/add.png")));
    addRow->addWidget(m_pAddBtn);
    addGrid->addLayout(addRow, 0, 0);
    column->addWidget(m_pAdd);

    outer->addLayout(column, 0, 0);
}

// The slots read m_pItem at the moment of the click, so connecting before setItem has been called
// is fine: a later setItem still takes effect.
void GameSettingAssistantItem::initConnect() {
    connect(m_pAddBtn, &QPushButton::clicked, this, &GameSettingAssistantItem::slotsGSATAdd);
    connect(m_pDel, &QPushButton::clicked, this, &GameSettingAssistantItem::slotsGSATIDel);
    connect(m_pLogin, &QPushButton::clicked, this, &GameSettingAssistantItem::slotsGSATILogin);
    connect(m_pEdit, &QPushButton::clicked, this, &GameSettingAssistantItem::slotsGSATIEdit);
}

// Hides the add panel but does not show the account panel again, so a row takes one role for its
// lifetime; calling this after hideAccountPanel would leave both panels hidden.
void GameSettingAssistantItem::setData(QString user) {
    m_pAdd->hide();
    m_pUser->setText(user);
    m_pLogo->setStyleSheet(
        QStringLiteral("QLabel#labGSATILogo{border-image:url(:/Skyloom/Static/images/kj_header.png);}"));
}

void GameSettingAssistantItem::hideAccountPanel() { m_pAccount->hide(); }

// Keeps the bare pointer without taking ownership; a further call simply replaces it.
void GameSettingAssistantItem::setItem(QListWidgetItem* item) { m_pItem = item; }

void GameSettingAssistantItem::slotsGSATAdd() { emit signGSATAdd(m_pItem); }

void GameSettingAssistantItem::slotsGSATIDel() { emit signGSATIDel(m_pItem); }

void GameSettingAssistantItem::slotsGSATILogin() { emit signGSATILogin(m_pItem); }

void GameSettingAssistantItem::slotsGSATIEdit() { emit signGSATIEdit(m_pItem); }
