#include "view/gamewidget/gamearcade.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>

#include "other/stringfunc.h"
#include "tracery.h"
#include "view/gamewidget/gamebase/emulatorprocess.h"
#include "view/gamewidget/gamebase/gamecost.h"
#include "view/gamewidget/gamebase/gamefilerequest.h"
#include "view/gamewidget/gamebase/gamefiles.h"

namespace {

std::atomic<int> g_costStepMs{GameCost::kStepMs};

// The emulator is checked every this many steps of the cost loop (1 s).
constexpr int kCheckSteps = 10;

const char kStarting[] = "正在启动游戏连接，请稍候...";
const char kFailed[] = "启动游戏失败";
const char kFailedCode[] = "启动游戏失败[%1]";

QPushButton* TitleButton(QWidget* parent, const char* name) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setMaximumSize(15, 15);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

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

    m_pTitle = new QWidget(bg);
    m_pTitle->setObjectName("widgetGATitle");
    m_pTitle->setFixedHeight(30);
    auto* titleRow = new QHBoxLayout(m_pTitle);
    titleRow->setContentsMargins(0, 3, 0, 0);
    auto* left = new QWidget(m_pTitle);
    left->setObjectName("widgetGWLeft");
    auto* leftRow = new QHBoxLayout(left);
    leftRow->setContentsMargins(0, 0, 0, 0);
    leftRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    auto* image = new QLabel(left);
    image->setObjectName("labGAImage");
    image->setFixedWidth(40);
    image->hide();
    leftRow->addWidget(image);
    m_pTitleLabel = new QLabel(left);
    m_pTitleLabel->setObjectName("labGATitle");
    leftRow->addWidget(m_pTitleLabel);
    auto* right = new QWidget(m_pTitle);
    right->setObjectName("widgetGWRight");
    auto* rightRow = new QHBoxLayout(right);
    rightRow->setContentsMargins(0, 0, 10, 0);
    rightRow->setSpacing(12);
    rightRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pBtnMin = TitleButton(right, "btnGAMin");
    m_pBtnMax = TitleButton(right, "btnGAMax");
    m_pBtnRestore = TitleButton(right, "btnGARestore");
    m_pBtnClose = TitleButton(right, "btnGAClose");
    for (QPushButton* b : {m_pBtnMin, m_pBtnMax, m_pBtnRestore, m_pBtnClose}) rightRow->addWidget(b);
    titleRow->addWidget(left, 1);
    titleRow->addWidget(right, 1);
    column->addWidget(m_pTitle);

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
    m_pProcessInfo = new QLabel(QString::fromUtf8("正在启动游戏，请稍候..."), box);
    m_pProcessInfo->setObjectName("labGAProcessInfo");
    m_pProcessInfo->setMinimumHeight(40);
    m_pProcessInfo->setAlignment(Qt::AlignCenter);
    m_pProgress = new QProgressBar(box);
    m_pProgress->setObjectName("progressBarGA");
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    boxCol->addWidget(m_pProcessInfo);
    boxCol->addWidget(m_pProgress);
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
    m_pReply = nullptr;
    m_pRomFile = nullptr;
    m_bStop = false;
    m_bRunning = false;
    setDoubleClickMaximize(false);
}

void GameArcade::initUI() {
    setWindowTitle(QString::fromUtf8("Vellmar漫游"));
    m_pTitleLabel->setText(QString::fromUtf8("街机游戏连接"));
    m_pBtnRestore->hide();
    m_pBtnMin->hide();
    m_pBtnMax->hide();
    m_pStack->setCurrentIndex(0);
    setTitleBar(m_pTitle);
    setStyleSheet("QWidget#widgetArcadeBg{background-color:rgb(48,50,55);}");
    // The loop holds its pool thread for the window's whole life; the pool
    // grows by one meanwhile, so the requests a user waits for never queue
    // behind it.
    m_iCostStepMs = g_costStepMs.load();
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(pool->maxThreadCount() + 1);
    m_costLoop = QtConcurrent::run([this]() { costThread(); });
}

void GameArcade::initConnect() {
    connect(m_pBtnMin, &QPushButton::clicked, this, &GameView::slotsMinimized);
    connect(m_pBtnMax, &QPushButton::clicked, this, &GameArcade::slotsMaximized);
    connect(m_pBtnRestore, &QPushButton::clicked, this, &GameArcade::slotsRestored);
    connect(m_pBtnClose, &QPushButton::clicked, this, &GameArcade::slotsClose);
    // Both come from the cost loop's thread.
    connect(this, &GameArcade::signClose, this, &GameArcade::slotsClose, Qt::QueuedConnection);
    connect(this, &GameArcade::signShowNewsTip, this, &GameView::slotsShowNewsTip, Qt::QueuedConnection);
    connect(this, &GameArcade::signStartGameProcess, this, &GameArcade::slotsStartGameProcess, Qt::QueuedConnection);
}

GameArcade::~GameArcade() {
    beginDestruction();
    m_bStop = true;
    m_bRunning = false;
    m_costLoop.waitForFinished();
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(pool->maxThreadCount() - 1);
    if (m_pReply != nullptr || m_pRomFile != nullptr) slotDownLoadError(QNetworkReply::NoError);
    int code = 0;
    QString msg;
    requestStopGame(code, msg);
    LOG_TRACE(">>>>>>>>>>>> GameArcade::~GameArcade ");  // log text fixed by the design
}

void GameArcade::gameQuit() { slotsClose(); }

void GameArcade::closeEvent(QCloseEvent* event) {
    // The window system's close takes the close button's way: the portal
    // deletes the window after the report.
    event->ignore();
    slotsClose();
}

void GameArcade::slotsClose() { emit signGameClose(QString::fromStdString(AnsiToUtf8(m_stParam.sc_id)), 2); }

void GameArcade::slotsMaximized() {
    m_pBtnMax->hide();
    m_pBtnRestore->show();
    GameView::slotsMaximized();
}

void GameArcade::slotsRestored() {
    m_pBtnRestore->hide();
    m_pBtnMax->show();
    GameView::slotsRestored();
}

void GameArcade::windowStateChanged(Qt::WindowStates states) {
    if (states == Qt::WindowNoState || states == Qt::WindowActive) {
        m_pBtnRestore->hide();
        m_pBtnMax->show();
    } else if (states & Qt::WindowMaximized) {
        m_pBtnMax->hide();
        m_pBtnRestore->show();
    }
}

void GameArcade::slotsStartGameProcess(int code, QString msg, int persent, bool bComplete) {
    m_pProcessInfo->setText(code == 200 ? QString::fromUtf8(kStarting) : msg);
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
    int code = 0;
    QString text;
    if (!requestPlayGame(code, text)) {
        emit signStartGameProcess(code, QString::fromUtf8(kFailedCode).arg(code), 0, false);
        return false;
    }
    emit signStartGameProcess(200, QString::fromUtf8("启动游戏，请稍候 ..."), 0, false);
    bool needDownload = true;
    if (!prepareRom(code, text, needDownload)) {
        emit signStartGameProcess(code, QString::fromUtf8(kFailedCode).arg(code), 0, false);
        return false;
    }
    if (needDownload) return true;
    if (!launchEmulator()) {
        LOG_ERROR("file can not open");  // log text fixed by the design
        emit signStartGameProcess(161003, QString::fromUtf8(kFailedCode).arg(161003), 0, false);
        return false;
    }
    return true;
}

bool GameArcade::requestPlayGame(int& code, QString& text) {
    return GameFileRequest::requestPlayGame(GameFileRequest::Arcade, m_stParam, GameView::gamepadCount(), code, text);
}

bool GameArcade::prepareRom(int& code, QString& text, bool& needDownload) {
    if (m_stParam.game_key.empty()) {
        code = 163001;
        text = QString::fromUtf8("内部错误");
        LOG_ERROR("game key is empty");  // log text fixed by the design
        return false;
    }
    const std::string path = GameFiles::romPath(m_stParam.game_key);
    if (path.empty()) {
        code = 163001;
        text = QString::fromUtf8("内部错误");
        LOG_ERROR("game key is refused");
        return false;
    }
    const std::string folder = GameFiles::romFolder();
    QDir().mkpath(QString::fromStdString(folder));
    if (!GameFiles::staysInside(folder, path)) {
        code = 163004;
        text = QString::fromUtf8("内部错误");
        LOG_ERROR("rom path leaves its folder");
        return false;
    }
    const QString file = QString::fromStdString(path);
    if (QFile::exists(file)) {
        if (GameFiles::sameMd5(GameFiles::fileMd5(path), m_stParam.md5)) {
            needDownload = false;
        } else {
            QFile::remove(file);
        }
    }
    if (!needDownload) return true;
    if (!GameFiles::isDownloadUrl(m_stParam.down_link)) {
        code = 163003;
        text = QString::fromUtf8("请稍候重试");
        LOG_ERROR("rom link is refused");
        return false;
    }
    m_pReply = m_manager.get(QNetworkRequest(QUrl(QString::fromStdString(m_stParam.down_link))));
    m_pRomFile = new QFile(file, m_pReply);
    if (!m_pRomFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        code = 163002;
        text = QString::fromUtf8("请稍候重试");
        LOG_ERROR("file can not open");  // log text fixed by the design
        dropDownload(true);
        return false;
    }
    connect(m_pReply, SIGNAL(readyRead()), this, SLOT(slotDownLoadRead()));
    connect(m_pReply, SIGNAL(finished()), this, SLOT(slotDownLoadFinish()));
    connect(m_pReply, SIGNAL(error(QNetworkReply::NetworkError)), this,
            SLOT(slotDownLoadError(QNetworkReply::NetworkError)));
    connect(m_pReply, SIGNAL(downloadProgress(qint64, qint64)), this,
            SLOT(slotsUpdateDataReadProgress(qlonglong, qlonglong)));
    return true;
}

void GameArcade::dropDownload(bool abort) {
    if (m_pRomFile != nullptr) {
        const QString name = m_pRomFile->fileName();
        m_pRomFile->close();
        QFile::remove(name);
        delete m_pRomFile;
        m_pRomFile = nullptr;
    }
    if (m_pReply != nullptr) {
        QNetworkReply* reply = m_pReply;
        m_pReply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        // A reply that reported its error finishes by itself.
        if (abort) reply->abort();
        reply->deleteLater();
    }
}

void GameArcade::slotDownLoadRead() {
    if (m_pRomFile == nullptr || m_pReply == nullptr) return;
    const QByteArray bytes = m_pReply->readAll();
    // Flushed at once: the partial file on disk is what a cut-short
    // download removes.
    if (m_pRomFile->write(bytes) != bytes.size() || !m_pRomFile->flush()) {
        dropDownload(true);
        emit signStartGameProcess(210, QString::fromUtf8(kFailed), 0, false);
    }
}

void GameArcade::slotDownLoadError(QNetworkReply::NetworkError code) {
    dropDownload(code == QNetworkReply::NoError);
    emit signStartGameProcess(210, QString::fromUtf8(kFailed), 0, false);
}

void GameArcade::slotDownLoadFinish() {
    if (m_pRomFile == nullptr || m_pReply == nullptr) return;
    if (m_pReply->error() != QNetworkReply::NoError) {
        slotDownLoadError(m_pReply->error());
        return;
    }
    slotDownLoadRead();
    if (m_pRomFile == nullptr) return;
    const QString name = m_pRomFile->fileName();
    m_pRomFile->close();
    delete m_pRomFile;
    m_pRomFile = nullptr;
    m_pReply->deleteLater();
    m_pReply = nullptr;
    if (!GameFiles::sameMd5(GameFiles::fileMd5(name.toStdString()), m_stParam.md5)) {
        QFile::remove(name);
        LOG_ERROR("rom download error");  // log text fixed by the design
        emit signStartGameProcess(211, QString::fromUtf8(kFailed), 0, false);
        return;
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
    {
        QMutexLocker lock(&m_costMutex);
        m_costRecord = m_stParam;
    }
    m_iProcessId = pid;
    emit signStartGameProcess(200, QString::fromUtf8("启动游戏成功"), 100, true);
    m_bRunning = true;
    return true;
}

void GameArcade::costThread() {
    int counter = GameCost::kFirstTick;
    while (!m_bStop) {
        if (!GameCost::step(counter)) {
            QThread::msleep(static_cast<unsigned long>(m_iCostStepMs));
            if (m_bStop) return;
            const int64_t pid = m_iProcessId.load();
            if (counter % kCheckSteps == 0 && pid != 0 && EmulatorProcess::hasEnded(pid)) emit signClose();
            continue;
        }
        if (!m_bRunning) continue;
        int remind = 0;
        int remainTimes = 0;
        int status = 0;
        QString msg;
        if (!requestGameCost(remind, remainTimes, status, msg)) continue;
        const QString tip = GameCost::reminderTip(remind, msg);
        if (!tip.isEmpty()) emit signShowNewsTip(tip, false, true);
    }
}

bool GameArcade::requestGameCost(int& remind, int& remain_times, int& status, QString& msg) {
    T_GameCloudParam record;
    {
        QMutexLocker lock(&m_costMutex);
        record = m_costRecord;
    }
    return GameCost::requestGameCost(record, remind, remain_times, status, msg);
}

bool GameArcade::requestStopGame(int& code, QString& msg) {
    return GameFileRequest::requestStopGame(m_stParam, code, msg);
}
