/*
 * Shows a frameless dialog that stores a few game accounts and starts a login with one of them. A
 * stacked widget switches between the account list and an edit page, and m_iEditMode tells the
 * save slot whether to append (1) or replace (2). Row r of m_pList shows entry r of m_vAccounts,
 * and one extra row for adding comes after the last account, so each change has to be made to both
 * in step. Changes are then written out through GameSettingAssistantStore. A login leaves through
 * signRunas with a path and arguments built by GameSettingAssistantWire, after which the dialog
 * closes.
 */
#include "view/gamesetting/gamesettingassistant.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <string>

#include "other/dialogkeys.h"
#include "other/gamemessage.h"
#include "tracery.h"
#include "view/gamesetting/dialogtitle.h"
#include "view/gamesetting/gamesettingassistantitem.h"
#include "view/gamesetting/gamesettingassistantwire.h"

namespace {

// The number is also written out in the message of slotsGSATAdd, so change both together.
const int kMaxAccounts = 3;
// Used for the size hint of each row, because a list item does not take its height from the widget
// placed on it.
const int kRowHeight = 44;

// Gives the free functions here the same translation context as the class. Without a matching
// translation the source text itself is shown.
QString TrAssistant(const char* text) { return QCoreApplication::translate("GameSettingAssistant", text); }

// Translates the placeholder itself, so callers pass the raw source text and not a translated one.
QLineEdit* AssistantField(QWidget* parent, const char* name, const char* placeholder) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setMinimumHeight(30);
    e->setPlaceholderText(TrAssistant(placeholder));
    dialogtitle::DimPlaceholder(e);
    return e;
}

QPushButton* BarButton(QWidget* parent, const char* name, const char* text) {
    auto* b = new QPushButton(TrAssistant(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(100, 32);
    return b;
}

}  // namespace

// The order matters: buildForm creates the widgets that the later calls use, and the accounts are
// loaded before showListPage adds the extra row, which therefore ends up last.
GameSettingAssistant::GameSettingAssistant(QString gamePlatform, QWidget* parent)
    : QDialog(parent), m_strGamePlatform(gamePlatform) {
    buildForm();
    // On Windows a translucent top-level window has to be frameless as well, so this line and the
    // next belong together. With no system title bar, the header's own button is the visible way
    // to close.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    loadAccounts();
    showListPage();
    initConnect();
    // Return on the edit page saves, as "保存" does; on the list page (where
    // "保存" is hidden) it presses nothing.
    dialogkeys::Settle(this, m_pSave);
}

// Meant to run once, from the constructor: a widget accepts only one layout, and a second run
// would also replace the member pointers.
void GameSettingAssistant::buildForm() {
    setObjectName(QStringLiteral("GameSettingAssistant"));
    setWindowTitle(TrAssistant("GameSettingAssistant"));
    resize(332, 237);
    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_6"));
    outer->setSpacing(6);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("widgetGSATBackground"));
    auto* grid5 = new QGridLayout(background);
    grid5->setObjectName(QStringLiteral("gridLayout_5"));
    grid5->setSpacing(6);
    grid5->setContentsMargins(18, 9, 18, 9);
    auto* column = new QVBoxLayout();
    column->setObjectName(QStringLiteral("verticalLayout_4"));
    column->setSpacing(6);

    // Header, shared by both pages.
    auto* header = new QWidget(background);
    header->setObjectName(QStringLiteral("widgetGSAS"));
    header->setFixedHeight(40);
    auto* headerGrid = new QGridLayout(header);
    headerGrid->setObjectName(QStringLiteral("gridLayout"));
    headerGrid->setContentsMargins(0, 0, 0, 0);
    auto* headerRow = new QHBoxLayout();
    headerRow->setObjectName(QStringLiteral("horizontalLayout"));
    headerRow->setSpacing(6);
    m_pTitle = new QLabel(TrAssistant("上号助手"), header);
    m_pTitle->setObjectName(QStringLiteral("labGSATTitle"));
    // Fill hands back the close button, which initConnect connects later.
    m_pClose = dialogtitle::Fill(headerRow, header, m_pTitle, QStringLiteral("btnGSATClose"));
    headerGrid->addLayout(headerRow, 0, 0);
    column->addWidget(header);

    m_pStack = new QStackedWidget(background);
    m_pStack->setObjectName(QStringLiteral("stackedWidgetGSAT"));

    // Page 0: the list.
    auto* listPage = new QWidget();
    listPage->setObjectName(QStringLiteral("page"));
    auto* grid2 = new QGridLayout(listPage);
    grid2->setObjectName(QStringLiteral("gridLayout_2"));
    grid2->setContentsMargins(11, 11, 11, 11);
    auto* listColumn = new QVBoxLayout();
    listColumn->setObjectName(QStringLiteral("verticalLayout"));
    listColumn->setSpacing(6);
    auto* hint = new QLabel(TrAssistant("可在输入键盘内启用"), listPage);
    hint->setObjectName(QStringLiteral("labGSATContent"));
    hint->setMinimumHeight(30);
    listColumn->addWidget(hint);
    m_pList = new QListWidget(listPage);
    m_pList->setObjectName(QStringLiteral("listWidgetGSAT"));
    m_pList->setFrameShape(QFrame::NoFrame);
    m_pList->setSpacing(5);
    m_pList->setFocusPolicy(Qt::NoFocus);
    listColumn->addWidget(m_pList);
    grid2->addLayout(listColumn, 0, 0);
    // The stack takes ownership of the page, which is why it was created without a parent. Pages
    // are numbered in the order they are added, so the list must go in first to be index 0 and the
    // edit page second to be index 1.
    m_pStack->addWidget(listPage);

    // Page 1: one account's fields.
    auto* editPage = new QWidget();
    editPage->setObjectName(QStringLiteral("page_2"));
    auto* grid4 = new QGridLayout(editPage);
    grid4->setObjectName(QStringLiteral("gridLayout_4"));
    grid4->setContentsMargins(11, 11, 11, 0);
    auto* editColumn = new QVBoxLayout();
    editColumn->setObjectName(QStringLiteral("verticalLayout_3"));
    editColumn->setSpacing(6);
    auto* fields = new QVBoxLayout();
    fields->setObjectName(QStringLiteral("verticalLayout_2"));
    fields->setSpacing(12);
    m_pUser = AssistantField(editPage, "lineEditGSATUser", "请输入账号");
    fields->addWidget(m_pUser);
    m_pPwd = AssistantField(editPage, "lineEditGSATPwd", "请输入密码");
    // Only the display is masked; text() still returns what was typed, and slotsGSATSave relies on
    // that.
    m_pPwd->setEchoMode(QLineEdit::Password);
    fields->addWidget(m_pPwd);
    editColumn->addLayout(fields);
    auto* bar = new QWidget(editPage);
    bar->setObjectName(QStringLiteral("widgetGSATBK3"));
    bar->setFixedHeight(60);
    auto* grid3 = new QGridLayout(bar);
    grid3->setObjectName(QStringLiteral("gridLayout_3"));
    grid3->setContentsMargins(11, 11, 11, 0);
    auto* barRow = new QHBoxLayout();
    barRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    barRow->setSpacing(6);
    // The expanding spacer takes up the spare width and so keeps both buttons at the right edge.
    barRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pCancel = BarButton(bar, "btnGSATCancel", "取消");
    barRow->addWidget(m_pCancel);
    barRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_pSave = BarButton(bar, "btnGSATSave", "保存");
    barRow->addWidget(m_pSave);
    grid3->addLayout(barRow, 0, 0);
    editColumn->addWidget(bar);
    grid4->addLayout(editColumn, 0, 0);
    m_pStack->addWidget(editPage);
    m_pStack->setCurrentIndex(0);

    column->addWidget(m_pStack);
    grid5->addLayout(column, 0, 0);
    outer->addWidget(background, 0, 0);
}

// Connects only the widgets that live as long as the dialog; row widgets come and go and are
// connected where they are created. A second call would make each click run its slot twice.
void GameSettingAssistant::initConnect() {
    connect(m_pClose, &QPushButton::clicked, this, &GameSettingAssistant::slotsGSATClose);
    connect(m_pCancel, &QPushButton::clicked, this, &GameSettingAssistant::slotsGSATCancel);
    connect(m_pSave, &QPushButton::clicked, this, &GameSettingAssistant::slotsGSATSave);
}

// The length is passed explicitly, so a zero byte inside the text does not cut it short.
QByteArray GameSettingAssistant::encodeLoginText(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return QByteArray::fromStdString(
        GameSettingAssistantWire::encodeLoginText(std::string(bytes.constData(), static_cast<size_t>(bytes.size()))));
}

// --- accounts and rows --------------------------------------------------------

void GameSettingAssistant::loadAccounts() {
    // 0 means that neither adding nor editing is under way.
    m_iEditMode = 0;
    GameSettingAssistantStore::load(m_vAccounts);
    // Inserting at i keeps row and index equal from the start: two accounts take rows 0 and 1, and
    // the row for adding then becomes row 2.
    for (int i = 0; i < m_vAccounts.size(); ++i) addAccountItem(i, m_vAccounts[i].user);
}

// Stores the whole vector, so call it only once a change to m_vAccounts is complete.
void GameSettingAssistant::saveAccounts() { GameSettingAssistantStore::save(m_vAccounts); }

// Inserts at a given row and does not append, because the row for adding must stay last. With two
// accounts that row is 2; a third account inserted at 2 pushes it to 3.
void GameSettingAssistant::addAccountItem(int row, QString user) {
    auto* w = new GameSettingAssistantItem(this);
    connect(w, &GameSettingAssistantItem::signGSATIDel, this, &GameSettingAssistant::slotsGSATIDel);
    connect(w, &GameSettingAssistantItem::signGSATILogin, this, &GameSettingAssistant::slotsGSATILogin);
    connect(w, &GameSettingAssistantItem::signGSATIEdit, this, &GameSettingAssistant::slotsGSATIEdit);
    auto* item = new QListWidgetItem();
    item->setSizeHint(QSize(0, kRowHeight));
    m_pList->insertItem(row, item);
    // The item must already be in the list, since setItemWidget looks up its position there. The
    // list owns the widget from then on.
    m_pList->setItemWidget(item, w);
    w->setData(user);
    w->setItem(item);
}

// Uses the same widget class as an account row, with the account panel hidden and only the add
// signal connected. The row has no entry in m_vAccounts, so accountRow answers -1 for it.
void GameSettingAssistant::addAddItem() {
    auto* w = new GameSettingAssistantItem(this);
    connect(w, &GameSettingAssistantItem::signGSATAdd, this, &GameSettingAssistant::slotsGSATAdd);
    auto* item = new QListWidgetItem();
    item->setSizeHint(QSize(0, kRowHeight));
    m_pList->addItem(item);
    m_pList->setItemWidget(item, w);
    w->hideAccountPanel();
    w->setItem(item);
}

// Each call appends another row for adding, so the way back from the edit page is backToList and
// not this method.
void GameSettingAssistant::showListPage() {
    m_pStack->setCurrentIndex(0);
    addAddItem();
}

// Turns an item into an index valid for m_vAccounts, or -1. With two accounts, rows 0 and 1 pass,
// while the row for adding (2) and an item that is not in the list give -1.
int GameSettingAssistant::accountRow(QListWidgetItem* item) {
    if (item == nullptr) return -1;
    // Clicking a button inside a row widget does not make that row current. slotsGSATSave later
    // finds the edited account through currentRow(), so it is set here.
    m_pList->setCurrentItem(item);
    const int r = m_pList->row(item);
    return r >= 0 && r < m_vAccounts.size() ? r : -1;
}

// exec() runs a nested event loop in which this dialog itself can be destroyed. After a -1 the
// caller must return without touching any member.
int GameSettingAssistant::ask(const QString& title, const QString& content, int hide) {
    QPointer<GameSettingAssistant> self(this);
    auto* box = new GameMessage(this);
    QPointer<GameMessage> guard(box);
    box->setTitle(title);
    box->setContent(content);
    box->hideButtons(hide);
    const int result = box->exec();
    if (!self) return -1;  // the dialog went during the question, and the box with it
    // The guard is null if the box is already gone, and deleting null does nothing.
    delete guard.data();
    return result;
}

// slotsGSATAdd does not empty the fields itself, so clearing them here is what keeps one account's
// name and password from showing up in the next new entry.
void GameSettingAssistant::backToList() {
    m_pUser->clear();
    m_pPwd->clear();
    m_pTitle->setText(TrAssistant("上号助手"));
    m_pStack->setCurrentIndex(0);
}

// --- slots -----------------------------------------------------------------------

void GameSettingAssistant::slotsGSATClose() { close(); }

void GameSettingAssistant::slotsGSATAdd(QListWidgetItem* item) {
    if (item == nullptr) return;
    // With two accounts stored, 2 < 3 opens the edit page; with three, only the message appears
    // and neither page nor mode changes.
    if (m_vAccounts.size() < kMaxAccounts) {
        m_pStack->setCurrentIndex(1);
        m_pTitle->setText(TrAssistant("添加账号"));
        m_iEditMode = 1;
        return;
    }
    ask(TrAssistant("账号存储已满"), TrAssistant("最多可存储3个账号，请删除后再添加"));
}

// Relies on accountRow having made the row current: no index is remembered, and slotsGSATSave
// reads it back from the list.
void GameSettingAssistant::slotsGSATIEdit(QListWidgetItem* item) {
    const int r = accountRow(item);
    if (r < 0) return;
    m_pUser->setText(m_vAccounts[r].user);
    m_pPwd->setText(m_vAccounts[r].password);
    m_pStack->setCurrentIndex(1);
    m_pTitle->setText(TrAssistant("更改账号"));
    m_iEditMode = 2;
}

void GameSettingAssistant::slotsGSATCancel() { backToList(); }

// Takes both texts before backToList empties the fields, then updates the vector and the rows, and
// stores the result last.
void GameSettingAssistant::slotsGSATSave() {
    const QString user = m_pUser->text();
    const QString password = m_pPwd->text();
    if (user.isEmpty() || password.isEmpty()) {
        ask(TrAssistant("账号内容"), TrAssistant("账号或密码不能为空"));
        // Page, fields and mode stay as they are, so the player can complete the entry and save
        // again.
        return;
    }
    T_AssistantAccount account;
    account.user = user;
    account.password = password;
    if (m_iEditMode == 1) {
        m_vAccounts.push_back(account);
        // The account is already in the vector, so size - 1 is its index: going from two to three
        // gives row 2, just above the row for adding.
        addAccountItem(m_vAccounts.size() - 1, user);
    } else if (m_iEditMode == 2) {
        const int r = m_pList->currentRow();
        if (r < 0 || r >= m_vAccounts.size()) return;
        m_vAccounts[r] = account;
        delete m_pList->takeItem(r);  // its row widget goes with it
        // The row is rebuilt at the same position, so the order of the accounts does not change.
        addAccountItem(r, user);
    }
    m_iEditMode = 0;
    backToList();
    saveAccounts();
}

void GameSettingAssistant::slotsGSATIDel(QListWidgetItem* item) {
    const int r = accountRow(item);
    if (r < 0) return;
    // Copied before the question, because the accounts may change while it is open.
    const QString user = m_vAccounts[r].user;
    const int result = ask(TrAssistant("确定要删除该账号？"), TrAssistant("删除后不再保存[%1]相关信息").arg(user));
    if (result != 1) return;  // "取消", or the dialog went: nothing changes, nothing is stored
    // The row may have moved or gone while the question was open.
    const int now = m_pList->row(item);
    if (now != r || r >= m_vAccounts.size()) return;
    // Account and row are removed as a pair, so the later ones move up equally in both: after
    // removing 0 of three, the former 1 and 2 are 0 and 1 in the vector and in the list.
    m_vAccounts.remove(r);
    delete m_pList->takeItem(r);
    saveAccounts();
}

void GameSettingAssistant::slotsGSATILogin(QListWidgetItem* item) {
    const int r = accountRow(item);
    if (r < 0) return;
    std::string path;
    if (!GameSettingAssistantWire::buildRunPath(m_strGamePlatform.toUtf8().toStdString(), &path)) {
        // The name would travel into the game machine's run request as more
        // than a name: nothing is sent, and the player is told so.
        LOG_ERROR("assistant: the game platform is no plain name; no login sent");
        // Only the first 64 characters of the name are shown, so a very long one cannot stretch
        // the message.
        ask(TrAssistant("上号助手"), TrAssistant("当前游戏平台[%1]不支持上号助手登录").arg(m_strGamePlatform.left(64)),
            2);
        return;
    }
    const QByteArray user = m_vAccounts[r].user.toUtf8();
    const QByteArray password = m_vAccounts[r].password.toUtf8();
    const std::string args =
        GameSettingAssistantWire::buildRunArgs(std::string(user.constData(), static_cast<size_t>(user.size())),
                                               std::string(password.constData(), static_cast<size_t>(password.size())));
    // A slot connected to signRunas may destroy this dialog, and close() would then run on a dead
    // object. The bytes passed belong to the local strings path and args, so a receiver that needs
    // them after this function must copy them.
    QPointer<GameSettingAssistant> self(this);
    emit signRunas(path.c_str(), static_cast<int>(path.size()), args.c_str(), static_cast<int>(args.size()));
    if (!self) return;
    close();
}
