/*
 * Fetches a game's cloud saves, shows them as expandable rows, and carries out what the row
 * buttons ask for. A reload runs from refreshSaveVerList through a pool pass to takeSaveVerList,
 * whose queued finish signal creates the rows and lets buildRows fill them in portions. m_bLoading
 * stays set along that whole path and keeps m_groups and m_rows in step, so both may be replaced
 * only through it. The action slots share one pattern: confirm, send a request, then either show a
 * tip with message and code or go on to the reload or a signal to the window. Since confirm and
 * the other dialogs run nested event loops, list items and pointers into m_groups must not be used
 * after them.
 */
#include "view/gamesetting/gamesettingarchive.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "other/dialogkeys.h"
#include "other/gamemessage.h"
#include "tracery.h"
#include "view/gamesetting/dialogtitle.h"
#include "view/gamesetting/gamesettingarchiveitem.h"
#include "view/gamesetting/gamesettingarchivesale.h"
#include "view/gamesetting/gamesettingarchivewire.h"
#include "view/gamesetting/gamesettingrename.h"
#include "view/gamesetting/gamesettingrequest.h"

namespace {

using Wire = GameSettingArchiveWire;

// Looks the text up in the class's own translation context from outside the class. Without a
// matching translation Qt returns the source text itself, so the Chinese literals double as keys
// and as the fallback.
QString TrArchive(const char* text) { return QCoreApplication::translate("GameSettingArchive", text); }

// For texts that bypass translation: the literals given to confirm and notice are shown as
// written, decoded as UTF-8.
QString U(const char* text) { return QString::fromUtf8(text); }

// One action request with no "data" to read.
bool Run(Wire::Action action, const T_GameCloudParam& record, const GameRequest::Form& own, int& code, QString& msg) {
    // Required by run() but dropped here: for these actions the result, code and msg say
    // everything. requestManualSave calls run() itself because it must read the reply.
    Poco::JSON::Object::Ptr root;
    return GameSettingRequest::run(Wire::description(action), record, own, root, code, msg);
}

}  // namespace

// buildForm has to come first, because the connections below use m_pClose, which is still null
// until the form exists. No request is made here; the list stays empty until refreshSaveVerList is
// called.
GameSettingArchive::GameSettingArchive(T_GameCloudParam param, QWidget* parent)
    : QDialog(parent), m_stParam(std::move(param)) {
    buildForm();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    dialogkeys::Settle(this, nullptr);  // a list: Return presses nothing
    qRegisterMetaType<T_ArchiveMainItemData>("T_ArchiveMainItemData");
    qRegisterMetaType<T_ArchiveChildItemData>("T_ArchiveChildItemData");
    // A queued connection copies its arguments into an event and needs their types registered for
    // that. The sale dialog's record reaches slotsArchiveSale this way.
    qRegisterMetaType<T_ArchiveSaleInfo>("T_ArchiveSaleInfo");
    // The finish signal is queued, unlike the close button: takeSaveVerList returns to the event
    // loop before the first row is created.
    connect(m_pClose, &QPushButton::clicked, this, &GameSettingArchive::slotsGSAClose);
    connect(this, &GameSettingArchive::signSaveVerListFinish, this, &GameSettingArchive::slotsSaveVerListFinish,
            Qt::QueuedConnection);
}

// Builds the fixed widget tree; of its parts only the list and the close button are kept as
// members. The object names are the handles by which a style sheet or findChild can reach the
// widgets, so renaming one can silently lose its styling.
void GameSettingArchive::buildForm() {
    setObjectName(QStringLiteral("GameSettingArchive"));
    setWindowTitle(QStringLiteral("GameSettingArchive"));
    resize(434, 274);
    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_3"));
    outer->setSpacing(6);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("widgetGSABackground"));
    auto* grid2 = new QGridLayout(background);
    grid2->setObjectName(QStringLiteral("gridLayout_2"));
    grid2->setSpacing(6);
    grid2->setContentsMargins(18, 11, 18, 11);
    // Created without a parent; it joins the form when grid2 takes it in at the end. Its widgets
    // name their parent themselves and do not depend on that moment.
    auto* column = new QVBoxLayout();
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(6);

    auto* title = new QWidget(background);
    title->setObjectName(QStringLiteral("widgetGSS"));
    title->setFixedHeight(40);
    auto* titleGrid = new QGridLayout(title);
    titleGrid->setObjectName(QStringLiteral("gridLayout"));
    titleGrid->setContentsMargins(0, 0, 0, 0);
    auto* titleRow = new QHBoxLayout();
    titleRow->setObjectName(QStringLiteral("horizontalLayout"));
    titleRow->setSpacing(6);
    auto* titleLabel = new QLabel(TrArchive("游戏云存档"), title);
    titleLabel->setObjectName(QStringLiteral("labGSATitle"));
    m_pClose = dialogtitle::Fill(titleRow, title, titleLabel, QStringLiteral("btnGSAClose"));
    titleGrid->addLayout(titleRow, 0, 0);
    column->addWidget(title);

    auto* hint = new QLabel(
        TrArchive("请确保游戏内已进行存档，自动云存档退出游戏时将自动上传，手动云存档需点击【上传】才能保存！"),
        background);
    hint->setObjectName(QStringLiteral("labGSATab"));
    hint->setFixedHeight(40);
    hint->setWordWrap(true);
    column->addWidget(hint);

    auto* area = new QWidget(background);
    area->setObjectName(QStringLiteral("widgetGSA"));
    auto* areaGrid = new QGridLayout(area);
    areaGrid->setObjectName(QStringLiteral("gridLayout_4"));
    areaGrid->setContentsMargins(0, 0, 0, 0);
    m_pList = new QListWidget(area);
    m_pList->setObjectName(QStringLiteral("listWidgetGSA"));
    m_pList->setFrameShape(QFrame::NoFrame);
    m_pList->setSpacing(5);
    areaGrid->addWidget(m_pList, 0, 0);
    // The stretch of 1 gives the list the spare height; title and hint are fixed at 40 pixels and
    // do not grow with the window.
    column->addWidget(area, 1);

    grid2->addLayout(column, 0, 0);
    outer->addWidget(background, 0, 0);
}

// Read when a save is offered for sale: with 0 slotsGSAConsignment stops at a notice.
void GameSettingArchive::setExpire(int expire) { m_iExpire = expire; }

// --- the list ---------------------------------------------------------------

void GameSettingArchive::refreshSaveVerList() {
    // Requests during a pass collapse into a flag: three calls while loading lead to one further
    // pass, not three. This also keeps m_groups and m_rows unchanged while buildRows works through
    // them over several turns.
    if (m_bLoading) {
        m_bRefreshPending = true;
        return;
    }
    // Clearing deletes the items m_rows points to, expanded containers included, so the pointers
    // and the build counter must be reset along with it.
    m_pList->clear();
    m_groups.clear();
    m_rows.clear();
    m_iBuilt = 0;
    m_bLoading = true;
    ++m_iPasses;
    // Copied here, on the GUI thread, so that the pool thread reads no member of the dialog, which
    // may be deleted while the request is still running.
    T_GameCloudParam record = m_stParam;
    QPointer<GameSettingArchive> receiver(this);
    QThreadPool::globalInstance()->start(
        [record, receiver]() mutable { loadSaveVerList(std::move(record), std::move(receiver)); });
}

bool GameSettingArchive::requestSaveVerList(const T_GameCloudParam& record, QVector<T_ArchiveGroupData>& groups,
                                            int& code, QString& msg) {
    // The parser fills this local vector, and a failure halfway leaves the caller's groups
    // untouched. The parser reports through the same code and msg as the transport, so the caller
    // sees one outcome whichever stage failed.
    QVector<T_ArchiveGroupData> read;
    const bool ok = GameSettingRequest::runText(
        Wire::description(Wire::SaveVerList), record, Wire::saveVerListForm(record),
        [&](const std::string& text, GameRequest::LogLines& log) {
            return Wire::parseSaveVerList(text, read, code, msg, log);
        },
        code, msg);
    if (ok) groups = std::move(read);
    return ok;
}

void GameSettingArchive::loadSaveVerList(T_GameCloudParam record, QPointer<GameSettingArchive> receiver) {
    QVector<T_ArchiveGroupData> groups;
    int code = 200;
    QString msg;
    // msg ends here: the tip for a failed list shows the code alone. The hand-back is addressed to
    // the application object rather than the dialog, because the application object can be named
    // from this thread without looking at the receiver.
    const bool ok = requestSaveVerList(record, groups, code, msg);
    // The receiver is looked at on the GUI thread only, where it is deleted.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver, ok, groups, code]() {
            if (receiver) receiver->takeSaveVerList(ok, groups, code);
        },
        Qt::QueuedConnection);
}

// Works in place and cuts only above a limit: 1000 groups pass unchanged, 1200 become 1000, and a
// list of 250 saves keeps its first 200. Surplus groups go first, so their saves need no checking.
bool GameSettingArchive::capGroups(QVector<T_ArchiveGroupData>& groups) {
    bool cut = false;
    if (groups.size() > kMaxGroups) {
        groups.resize(kMaxGroups);
        cut = true;
    }
    for (T_ArchiveGroupData& group : groups) {
        // Pointers to the group's own lists, so resize changes the group and not a copy. The limit
        // holds for each list separately: 200 automatic and 200 manual saves may stand side by
        // side.
        for (QVector<T_ArchiveChildItemData>* list : {&group.auto_list, &group.forever_list}) {
            if (list->size() > kMaxSaves) {
                list->resize(kMaxSaves);
                cut = true;
            }
        }
    }
    return cut;
}

void GameSettingArchive::takeSaveVerList(bool ok, QVector<T_ArchiveGroupData> groups, int code) {
    if (ok) {
        // Taken before capGroups shrinks the vector; the log line below needs both numbers.
        const int received = groups.size();
        if (capGroups(groups)) {
            LOG_ERROR("save list cut to its limits: %d groups received, %d kept", received, groups.size());
        }
        m_groups = std::move(groups);
    } else {
        m_groups.clear();
        tip(TrArchive("获取存档失败[%1]").arg(code));
    }
    // Emitted after a failure too. The pass then runs through buildRows with no rows, which is
    // where m_bLoading is cleared; without it later refreshes would only be remembered and not
    // started.
    emit signSaveVerListFinish();
}

void GameSettingArchive::slotsSaveVerListFinish() {
    // Appending a row costs as much as the list has row widgets (the view
    // places them all again): the rows come first, their widgets after.
    m_rows.clear();
    // From here m_rows[i] belongs to m_groups[i], and buildRows uses one index for both.
    m_rows.reserve(m_groups.size());
    for (int i = 0; i < m_groups.size(); ++i) {
        auto* item = new QListWidgetItem();
        item->setSizeHint(QSize(0, 44));
        m_pList->addItem(item);
        // Item pointers are kept, not row numbers: expanding a group between two turns inserts a
        // container and shifts the rows below, while the pointers still name the right items.
        m_rows.push_back(item);
    }
    m_iBuilt = 0;
    buildRows();
}

void GameSettingArchive::buildRows() {
    // With 120 groups the turns cover rows 0 to 49, 50 to 99 and 100 to 119. With none, end is 0
    // and the pass finishes at once.
    const int end = std::min(m_iBuilt + kRowsPerTurn, static_cast<int>(m_rows.size()));
    for (; m_iBuilt < end; ++m_iBuilt) addMainItem(m_rows[m_iBuilt], m_groups[m_iBuilt].mainItem);
    // The timer has the dialog as its receiver, so a remaining turn is dropped if the dialog is
    // deleted first.
    if (m_iBuilt < m_rows.size()) {
        // The rest on the next turn, after what the window has to answer.
        QTimer::singleShot(0, this, &GameSettingArchive::buildRows);
        return;
    }
    // Must be cleared before the remembered refresh is started; otherwise refreshSaveVerList would
    // see a running pass and merely set the pending flag again.
    m_bLoading = false;
    if (m_bRefreshPending) {
        m_bRefreshPending = false;
        refreshSaveVerList();
    }
}

void GameSettingArchive::slotsUpdateManual() { refreshSaveVerList(); }

// --- rows --------------------------------------------------------------------

void GameSettingArchive::addMainItem(QListWidgetItem* item, T_ArchiveMainItemData data) {
    auto* row = new GameSettingArchiveItem(this);
    connect(row, &GameSettingArchiveItem::signGSAIDown, this, &GameSettingArchive::slotsGSAIDown);
    connect(row, &GameSettingArchiveItem::signGSAIUp, this, &GameSettingArchive::slotsGSAIUp);
    connect(row, &GameSettingArchiveItem::signGSAIDel, this, &GameSettingArchive::slotsGSAIDel);
    connect(row, &GameSettingArchiveItem::signGSAIUpload, this, &GameSettingArchive::slotsGSAIUpload);
    connect(row, &GameSettingArchiveItem::signGSAIDefault, this, &GameSettingArchive::slotsGSAIDefault);
    // The list takes over the row widget, which from then on goes away with its item. The item
    // must already be in the list for this, as slotsSaveVerListFinish has seen to.
    m_pList->setItemWidget(item, row);
    row->setMainData(data);
    row->setItem(item);
}

// Inserts one container item at `row` whose widget is a nested list of the group's saves,
// automatic ones first. With two automatic and three manual saves, items 0 and 1 are automatic and
// 2 to 4 manual. A group without saves still gets its container, at height 0, so slotsGSAIUp finds
// a row to remove.
void GameSettingArchive::addChildItems(int row, bool rename, QVector<T_ArchiveChildItemData> autoList,
                                       QVector<T_ArchiveChildItemData> foreverList) {
    auto* saves = new QListWidget(this);
    saves->setObjectName(QStringLiteral("listWidgetGSAObj"));
    saves->setSpacing(5);
    saves->setStyleSheet(QStringLiteral("background-color: #2A2A2A; border-radius: 6px;"));
    // Rows first, widgets after (see slotsSaveVerListFinish).
    const int count = autoList.size() + foreverList.size();
    QVector<QListWidgetItem*> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto* item = new QListWidgetItem();
        item->setSizeHint(QSize(0, 44));
        saves->addItem(item);
        items.push_back(item);
    }
    int next = 0;
    // `next` is shared by both loops below, so the manual saves continue where the automatic ones
    // stopped. The flag tells the row which of the two lists its save came from.
    const auto add = [&](const T_ArchiveChildItemData& data, bool automatic) {
        QListWidgetItem* item = items[next++];
        auto* child = new GameSettingArchiveItem(this);
        connect(child, &GameSettingArchiveItem::signGSAIDel2, this, &GameSettingArchive::slotsGSAIDel2);
        connect(child, &GameSettingArchiveItem::signGSAILoad, this, &GameSettingArchive::slotsGSAILoad);
        connect(child, &GameSettingArchiveItem::signGSAConsignment, this, &GameSettingArchive::slotsGSAConsignment);
        connect(child, &GameSettingArchiveItem::signGSAReConsignment, this, &GameSettingArchive::slotsGSAReConsignment);
        connect(child, &GameSettingArchiveItem::signGSAEdit, this, &GameSettingArchive::slotsGSAEdit);
        saves->setItemWidget(item, child);
        child->setChildData(data, automatic, rename);
        child->setItem(item);
    };
    for (const T_ArchiveChildItemData& data : autoList) add(data, true);
    for (const T_ArchiveChildItemData& data : foreverList) add(data, false);
    auto* container = new QListWidgetItem();
    // Room for at most three saves: two give 112 pixels, three or more give 168, and the nested
    // list scrolls through the rest.
    container->setSizeHint(QSize(0, 56 * std::min(autoList.size() + foreverList.size(), 3)));
    // The container merely carries the nested list, so it must not be selectable like a group row.
    container->setFlags(container->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    // Insert first, then set the widget: setItemWidget works on an item that is already in the
    // list.
    m_pList->insertItem(row, container);
    m_pList->setItemWidget(container, saves);
}

// Searches by the group's own index value, not by its position; with duplicates the first match
// wins. The pointer leads into m_groups and is good only until the next reload, so callers use it
// before opening a dialog.
const T_ArchiveGroupData* GameSettingArchive::findGroup(int index) const {
    for (const T_ArchiveGroupData& group : m_groups) {
        if (group.mainItem.index == index) return &group;
    }
    return nullptr;
}

void GameSettingArchive::slotsGSAIDown(QListWidgetItem* item, T_ArchiveMainItemData itemData) {
    if (!item) return;
    m_pList->setCurrentItem(item);
    // Looked up at the moment of the click, since containers opened above move the row. A group at
    // row 2 gets its container at row 3.
    const int row = m_pList->row(item);
    const T_ArchiveGroupData* group = findGroup(itemData.index);
    if (!group || row < 0) return;
    // Groups of type 1 are the ones whose saves are built with the rename flag set.
    addChildItems(row + 1, itemData.type == 1, group->auto_list, group->forever_list);
}

// Folds a group by removing the row directly below it. It relies on the group being expanded and
// does not check what that row holds, so slotsGSAIDown must have run for the same item before.
void GameSettingArchive::slotsGSAIUp(QListWidgetItem* item, T_ArchiveMainItemData) {
    if (!item) return;
    m_pList->setCurrentItem(item);
    const int row = m_pList->row(item);
    if (row < 0 || row + 1 >= m_pList->count()) return;
    // takeItem hands the item over to the caller, so it has to be deleted here; the nested list
    // goes with it.
    delete m_pList->takeItem(row + 1);
}

// --- dialogs of the actions ---------------------------------------------------

bool GameSettingArchive::confirm(const QString& title, const QString& content) {
    QPointer<GameSettingArchive> self(this);
    auto* ask = new GameMessage(this);
    QPointer<GameMessage> guard(ask);
    ask->setTitle(title);
    ask->setContent(content);
    ask->hideButtons(1);
    const int result = ask->exec();
    // Nothing but locals may be touched here. The message box was a child of the dialog and is
    // already deleted, so returning false makes the calling slot leave without using a member.
    if (!self) return false;  // went with its window during the run
    // The guard is null if the box was deleted by other means during the run, and deleting null
    // does nothing.
    delete guard.data();
    return result == 1;
}

// Same guarding as in confirm, but the result of the run is not evaluated: there is a single
// answer, and the return value only tells whether the dialog still exists.
bool GameSettingArchive::notice(const QString& title, const QString& content) {
    QPointer<GameSettingArchive> self(this);
    auto* note = new GameMessage(this);
    QPointer<GameMessage> guard(note);
    note->setTitle(title);
    note->setContent(content);
    note->hideButtons(2);
    note->exec();
    if (!self) return false;
    delete guard.data();
    return true;
}

void GameSettingArchive::tip(const QString& text) { emit signShowNewsTip(text, false, true); }

// `text` is the untranslated key and must keep both placeholders. With msg "busy" and code 500,
// "删除存档操作失败, %1[%2]" becomes "删除存档操作失败, busy[500]".
QString GameSettingArchive::failureTip(const char* text, const QString& msg, int code) {
    // Both in one pass: a "%2" inside the message stays as it is.
    return TrArchive(text).arg(msg, QString::number(code));
}

// --- actions -----------------------------------------------------------------

void GameSettingArchive::slotsGSAClose() { reject(); }

void GameSettingArchive::slotsGSAIDefault(QListWidgetItem* item, T_ArchiveMainItemData itemData) {
    if (!item) return;
    m_pList->setCurrentItem(item);
    // A reload may replace the rows while the question is open, so `item` is not used beyond this
    // point; itemData is the slot's own copy and stays valid.
    if (!confirm(U("确定把当前存档设为默认存档？"), U("下次启动游戏时使用"))) return;
    int code = 200;
    QString msg;
    if (!requestSetDefault(itemData.type, itemData.name, code, msg)) {
        tip(failureTip("设置默认存档操作失败, %1[%2]", msg, code));
        return;
    }
    refreshSaveVerList();
    tip(TrArchive("设置默认存档操作成功"));
}

void GameSettingArchive::slotsGSAIUpload(QListWidgetItem* item, T_ArchiveMainItemData itemData) {
    if (!item) return;
    m_pList->setCurrentItem(item);
    // The limit is checked against the list as last loaded, before the user is asked anything. If
    // the group is no longer found the check is skipped and the upload goes on to the
    // confirmation.
    const T_ArchiveGroupData* group = findGroup(itemData.index);
    if (group && group->forever_list.size() >= 3) {
        notice(U("手动云存档已满"), U("最多可上传3个手动存档，请删除后再上传"));
        return;
    }
    if (!confirm(U("确定要上传该存档？"), U("及时上传有助于文档数据保存"))) return;
    int code = 200;
    QString msg;
    if (!requestManualSave(code, msg)) {
        tip(failureTip("手动保存存档失败, %1[%2]", msg, code));
        return;
    }
    // No reload here, unlike in the other actions: the request only obtains the configuration, and
    // the list is fetched again through slotsUpdateManual once the save is done.
    emit signManulSave(m_saveConfig);
}

void GameSettingArchive::slotsGSAIDel(QListWidgetItem* item, T_ArchiveMainItemData itemData) {
    if (!item) return;
    m_pList->setCurrentItem(item);
    deleteVersion(itemData.version);
}

// The item belongs to a nested list, not to m_pList, so it is not made the current item as the
// group slots do. The same holds for the other slots that take a child record.
void GameSettingArchive::slotsGSAIDel2(QListWidgetItem* item, T_ArchiveChildItemData itemData) {
    if (!item) return;
    deleteVersion(itemData.version);
}

// `version` refers to the calling slot's copy of the record, which outlives both the question and
// the clearing of the rows in the reload.
void GameSettingArchive::deleteVersion(const QString& version) {
    if (!confirm(U("确定要删除该存档？"), U("删除后不可再回复"))) return;
    int code = 200;
    QString msg;
    if (!requestDeleteArchive(version, code, msg)) {
        tip(failureTip("删除存档操作失败, %1[%2]", msg, code));
        return;
    }
    refreshSaveVerList();
    tip(TrArchive("删除存档操作成功"));
}

void GameSettingArchive::slotsGSAILoad(QListWidgetItem* item, T_ArchiveChildItemData itemData) {
    if (!item) return;
    if (!confirm(U("确定要加载该存档？"), U("加载存档将重启游戏"))) return;
    int code = 200;
    QString msg;
    if (!requestReloadArchive(itemData.version, code, msg)) {
        tip(failureTip("加载存档失败, %1[%2]", msg, code));
        return;
    }
    // This clears the rows at once, including the one that sent the click; the version for the
    // signals below comes from the slot's own copy.
    refreshSaveVerList();
    emit signGameLoad(itemData.version, QStringLiteral("1"));
    emit signLoadArchive();
}

void GameSettingArchive::slotsGSAReConsignment(QListWidgetItem* item, T_ArchiveChildItemData itemData) {
    if (!item) return;
    if (!confirm(U("确定要取消寄售该存档？"), U("取消寄售将不再卖该存档"))) return;
    int code = 200;
    QString msg;
    // Cancelling goes by the id of the sale entry, not by the save's version.
    if (!requestCancelSale(itemData.sale_info.id, code, msg)) {
        tip(failureTip("取消寄售存档操作失败, %1[%2]", msg, code));
        return;
    }
    refreshSaveVerList();
    tip(TrArchive("取消寄售存档操作成功"));
}

void GameSettingArchive::slotsGSAConsignment(QListWidgetItem* item, T_ArchiveChildItemData itemData) {
    if (!item) return;
    // Checked before the confirmation, so a user without membership is not asked a question whose
    // answer would change nothing.
    if (m_iExpire == 0) {
        notice(U("会员用户专享操作"), U("请先开通会员再执行此操作"));
        return;
    }
    if (!confirm(U("确定要寄售该存档？"), U("寄售后可允许别人购买该存档"))) return;
    // Version, size, time, the price "10" and the game key are filled in here. Name and
    // description are left empty for the sale dialog, and slotsArchiveSale sends on what comes
    // back.
    T_ArchiveSaleInfo info;
    info.version = itemData.version;
    info.file_size = itemData.filesize;
    info.file_time = itemData.filemtime;
    info.price = QStringLiteral("10");
    info.game_key = QString::fromUtf8(m_stParam.game_key.c_str());
    QPointer<GameSettingArchive> self(this);
    auto* sale = new GameSettingArchiveSale(this);
    QPointer<GameSettingArchiveSale> guard(sale);
    sale->setInfo(info);
    connect(sale, &GameSettingArchiveSale::signArchiveSale, this, &GameSettingArchive::slotsArchiveSale,
            Qt::QueuedConnection);
    sale->exec();
    if (!self) return;
    delete guard.data();  // its record, if any, is already queued
}

void GameSettingArchive::slotsGSAEdit(QListWidgetItem* item, T_ArchiveChildItemData itemData) {
    if (!item) return;
    QPointer<GameSettingArchive> self(this);
    auto* rename = new GameSettingRename(this);
    QPointer<GameSettingRename> guard(rename);
    // The version goes in together with the name because slotsRename receives both from the signal
    // and has no other way to know which save was edited.
    rename->setData(itemData.name, itemData.version);
    connect(rename, &GameSettingRename::signRename, this, &GameSettingArchive::slotsRename, Qt::QueuedConnection);
    rename->exec();
    if (!self) return;
    delete guard.data();
}

// Runs after the rename dialog has ended and asks no further question. A failure leaves the list
// as it is, since nothing was changed.
void GameSettingArchive::slotsRename(QString name, QString version) {
    int code = 200;
    QString msg;
    if (!requestRename(name, version, code, msg)) {
        tip(failureTip("存档重命名操作失败, %1[%2]", msg, code));
        return;
    }
    refreshSaveVerList();
    tip(TrArchive("存档重命名操作成功"));
}

// The confirmation was already given in slotsGSAConsignment, so the request goes out directly with
// the values of the returned record.
void GameSettingArchive::slotsArchiveSale(T_ArchiveSaleInfo info) {
    int code = 200;
    QString msg;
    if (!requestSale(info.version, info.file_size, info.file_time, info.name, info.desc, info.price, code, msg)) {
        tip(failureTip("存档寄售操作失败, %1[%2]", msg, code));
        return;
    }
    refreshSaveVerList();
    tip(TrArchive("存档寄售操作成功"));
}

// --- requests ----------------------------------------------------------------

bool GameSettingArchive::requestManualSave(int& code, QString& msg) {
    // Two stages can fail: run() for the request itself, then readManualSave for the content of
    // the reply. Both report through the same code and msg.
    Poco::JSON::Object::Ptr root;
    if (!GameSettingRequest::run(Wire::description(Wire::ManualSave), m_stParam, Wire::manualSaveForm(m_stParam), root,
                                 code, msg))
        return false;
    GameRequest::LogLines log;
    QString config;
    const bool ok = Wire::readManualSave(root, config, code, msg, log);
    // Written before the result is looked at, so the lines of a failed read reach the log as well.
    GameRequest::writeLog(log);
    // The member changes on success only; slotsGSAIUpload hands it on right after this returns
    // true.
    if (ok) m_saveConfig = config;
    return ok;
}

// Despite the parameter's name, slotsGSAILoad passes the save's version here.
bool GameSettingArchive::requestReloadArchive(QString saveTime, int& code, QString& msg) {
    return Run(Wire::ReloadArchive, m_stParam, Wire::reloadArchiveForm(m_stParam, saveTime), code, msg);
}

// slotsGSAIDefault passes the group's type as isOriginal and its name as source.
bool GameSettingArchive::requestSetDefault(int isOriginal, QString source, int& code, QString& msg) {
    return Run(Wire::SetDefault, m_stParam, Wire::setDefaultForm(m_stParam, isOriginal, source), code, msg);
}

bool GameSettingArchive::requestDeleteArchive(QString version, int& code, QString& msg) {
    return Run(Wire::DeleteArchive, m_stParam, Wire::deleteArchiveForm(m_stParam, version), code, msg);
}

bool GameSettingArchive::requestCancelSale(QString archiveId, int& code, QString& msg) {
    return Run(Wire::CancelSale, m_stParam, Wire::cancelSaleForm(m_stParam, archiveId), code, msg);
}

bool GameSettingArchive::requestRename(QString name, QString version, int& code, QString& msg) {
    return Run(Wire::Rename, m_stParam, Wire::renameForm(m_stParam, name, version), code, msg);
}

// Six strings in a row: swapping two of them still compiles, so keep the order equal to that of
// saleForm and of the call in slotsArchiveSale.
bool GameSettingArchive::requestSale(QString version, QString fileSize, QString fileTime, QString name, QString desc,
                                     QString price, int& code, QString& msg) {
    return Run(Wire::Sale, m_stParam, Wire::saleForm(m_stParam, version, fileSize, fileTime, name, desc, price), code,
               msg);
}
