#include "view/gamewidget/gamearcade.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "other/outsidetext.h"
#include "other/stringfunc.h"
#include "process.h"
#include "topwindow.h"
#include "tracery.h"
#include "view/gamewidget/gamebase/emulatorprocess.h"
#include "view/gamewidget/gamebase/gamecost.h"
#include "view/gamewidget/gamebase/gamefilerequest.h"
#include "view/gamewidget/gamebase/gamefiles.h"
#include "view/gamewidget/gamebase/gameform.h"

namespace {

std::atomic<int> g_costStepMs{GameCost::kStepMs};

// The emulator is checked every this many cost-loop steps (1 s).
constexpr int kCheckSteps = 10;

const char kStarting[] = "正在启动游戏连接，请稍候...";
const char kFailed[] = "启动游戏失败";
const char kFailedCode[] = "启动游戏失败[%1]";

}  // namespace

void GameArcade::setCostStepMs(int ms) { g_costStepMs = ms > 0 ? ms : GameCost::kStepMs; }

GameArcade::GameArcade(T_GameCloudParam param, QWidget* parent) : GameView(parent), m_stParam(param) {
    buildForm();
    init();
    initUI();
    initConnect();
}

void GameArcade::buildForm() {
    setObjectName("GameArcade");
    resize(627, 382);
    setWindowTitle("GameArcade");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bg = new QWidget(this);
    bg->setObjectName("widgetArcadeBg");
    outer->addWidget(bg);
    auto* column = new QVBoxLayout(bg);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    m_title = GameForm::titleBar(bg, {"widgetGATitle", "widgetGWLeft", "labGAImage", "labGATitle", "widgetGWRight",
                                      "btnGAMin", "btnGAMax", "btnGARestore", "btnGAClose"});
    column->addWidget(m_title.bar);

    m_pStack = new QStackedWidget(bg);
    m_pStack->setObjectName("stackedWidgetGA");
    auto* process = new QWidget;
    process->setObjectName("pageGAProcess");
    auto* processCol = new QVBoxLayout(process);
    processCol->setContentsMargins(11, 11, 11, 11);
    processCol->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* row = new QHBoxLayout;
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    auto* box = new QWidget(process);
    box->setObjectName("widgetGAProcessBG");
    auto* boxCol = new QVBoxLayout(box);
    boxCol->setContentsMargins(11, 11, 11, 11);
    boxCol->setSpacing(6);
    GameForm::progress(box, boxCol, "labGAProcessInfo", "progressBarGA", m_pProcessInfo, m_pProgress);
    row->addWidget(box, 1);
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    processCol->addLayout(row);
    m_pStack->addWidget(process);
    auto* game = new QWidget;
    game->setObjectName("pageGAGame");
    m_pStack->addWidget(game);
    auto* queue = new QWidget;
    queue->setObjectName("pageGAQueue");
    m_pStack->addWidget(queue);
    m_pStack->setCurrentIndex(2);
    column->addWidget(m_pStack, 1);
}

void GameArcade::init() {
    m_costLoop.setRunning(false);
    setDoubleClickMaximize(false);
}

void GameArcade::initUI() {
    setWindowTitle(QString::fromUtf8("街机游戏连接"));  // its title bar's, not the main window's
    m_title.title->setText(QString::fromUtf8("街机游戏连接"));
    m_title.restore->hide();
    m_title.min->hide();
    m_title.max->hide();
    m_pStack->setCurrentIndex(0);
    setTitleBar(m_title.bar);
    setStyleSheet("QWidget#widgetArcadeBg{background-color:rgb(48,50,55);}");
    // The callback runs on the loop's thread.
    m_costLoop.start(g_costStepMs.load(), nullptr,
                     [this](const QString& tip) { emit signShowNewsTip(tip, false, true); });
    // The emulator is watched on this thread, beside the loop rather than in
    // it: the loop may wait up to a request's time-out for a cost reply, and
    // the game ends with the emulator, not with that reply.
    m_emulatorWatch.setInterval(g_costStepMs.load() * kCheckSteps);
    connect(&m_emulatorWatch, &QTimer::timeout, this, [this] {
        const int64_t pid = m_iProcessId.load();
        if (pid != 0 && EmulatorProcess::hasEnded(pid)) emit signClose();
    });
}

void GameArcade::initConnect() {
    connect(m_title.min, &QPushButton::clicked, this, &GameView::slotsMinimized);
    connect(m_title.max, &QPushButton::clicked, this, &GameArcade::slotsMaximized);
    connect(m_title.restore, &QPushButton::clicked, this, &GameArcade::slotsRestored);
    connect(m_title.close, &QPushButton::clicked, this, &GameArcade::slotsClose);
    // Both come from the cost loop's thread.
    connect(this, &GameArcade::signClose, this, &GameArcade::slotsClose, Qt::QueuedConnection);
    connect(this, &GameArcade::signShowNewsTip, this, &GameView::slotsShowNewsTip, Qt::QueuedConnection);
    connect(this, &GameArcade::signStartGameProcess, this, &GameArcade::slotsStartGameProcess, Qt::QueuedConnection);
    // Every report is sent on this thread; a failure ends the launch at once,
    // before the page shows it.
    connect(
        this, &GameArcade::signStartGameProcess, this,
        [this](int code, QString, int, bool) {
            if (code != 200) m_bStartFailed = true;
        },
        Qt::DirectConnection);
    connect(&m_download, &GameDownload::readyRead, this, &GameArcade::slotDownLoadRead);
    connect(&m_download, &GameDownload::finished, this, &GameArcade::slotDownLoadFinish);
    connect(&m_download, &GameDownload::error, this, &GameArcade::slotDownLoadError);
    connect(&m_download, &GameDownload::downloadProgress, this, &GameArcade::slotsUpdateDataReadProgress);
}

GameArcade::~GameArcade() {
    beginDestruction();
    m_emulatorWatch.stop();
    delete m_pEmulatorEnd;
    m_pEmulatorEnd = nullptr;
    win::CloseProcessHandle(m_iEmulatorHandle);
    m_costLoop.stop();
    if (m_download.pending()) slotDownLoadError(QNetworkReply::NoError);
    // The game ends with its window: the emulator it started goes too, not
    // only the billing.
    if (const int64_t pid = m_iProcessId.exchange(0)) EmulatorProcess::end(pid);
    // The stop request (or the one of the play reply still to come), posted
    // without waiting for it.
    m_session.end(m_stParam);
    LOG_TRACE(">>>>>>>>>>>> GameArcade::~GameArcade ");  // log text fixed by the design
}

void GameArcade::gameQuit() { slotsClose(); }

void GameArcade::bringForward() {
    if (const int64_t pid = m_iProcessId.load()) {
        if (const std::uintptr_t window = win::FindProcessWindow(pid)) {
            win::ActivateWindow(window);
            return;
        }
    }
    if (isHidden()) return;
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void GameArcade::closeEvent(QCloseEvent* event) {
    // The window system's close takes the close button's way: the portal
    // deletes the window after the report.
    event->ignore();
    slotsClose();
}

void GameArcade::slotsClose() { emit signGameClose(QString::fromStdString(AnsiToUtf8(m_stParam.sc_id)), 2); }

void GameArcade::slotsMaximized() {
    m_title.showMaximizedButtons();
    GameView::slotsMaximized();
}

void GameArcade::slotsRestored() {
    m_title.showRestoredButtons();
    GameView::slotsRestored();
}

void GameArcade::windowStateChanged(Qt::WindowStates states) { m_title.followState(states); }

void GameArcade::slotsStartGameProcess(int code, QString msg, int persent, bool bComplete) {
    // The failure text comes from the back end: plain text, wrapped.
    ShowOutsideText(m_pProcessInfo, code == 200 ? QString::fromUtf8(kStarting) : msg);
    m_pProgress->setValue(persent);
    if (bComplete) {
        // Hidden a moment later; the timer goes with the window.
        QTimer::singleShot(m_iCompletionPauseMs, this, [this] { hide(); });
    }
}

void GameArcade::slotsUpdateDataReadProgress(qlonglong bytesReceived, qlonglong bytesTotal) {
    emit signStartGameProcess(200, QString(), GameFiles::downloadPercent(bytesReceived, bytesTotal), false);
}

bool GameArcade::startGame() {
    // The play request runs on a worker and the caller (the portal's bridge
    // call) returns at once; the launch goes on when the reply comes.
    m_session.start(GameFileRequest::Arcade, m_stParam, GameView::gamepadCount(),
                    [this](const FilePlaySession::Reply& reply) { playReplied(reply); });
    return true;
}

void GameArcade::playReplied(const FilePlaySession::Reply& reply) {
    m_stParam = reply.record;
    int code = reply.code;
    QString text = reply.msg;
    if (!reply.ok) {
        emit signStartGameProcess(code, QString::fromUtf8(kFailedCode).arg(code), 0, false);
        return;
    }
    emit signStartGameProcess(200, QString::fromUtf8("启动游戏，请稍候 ..."), 0, false);
    // Another client downloading this game's ROM keeps it: this start fails
    // as when the emulator cannot be started.
    if (GameFiles::isGameKey(m_stParam.game_key)) {
        QDir().mkpath(QString::fromStdString(GameFiles::romFolder()));  // where the lock file goes
    }
    m_pRomLock.reset(new GameFiles::StagingLock(m_stParam.game_key, GameFiles::StagingLock::Rom));
    if (m_pRomLock->tryLock() == GameFiles::StagingLock::Busy) {
        m_pRomLock.reset();
        LOG_ERROR("the rom is being downloaded by another client: %s", m_stParam.game_key.c_str());
        emit signStartGameProcess(190002, QString::fromUtf8(kFailed), 0, false);
        return;
    }
    bool needDownload = true;
    if (!prepareRom(code, text, needDownload)) {
        m_pRomLock.reset();
        emit signStartGameProcess(code, QString::fromUtf8(kFailedCode).arg(code), 0, false);
        return;
    }
    if (needDownload) return;
    m_pRomLock.reset();
    if (!launchEmulator()) {
        LOG_ERROR("file can not open");  // log text fixed by the design
        emit signStartGameProcess(161003, QString::fromUtf8(kFailedCode).arg(161003), 0, false);
    }
}

bool GameArcade::prepareRom(int& code, QString& text, bool& needDownload) {
    if (m_stParam.game_key.empty()) {
        code = 163001;
        text = QString::fromUtf8("内部错误");
        LOG_ERROR("game key is empty");  // log text fixed by the design
        return false;
    }
    const std::string path = GameFiles::romPath(m_stParam.game_key);
    switch (GameFiles::prepareCache(path, GameFiles::romFolder(), m_stParam.md5, needDownload)) {
    case GameFiles::CacheResult::BadKey:
        code = 163001;
        text = QString::fromUtf8("内部错误");
        LOG_ERROR("game key is refused");
        return false;
    case GameFiles::CacheResult::Outside:
        code = 163004;
        text = QString::fromUtf8("内部错误");
        LOG_ERROR("rom path leaves its folder");
        return false;
    case GameFiles::CacheResult::Ready:
        break;
    }
    const QString file = QString::fromStdString(path);
    if (!needDownload) return true;
    if (!GameFiles::isDownloadUrl(m_stParam.down_link)) {
        code = 163003;
        text = QString::fromUtf8("请稍候重试");
        LOG_ERROR("rom link is refused");
        return false;
    }
    if (!m_download.start(m_stParam.down_link, file)) {
        code = 163002;
        text = QString::fromUtf8("请稍候重试");
        LOG_ERROR("file can not open");  // log text fixed by the design
        return false;
    }
    return true;
}

void GameArcade::slotDownLoadRead() {
    if (m_download.read()) return;
    m_pRomLock.reset();
    emit signStartGameProcess(210, QString::fromUtf8(kFailed), 0, false);
}

void GameArcade::slotDownLoadError(QNetworkReply::NetworkError code) {
    m_download.drop(code == QNetworkReply::NoError);
    m_pRomLock.reset();
    emit signStartGameProcess(210, QString::fromUtf8(kFailed), 0, false);
}

void GameArcade::slotDownLoadFinish() {
    const GameDownload::Outcome outcome = m_download.finish(m_stParam.md5);
    // The ROM is in place or gone: another client may take it now.
    if (outcome != GameDownload::Idle) m_pRomLock.reset();
    switch (outcome) {
    case GameDownload::Idle:
        return;
    case GameDownload::Failed:
        emit signStartGameProcess(210, QString::fromUtf8(kFailed), 0, false);
        return;
    case GameDownload::WrongMd5:
        emit signStartGameProcess(211, QString::fromUtf8(kFailed), 0, false);
        return;
    case GameDownload::Done:
        break;
    }
    if (!launchEmulator()) emit signStartGameProcess(190002, QString::fromUtf8(kFailed), 0, false);
}

bool GameArcade::launchEmulator() {
    int64_t pid = 0;
    const bool started = GameFiles::isGameKey(m_stParam.game_key) &&
                         EmulatorProcess::start(GameFiles::emulatorProgram(), {"-window", m_stParam.game_key},
                                                GameFiles::arcadeFolder(), &pid);
    if (!started) {
        emit signStartGameProcess(210, QString::fromUtf8("启动游戏失败[210]"), 100, false);
        return false;
    }
    m_stParam.process_id = pid;
    m_costLoop.setRecord(m_stParam);
    m_iProcessId = pid;
    m_emulatorWatch.start();
    watchEmulatorEnd(pid);
    emit signStartGameProcess(200, QString::fromUtf8("启动游戏成功"), 100, true);
    m_costLoop.setRunning(true);
    return true;
}

void GameArcade::watchEmulatorEnd(int64_t pid) {
    m_iEmulatorHandle = win::OpenProcessHandle(static_cast<int>(pid));
    if (m_iEmulatorHandle < 0) return;  // the check once a second sees the end
    m_pEmulatorEnd = new QSocketNotifier(m_iEmulatorHandle, QSocketNotifier::Read, this);
    connect(m_pEmulatorEnd, &QSocketNotifier::activated, this, [this] {
        // Readable from the end on: one close report from here (the check
        // once a second goes on reporting until the window goes).
        m_pEmulatorEnd->setEnabled(false);
        const int64_t id = m_iProcessId.load();
        if (id != 0 && EmulatorProcess::hasEnded(id)) {
            slotsClose();
        } else {
            m_pEmulatorEnd->setEnabled(true);
        }
    });
}

bool GameArcade::requestGameCost(int& remind, int& remain_times, int& status, QString& msg) {
    return m_costLoop.requestGameCost(remind, remain_times, status, msg);
}

bool GameArcade::requestStopGame(int& code, QString& msg) {
    return GameFileRequest::requestStopGame(m_stParam, code, msg);
}
