#include "view/gamewidget/gameh5.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>

#include <atomic>

#include "config/config.h"
#include "other/outsidetext.h"
#include "other/stringfunc.h"
#include "tracery.h"
#include "view/gamewidget/gamebase/gamecost.h"
#include "view/gamewidget/gamebase/gamefilerequest.h"
#include "view/gamewidget/gamebase/gamefiles.h"
#include "view/gamewidget/gamebase/gameform.h"
#include "view/gamewidget/gamebase/packagecheck.h"
#include "view/gamewidget/gameh5child.h"
#include "zip/zipinterface.h"

namespace {

const char kStarting[] = "正在启动游戏连接，请稍候...";
const char kWaiting[] = "启动游戏，请稍候 ...";
const char kFailedCode[] = "启动游戏失败[%1]";
const char kDownloadFailed[] = "启动游戏失败[190010]";
constexpr int kDownloadStarted = 180000;

std::atomic<int> g_costStepMs{GameCost::kStepMs};

int ScreenOf(const QWidget* widget) {
    QScreen* s = widget->windowHandle() ? widget->windowHandle()->screen() : nullptr;
    if (!s) s = QGuiApplication::screenAt(widget->geometry().center());
    const int index = QGuiApplication::screens().indexOf(s);
    return index < 0 ? 0 : index;
}

// A regular file (not a link) at that path.
bool IsPlainFile(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile() && !info.isSymLink();
}

}  // namespace

void GameH5::setCostStepMs(int ms) { g_costStepMs = ms > 0 ? ms : GameCost::kStepMs; }

GameH5::GameH5(T_GameCloudParam param, QWidget* parent) : GameView(parent), m_stParam(param) {
    buildForm();
    setDoubleClickMaximize(false);

    setWindowTitle(QString::fromUtf8("H5游戏连接"));  // its title bar's, not the main window's
    m_title.title->setText(QString::fromUtf8("H5游戏连接"));
    m_pChild = new GameH5Child(this, nullptr);
    auto* box = new QVBoxLayout;
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(m_pChild);
    m_pGameView->setLayout(box);
    m_pGameView->hide();
    m_pInspectorArea->hide();
    m_title.min->hide();
    m_title.max->hide();
    m_title.restore->hide();
    m_pStack->setCurrentIndex(0);
    setStyleSheet("QWidget#widgetH5Bg{background-color:rgb(48,50,55);}");
    setTitleBar(m_title.bar);

    connect(m_title.min, &QPushButton::clicked, this, &GameView::slotsMinimized);
    connect(m_title.max, &QPushButton::clicked, this, &GameH5::slotsMaximized);
    connect(m_title.restore, &QPushButton::clicked, this, &GameH5::slotsRestored);
    connect(m_title.close, &QPushButton::clicked, this, &GameH5::slotsClose);
    connect(this, &GameH5::signStartGameProcess, this, &GameH5::slotsStartGameProcess, Qt::QueuedConnection);
    // Every report is sent on this thread; a failure ends the launch at once,
    // before the window shows it.
    connect(
        this, &GameH5::signStartGameProcess, this,
        [this](int code, QString, int, bool) {
            if (code != 200) m_bStartFailed = true;
        },
        Qt::DirectConnection);
    // The play-time reminder shows as the news tip over the window.
    connect(
        this, &GameH5::signShowNewsTip, this,
        [this](QString content, bool bClose) { slotsShowNewsTip(content, bClose, true); }, Qt::QueuedConnection);

    connect(&m_download, &GameDownload::readyRead, this, &GameH5::slotDownLoadRead);
    connect(&m_download, &GameDownload::finished, this, &GameH5::slotDownLoadFinish);
    connect(&m_download, &GameDownload::error, this, &GameH5::slotDownLoadError);
    connect(&m_download, &GameDownload::downloadProgress, this, &GameH5::slotsUpdateDataReadProgress);

    // The reminder comes from the loop's thread.
    m_costLoop.start(g_costStepMs.load(), nullptr, [this](const QString& tip) { emit signShowNewsTip(tip, false); });
}

void GameH5::buildForm() {
    setObjectName("GameH5");
    resize(627, 382);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto* bg = new QWidget(this);
    bg->setObjectName("widgetH5Bg");
    grid->addWidget(bg, 0, 0);
    auto* bgGrid = new QGridLayout(bg);
    bgGrid->setContentsMargins(1, 1, 1, 1);
    bgGrid->setSpacing(0);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    bgGrid->addLayout(column, 0, 0);

    m_title = GameForm::titleBar(bg, {"widgetGHTitle", nullptr, nullptr, "labGHTitle", nullptr, "btnGHMin", "btnGHMax",
                                      "btnGHRestore", "btnGHClose"});
    column->addWidget(m_title.bar);

    m_pGameView = new QWidget(bg);
    m_pGameView->setObjectName("widgetGHGameView");
    m_pGameView->setMinimumHeight(200);
    column->addWidget(m_pGameView, 1);
    m_pInspectorArea = new QWidget(bg);
    m_pInspectorArea->setObjectName("widgetGHInpsector");
    m_pInspectorArea->setMinimumHeight(100);
    column->addWidget(m_pInspectorArea);

    m_pStack = new QStackedWidget(bg);
    m_pStack->setObjectName("stackedWidgetGH");
    auto* process = new QWidget;
    process->setObjectName("pageGHProcess");
    auto* processRow = new QVBoxLayout(process);
    auto* processBg = new QWidget(process);
    processBg->setObjectName("widgetGHProcessBG");
    auto* processCol = new QVBoxLayout(processBg);
    GameForm::progress(processBg, processCol, "labGHProcessInfo", "progressBarGH", m_pProcessInfo, m_pProgress);
    processRow->addWidget(processBg, 0, Qt::AlignCenter);
    m_pStack->addWidget(process);
    column->addWidget(m_pStack, 1);
}

GameH5::~GameH5() {
    beginDestruction();
    m_costLoop.stop();
    delete m_pInspector;
    m_pInspector = nullptr;
    if (m_download.pending()) slotDownLoadError(QNetworkReply::NoError);
    // The stop request (or the one of the play reply still to come), posted
    // without waiting for it.
    m_session.end(m_stParam);
    delete m_pChild;
    m_pChild = nullptr;
    LOG_TRACE(">>>>>>>>>>>> GameH5::~GameH5 ");  // log text fixed by the design
}

void GameH5::gameQuit() { slotsClose(); }

void GameH5::bringForward() {
    if (isHidden()) return;  // between its start page and its game
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void GameH5::closeEvent(QCloseEvent* event) {
    event->ignore();
    slotsClose();
}

void GameH5::slotsClose() { emit signGameClose(QString::fromStdString(AnsiToUtf8(m_stParam.sc_id)), 3); }

void GameH5::slotsMaximized() {
    m_title.showMaximizedButtons();
    GameView::slotsMaximized();
}

void GameH5::slotsRestored() {
    m_title.showRestoredButtons();
    GameView::slotsRestored();
}

void GameH5::windowStateChanged(Qt::WindowStates states) { m_title.followState(states); }

void GameH5::slotsStartGameProcess(int code, QString msg, int persent, bool bComplete) {
    // The failure text comes from the back end: plain text, wrapped.
    ShowOutsideText(m_pProcessInfo, code == 200 ? QString::fromUtf8(kStarting) : msg);
    m_pProgress->setValue(persent);
    if (bComplete) QTimer::singleShot(m_iCompletionPauseMs, this, &GameH5::showGame);
}

void GameH5::showGame() {
    // The window manager may have maximised the progress page. Hidden and
    // shown again, the window would stay maximised at the window manager
    // while Qt's state says normal, and its restore would do nothing: the
    // game window opens at its own size, from the normal state. It stays
    // mapped meanwhile, so that the window manager takes the restore before
    // the new size (a hidden window's size reaches the X server at once,
    // and the window manager's restore to the progress page's size would
    // come after it).
    if (isMaximizedGeometry() || isMaximized())
        GameView::slotsRestored();
    else
        hide();
    const int screen = ScreenOf(this);
    const std::string port = Config::instance().getValue(false, "Other", "debug_port", "");
    if (port.empty()) {
        moveToScreenCenter(screen, 1280, 760);
    } else {
        bool ok = false;
        const int number = QString::fromStdString(port).toInt(&ok);
        m_pInspector = new QWebEngineView;
        m_pInspector->load(QUrl(QString("http://127.0.0.1:%1").arg(ok ? number : 0)));
        auto* box = new QVBoxLayout;
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(m_pInspector);
        delete m_pInspectorArea->layout();
        m_pInspectorArea->setLayout(box);
        m_pInspectorArea->show();
        moveToScreenCenter(screen, 1280, 900);
    }
    m_title.min->show();
    m_title.showRestoredButtons();
    m_pGameView->show();
    m_pStack->hide();
    show();
    saveNormalGeometry();
    setDoubleClickMaximize(true);
}

void GameH5::slotsUpdateDataReadProgress(qlonglong bytesReceived, qlonglong bytesTotal) {
    emit signStartGameProcess(200, QString(), GameFiles::downloadPercent(bytesReceived, bytesTotal), false);
}

bool GameH5::startGame() {
    // The play request runs on a worker and the caller (the portal's bridge
    // call) returns at once; the launch goes on when the reply comes. The
    // session goes with this window, and with it a reply not yet handed over.
    m_session.start(GameFileRequest::H5, m_stParam, GameView::gamepadCount(),
                    [this](const FilePlaySession::Reply& reply) { playReplied(reply); });
    return true;
}

void GameH5::playReplied(const FilePlaySession::Reply& reply) {
    m_stParam = reply.record;
    emit signPlayReplied(launch(reply.ok, reply.code));
}

bool GameH5::launch(bool played, int code) {
    QString text;
    if (!played) {
        emit signStartGameProcess(code, QString::fromUtf8(kFailedCode).arg(code), 0, false);
        return false;
    }
    emit signStartGameProcess(200, QString::fromUtf8(kWaiting), 20, false);
    if (GameFiles::isGameKey(m_stParam.game_key)) {
        QDir().mkpath(QString::fromStdString(GameFiles::h5Folder()));  // where the lock file goes
    }
    // What a client that ended mid-way through an unpack left, of any game,
    // goes whether or not this start goes on.
    const int stale = GameFiles::removeStaleStaging();
    if (stale > 0) LOG_INFO("removed %d unfinished unpack folders", stale);
    // Another client downloading or unpacking this game keeps its package:
    // this start fails as when it finds that client unpacking.
    m_pGameLock.reset(new GameFiles::StagingLock(m_stParam.game_key));
    if (m_pGameLock->tryLock() == GameFiles::StagingLock::Busy) {
        m_pGameLock.reset();
        LOG_ERROR("the game is being prepared by another client: %s", m_stParam.game_key.c_str());
        emit signStartGameProcess(190002, QString::fromUtf8("启动游戏失败[190002]"), 0, false);
        return false;
    }
    bool needDownload = true;
    if (!prepareGame(code, text, needDownload)) {
        if (code != kDownloadStarted) {
            m_pGameLock.reset();
            emit signStartGameProcess(code, QString::fromUtf8(kFailedCode).arg(code), 0, false);
        }
        return false;
    }
    if (!unpackGame(false)) {
        LOG_ERROR("file can not open");  // log text fixed by the design
        emit signStartGameProcess(160003, QString::fromUtf8(kFailedCode).arg(160003), 0, false);
        return false;
    }
    return true;
}

bool GameH5::prepareGame(int& code, QString& text, bool& needDownload) {
    if (m_stParam.game_key.empty()) {
        code = 180001;
        text = QString::fromUtf8("内部错误");
        LOG_ERROR("game key is empty");  // log text fixed by the design
        return false;
    }
    const std::string path = GameFiles::packagePath(m_stParam.game_key);
    switch (GameFiles::prepareCache(path, GameFiles::packageFolder(), m_stParam.md5, needDownload)) {
    case GameFiles::CacheResult::BadKey:
        code = 180001;
        text = QString::fromUtf8("内部错误");
        LOG_ERROR("game key is refused");
        return false;
    case GameFiles::CacheResult::Outside:
        code = 180004;
        text = QString::fromUtf8("内部错误");
        LOG_ERROR("package path leaves its folder");
        return false;
    case GameFiles::CacheResult::Ready:
        break;
    }
    const QString file = QString::fromStdString(path);
    emit signStartGameProcess(200, QString::fromUtf8(kWaiting), 40, false);
    if (!needDownload) return true;
    if (!GameFiles::isDownloadUrl(m_stParam.down_link)) {
        code = 180003;
        text = QString::fromUtf8("内部错误");
        LOG_ERROR("package link is refused");
        return false;
    }
    if (!m_download.start(m_stParam.down_link, file)) {
        code = 180002;
        text = QString::fromUtf8("内部错误");
        LOG_ERROR("file can not open");  // log text fixed by the design
        return false;
    }
    code = kDownloadStarted;
    return false;
}

bool GameH5::unpackInPlace(bool& busy) {
    busy = false;
    const std::string key = m_stParam.game_key;
    const std::string h5 = GameFiles::h5Folder();
    const QString staging = QString::fromStdString(GameFiles::stagingFolder(key));
    const QString game = QString::fromStdString(GameFiles::gameFolder(key));
    const std::string package = GameFiles::packagePath(key);
    const QString lockPath = QString::fromStdString(GameFiles::stagingLock(key));
    if (staging.isEmpty() || game.isEmpty() || package.empty() || lockPath.isEmpty()) return false;
    // What a client that ended mid-way through an unpack left, of any game.
    const int stale = GameFiles::removeStaleStaging();
    if (stale > 0) LOG_INFO("removed %d unfinished unpack folders", stale);
    const int check = PackageCheck::check(package);
    if (check != PackageCheck::kOk) {
        LOG_ERROR("the package is refused. code = %d src = %s", check, package.c_str());
        return false;
    }
    // Held while the staging folder is in use, so that another client
    // neither unpacks into it nor removes it meanwhile.
    // The lock taken at the start, or one taken now.
    GameFiles::StagingLock own(key);
    GameFiles::StagingLock& lock = m_pGameLock ? *m_pGameLock : own;
    switch (lock.tryLock()) {
    case GameFiles::StagingLock::Held:
        break;
    case GameFiles::StagingLock::Busy:
        LOG_ERROR("the game is being unpacked by another client: %s", key.c_str());
        busy = true;
        return false;
    case GameFiles::StagingLock::Failed:
        LOG_ERROR("the unpack lock cannot be taken: %s", lockPath.toUtf8().constData());
        return false;
    }
    GameFiles::removeEntry(staging);
    if (!QDir().mkpath(staging) || !GameFiles::staysInside(h5, staging.toStdString())) return false;
    const int result = ZipInterface::unzip(package, staging.toStdString());
    const QString unpacked = staging + "/" + QString::fromStdString(key);
    bool ok = result == 0;
    if (!ok) {
        LOG_ERROR("uncompress h5 game is err. code = %d src = %s dst = %s",  // log text fixed by the design
                  result, package.c_str(), h5.c_str());
    } else if (!IsPlainFile(unpacked + "/index.html")) {
        LOG_ERROR("the package holds no start page");
        ok = false;
    }
    if (ok) {
        if (QFileInfo(game).isSymLink()) QFile::remove(game);
        QDir(game).removeRecursively();
        ok = QDir().rename(unpacked, game);
        if (!ok) LOG_ERROR("the unpacked game cannot be moved into place");
    }
    QDir(staging).removeRecursively();
    return ok;
}

bool GameH5::unpackGame(bool force) {
    // Whatever the outcome, the game's files are this client's no longer.
    struct Release {
        std::unique_ptr<GameFiles::StagingLock>& lock;
        ~Release() { lock.reset(); }
    } release{m_pGameLock};
    const std::string key = m_stParam.game_key;
    const QString game = QString::fromStdString(GameFiles::gameFolder(key));
    if (game.isEmpty()) return false;
    const QFileInfo gameInfo(game);
    const bool present = gameInfo.isDir() && !gameInfo.isSymLink();
    bool busy = false;
    if ((force || !present) && !unpackInPlace(busy)) {
        // A package that cannot be unpacked is of no use in the cache: its
        // MD5 would match next time and it would be refused again, and a
        // large one would stay on disk for nothing. One that another client
        // is unpacking stays for it.
        const std::string package = GameFiles::packagePath(key);
        if (!package.empty() && !busy) QFile::remove(QString::fromStdString(package));
        return false;
    }
    emit signStartGameProcess(200, QString::fromUtf8(kWaiting), 80, false);
    const QString page = QString::fromStdString(GameFiles::startPage(key));
    m_pChild->setGameUrl(page);
    LOG_TRACE("h5 url: %s", page.toUtf8().constData());  // log text fixed by the design
    m_costLoop.setRecord(m_stParam);
    emit signStartGameProcess(200, QString::fromUtf8("启动游戏成功"), 100, true);
    m_costLoop.setRunning(true);
    return true;
}

void GameH5::slotDownLoadRead() {
    if (m_download.read()) return;
    m_pGameLock.reset();
    emit signStartGameProcess(210, QString::fromUtf8(kDownloadFailed), 0, false);
}

void GameH5::slotDownLoadError(QNetworkReply::NetworkError code) {
    m_download.drop(code == QNetworkReply::NoError);
    m_pGameLock.reset();
    emit signStartGameProcess(210, QString::fromUtf8(kDownloadFailed), 0, false);
}

void GameH5::slotDownLoadFinish() {
    switch (m_download.finish(m_stParam.md5)) {
    case GameDownload::Idle:
        return;
    case GameDownload::Failed:
        m_pGameLock.reset();
        emit signStartGameProcess(210, QString::fromUtf8(kDownloadFailed), 0, false);
        return;
    case GameDownload::WrongMd5:
        m_pGameLock.reset();
        emit signStartGameProcess(190001, QString::fromUtf8("启动游戏失败[190001]"), 0, false);
        return;
    case GameDownload::Done:
        break;
    }
    if (!unpackGame(true)) emit signStartGameProcess(190002, QString::fromUtf8("启动游戏失败[190002]"), 0, false);
}

bool GameH5::requestStopGame(int& code, QString& msg) { return GameFileRequest::requestStopGame(m_stParam, code, msg); }

bool GameH5::requestShareData(int& code, QString& msg, QString& data) {
    return GameFileRequest::requestShareData(m_stParam, code, msg, data);
}

bool GameH5::requestGameCost(int& remind, int& remain_times, int& status, QString& msg) {
    return m_costLoop.requestGameCost(remind, remain_times, status, msg);
}
