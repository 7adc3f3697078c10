/*
 * Shows a user's account figures and keeps them fresh by polling. Timer ticks go through
 * slotsUserInfoTimer to startUsersAccount, which sends a copy of the launch record to the thread
 * pool. There requestUsersAccount posts and parses, and the watcher brings the Poll back to the
 * GUI thread for applyAccount. m_bPolling spans that round trip, set before the worker starts and
 * cleared in the finished handler. Both are GUI-thread code, so it needs no lock.
 */
#include "view/gamesetting/gametoptip.h"

#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

#include <atomic>

#include "other/toolwindow.h"
#include "view/gamesetting/gamesettingrequest.h"

namespace {

// Each strip reads these once, in its constructor; a later setPollTimes does not change the
// interval of a strip already running.
std::atomic<int> g_firstPollMs{500};
std::atomic<int> g_pollEveryMs{60000};

QLabel* Icon(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));  // object names select the style sheet's rules
    l->setFixedSize(19, 19);
    return l;
}

QLabel* Value(QWidget* parent, const char* name, int minWidth) {
    auto* l = new QLabel(QStringLiteral("--"), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setMinimumWidth(minWidth);
    return l;
}

// The returned layout has no parent yet: the caller must add it to another layout, which then owns
// it. The labels already belong to their parent widget.
QHBoxLayout* Pair(const char* name, QLabel* icon, QLabel* value) {
    auto* row = new QHBoxLayout;
    row->setObjectName(QString::fromLatin1(name));
    row->setSpacing(6);
    row->addWidget(icon);
    row->addWidget(value);
    return row;
}

}  // namespace

// Zero or less becomes 1 ms, since a QTimer with interval 0 fires on every pass of the event loop:
// (0, 200) is stored as 1 and 200.
void GameTopTip::setPollTimes(int firstMs, int everyMs) {
    g_firstPollMs = firstMs > 0 ? firstMs : 1;
    g_pollEveryMs = everyMs > 0 ? everyMs : 1;
}

GameTopTip::GameTopTip(T_GameCloudParam param, QWidget* parent) : QWidget(parent), m_stParam(param) {
    buildForm();
    ToolWindow::make(this);
    setAttribute(Qt::WA_TranslucentBackground);
    m_iExpire = 0;
    m_pWatcher = new QFutureWatcher<Poll>(this);
    QPointer<GameTopTip> self(this);
    // Connected before any setFuture, so no finished signal can be missed.
    connect(m_pWatcher, &QFutureWatcher<Poll>::finished, this, [self] {
        if (!self) return;
        // Cleared before the account is applied, on failure too; otherwise one failed poll would
        // block all later ones. The result is copied out first, so a receiver of signUsersUpdate
        // may start the next poll.
        self->m_bPolling = false;
        const Poll poll = self->m_pWatcher->result();
        if (poll.ok) self->applyAccount(poll.account);
    });
    m_pUserInfoTimer = new QTimer(this);
    // The interval counts from here, not from the first poll: with 500 and 60000 the ticks come at
    // about 0.5 s, 60 s and 120 s.
    m_pUserInfoTimer->start(g_pollEveryMs.load());
    QTimer::singleShot(g_firstPollMs.load(), this, &GameTopTip::slotsUserInfoTimer);
    connect(m_pBtnChongzhi, &QPushButton::clicked, this, &GameTopTip::slotsGTTChongzhi);
    connect(m_pUserInfoTimer, &QTimer::timeout, this, &GameTopTip::slotsUserInfoTimer);
}

// The watcher is a child, deleted only after this body and the strip's own members are gone, so
// its handler has to be cut off here.
GameTopTip::~GameTopTip() {
    // A poll still out finishes on the pool with its own copy of the record;
    // its result has nobody to go to once the watcher is gone.
    m_pWatcher->disconnect(this);
}

void GameTopTip::buildForm() {
    setObjectName(QStringLiteral("GameTopTip"));
    setWindowTitle(QStringLiteral("GameTopTip"));
    resize(382, 34);
    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    outer->setSpacing(6);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new QWidget(this);
    background->setObjectName(QStringLiteral("widgetGTTBackground"));
    auto* grid = new QGridLayout(background);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(6);
    grid->setContentsMargins(18, 2, 18, 2);
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout_4"));
    row->setSpacing(6);
    m_pLabCoins = Value(background, "labGTTZuanValue", 50);
    m_pLabGold = Value(background, "labGTTZuanValue2", 50);
    m_pLabTime = Value(background, "labGTTTimeValue", 70);
    row->addLayout(Pair("horizontalLayout", Icon(background, "labGTTZuan"), m_pLabCoins));
    row->addLayout(Pair("horizontalLayout_2", Icon(background, "labGTTZuan2"), m_pLabGold));
    row->addLayout(Pair("horizontalLayout_3", Icon(background, "labGTTTime"), m_pLabTime));
    m_pBtnChongzhi = new QPushButton(QString::fromUtf8("充值"), background);
    m_pBtnChongzhi->setObjectName(QStringLiteral("btnGTTChongzhi"));
    m_pBtnChongzhi->setMinimumSize(50, 20);
    m_pBtnChongzhi->setMaximumWidth(50);
    row->addWidget(m_pBtnChongzhi);
    grid->addLayout(row, 0, 0);
    outer->addWidget(background, 0, 0);
}

bool GameTopTip::requestUsersAccount(T_GameCloudParam param, T_UsersAccount& account) {
    const GameRequest::Kind& kind = GameTopTipWire::kind(GameTopTipWire::Strip);
    std::string text;
    int code = 0;
    QString msg;
    if (!GameRequest::post(kind, param, GameTopTipWire::form(param), text, code, msg)) return false;
    // readAccount does no I/O and only collects its lines here; they are written whether or not
    // the read succeeded.
    GameRequest::LogLines log;
    const bool ok = GameTopTipWire::readAccount(GameTopTipWire::Strip, text, account, log);
    GameRequest::writeLog(log);
    return ok;
}

void GameTopTip::startUsersAccount() {
    if (m_bPolling) return;
    m_bPolling = true;
    // Copied on the GUI thread and captured by value: the worker needs no pointer to the strip,
    // which may be deleted while the POST is out.
    const T_GameCloudParam record = m_stParam;
    m_pWatcher->setFuture(QtConcurrent::run([record] {
        Poll poll;
        poll.ok = requestUsersAccount(record, poll.account);
        return poll;
    }));
}

void GameTopTip::slotsUserInfoTimer() { startUsersAccount(); }

// The signal goes last, so a receiver that reads expire() or the labels sees the new figures. It
// is sent after each good poll, even when the value has not changed.
void GameTopTip::applyAccount(const T_UsersAccount& account) {
    m_iExpire = account.is_expire;
    m_pLabCoins->setText(QStringLiteral("%1").arg(account.coins));
    m_pLabGold->setText(QStringLiteral("%1").arg(account.gold));
    m_pLabTime->setText(GameTopTipWire::minutesText(account.free_times));
    emit signUsersUpdate(m_iExpire);
}

// Sends the last value polled as decimal text; a click before the first good poll sends "0".
void GameTopTip::slotsGTTChongzhi() { emit signLaunchRechargePage(QString::number(m_iExpire, 10)); }
