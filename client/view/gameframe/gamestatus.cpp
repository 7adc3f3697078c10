#include "gamestatus.h"

#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QTimer>

#include "other/appversion.h"
#include "process.h"
#include "tracery.h"

namespace {

const char* const kNetOk = ":/Skyloom/Static/images/kj_net.png";
const char* const kNetBad = ":/Skyloom/Static/images/kj_net_1.png";
const char* const kNetStyle = " color:#ffffff; font-size: 12px;";
const int kPingCount = 4;
const int kPingTimeoutMs = 1000;
const int kNetworkPeriodMs = 5000;
const int kClickPeriodMs = 3000;
const int kFirstAdvertMs = 1900;

qint64 MonotonicMs() {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// The advertisement's label. No layout takes a size from its text (see
// AdvertArea); a plain QLabel would still lay its text out (font shaping of
// every character) to measure hints whenever one is asked for them. Its
// hints are those a layout gives an ignored widget anyway.
class AdvertLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return QSize(0, 0); }
    QSize minimumSizeHint() const override { return QSize(0, 0); }
};

// Where the advertisement sits in the bar: a widget without a layout, its
// one child the label, which always fills it. A new text makes the label
// ask its parent for a new layout; with a layout in the parent, that request
// ran every layout from the bar up to the main window's at each turn of the
// advertisement. Here it stops at this widget, which takes its place from
// the bar's layout as the label did.
class AdvertArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->setGeometry(rect());
    }
};

}  // namespace

GameStatus::GameStatus(QWidget* parent) : QWidget(parent), m_clock(&MonotonicMs) {
    if (objectName().isEmpty()) setObjectName("GameStatusClass");
    resize(618, 37);
    setWindowTitle(QStringLiteral("GameStatus"));
    initForm();

    m_pRotationTimer = new QTimer(this);
    m_pRotationTimer->setSingleShot(true);
    connect(m_pRotationTimer, &QTimer::timeout, this, &GameStatus::slotsRotate);

    connect(this, SIGNAL(signUpdateNetworkStatus(bool)), this, SLOT(slotsUpdateNetworkStatus(bool)));

    m_pNetworkTimer = new QTimer(this);
    connect(m_pNetworkTimer, &QTimer::timeout, this, &GameStatus::slotsCheckNetworkStatus);
    m_pNetworkTimer->start(kNetworkPeriodMs);
}

GameStatus::~GameStatus() {
    m_bStop = true;
    m_pNetworkTimer->stop();
    m_pRotationTimer->stop();
    m_pingCancel.Cancel();
    joinPing();
    LOG_TRACE("GameStatus::~GameStatus end");
}

void GameStatus::initForm() {
    auto* outer = new QGridLayout(this);
    outer->setObjectName("gridLayout_2");
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    auto* widgetStatus = new QWidget(this);
    widgetStatus->setObjectName("widgetStatus");
    widgetStatus->setStyleSheet("background-color: rgba(33, 33, 33, 0.9);");
    outer->addWidget(widgetStatus, 0, 0);

    auto* grid = new QGridLayout(widgetStatus);
    grid->setObjectName("gridLayout");
    grid->setContentsMargins(9, 0, 9, 0);
    grid->setSpacing(6);
    auto* row = new QHBoxLayout();
    row->setObjectName("horizontalLayout_3");
    row->setSpacing(0);
    grid->addLayout(row, 0, 0);

    auto* left = new QHBoxLayout();
    left->setObjectName("horizontalLayout");
    left->setSpacing(6);
    m_labNetwork = new QLabel(widgetStatus);
    m_labNetwork->setObjectName("labNetwork");
    m_labNetwork->setMinimumSize(24, 24);
    m_labNetwork->setMaximumSize(24, 24);
    m_labNetwork->setAlignment(Qt::AlignCenter);
    m_labNetworkValue = new QLabel(widgetStatus);
    m_labNetworkValue->setObjectName("labNetworkValue");
    m_labNetworkValue->setMinimumWidth(100);
    left->addWidget(m_labNetwork);
    left->addWidget(m_labNetworkValue);

    auto* advertArea = new AdvertArea(widgetStatus);
    advertArea->setObjectName("advertArea");
    advertArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_labInfo = new AdvertLabel(advertArea);
    m_labInfo->setObjectName("labInfo");
    m_labInfo->setAlignment(Qt::AlignCenter);
    m_labInfo->setTextFormat(Qt::PlainText);  // outside text, shown as it is, never as markup
    // The back end's text takes the room the bar gives it and is cut at its
    // edges: its own size never sets the bar's, or the main window's.
    m_labInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    auto* right = new QHBoxLayout();
    right->setObjectName("horizontalLayout_2");
    right->setSpacing(6);
    m_labVer = new QLabel(widgetStatus);
    m_labVer->setObjectName("labVer");
    m_labVer->setMinimumWidth(90);
    m_labVer->setAlignment(Qt::AlignCenter);
    m_labVerValue = new QLabel(widgetStatus);
    m_labVerValue->setObjectName("labVerValue");
    m_labVerValue->setMinimumWidth(60);
    right->addWidget(m_labVer);
    right->addWidget(m_labVerValue);

    row->addLayout(left, 1);
    row->addWidget(advertArea, 10);
    row->addLayout(right, 1);

    m_labVerValue->setText(QString::fromStdString(GetVersionName()));
    m_labNetworkValue->setStyleSheet(kNetStyle);
    m_labInfo->setStyleSheet("color: rgb(255, 255, 255); font-size: 12px;");
    m_labVer->setStyleSheet("color: rgb(255, 255, 255); font-size:12px;");
    m_labVerValue->setStyleSheet("color: rgb(255, 255, 255); font-size:12px;");
    m_labVer->setText(tr("版本号："));
    m_labNetwork->setPixmap(QPixmap(kNetBad));
    m_labNetworkValue->setText(tr("网络初始化..."));
}

void GameStatus::setPingHost(const QString& host) { m_strPingHost = host; }

void GameStatus::joinPing() {
    {
        std::lock_guard<std::mutex> lock(m_pingLock);
        m_pingQuit = true;
    }
    m_pingWake.notify_all();
    if (m_pingThread.joinable()) m_pingThread.join();
}

void GameStatus::slotsCheckNetworkStatus() {
    if (m_bStop || m_pingRunning.load()) return;  // a run in progress: this tick passes
    std::string host = m_strPingHost.toStdString();
    if (!win::IsValidPingHost(host)) return;
    m_pingRunning = true;
    {
        std::lock_guard<std::mutex> lock(m_pingLock);
        m_pingAsked = std::move(host);
    }
    if (!m_pingThread.joinable())
        m_pingThread = std::thread([this] { pingLoop(); });
    else
        m_pingWake.notify_one();
}

void GameStatus::pingLoop() {
    // Named, so that what the network check costs can be told apart from the
    // rest of the program (idle_bench).
    win::NameThisThread("NetworkCheck");
    std::unique_lock<std::mutex> lock(m_pingLock);
    for (;;) {
        m_pingWake.wait(lock, [this] { return m_pingQuit || !m_pingAsked.empty(); });
        if (m_pingQuit) return;
        const std::string host = std::move(m_pingAsked);
        m_pingAsked.clear();
        lock.unlock();
        win::PingRun run;
        const bool started = win::RunPing(host, kPingCount, kPingTimeoutMs, &run, &m_pingCancel);
        // A run that did not start keeps the display's last state. The same
        // verdict as the one shown changes nothing: the GUI thread is not
        // woken for it (every 5 s while the client sits idle).
        const bool reachable = run.reachable;
        if (started && m_shownState.load() != (reachable ? 1 : 0)) {
            // Posted to the bar; dropped if the bar is destroyed first (the
            // destructor joins this thread before the object goes).
            QMetaObject::invokeMethod(
                this, [this, reachable] { if (!m_bStop) emit signUpdateNetworkStatus(reachable); },
                Qt::QueuedConnection);
        }
        m_pingRunning = false;
        lock.lock();
    }
}

void GameStatus::slotsUpdateNetworkStatus(bool reachable) {
    if (m_bStop) return;
    // The same verdict as the one shown changes nothing on the screen; setting
    // the style sheet again would restyle and redraw the whole window every
    // five seconds while the client sits idle.
    const int state = reachable ? 1 : 0;
    if (state == m_shownState) return;
    m_shownState = state;
    m_labNetwork->setPixmap(QPixmap(reachable ? kNetOk : kNetBad));
    m_labNetworkValue->setStyleSheet(kNetStyle);
    m_labNetworkValue->setText(reachable ? tr("网络连接正常") : tr("网络连接异常"));
}

void GameStatus::slotsAdertisingInfo(QStringList info) {
    if (info.isEmpty()) return;
    bool ok = false;
    int interval = info.first().toInt(&ok, 10);
    if (ok) {
        m_iInterval = interval;
        info.removeFirst();
        m_advTexts = info;
    } else {
        m_iInterval = 0;
        m_advTexts.clear();
    }
    if (m_iInterval > 0 && !m_advTexts.isEmpty()) {
        if (!m_pRotationTimer->isActive()) {
            m_advIndex = 0;
            m_pRotationTimer->start(kFirstAdvertMs);
        }
    } else {
        m_pRotationTimer->stop();  // the last text stays shown
    }
}

void GameStatus::slotsRotate() {
    if (m_bStop || m_iInterval <= 0 || m_advTexts.isEmpty()) return;
    if (m_advIndex >= m_advTexts.size()) m_advIndex = 0;
    m_labInfo->setText(m_advTexts.at(m_advIndex));
    ++m_advIndex;
    m_pRotationTimer->start(m_iInterval * 1000);
}

void GameStatus::setGround(const QColor& colour) {
    m_ground = colour;
    applyGround();
    update();
}

void GameStatus::applyGround() { setAttribute(Qt::WA_OpaquePaintEvent, m_ground.isValid() && m_ground.alpha() == 255); }

bool GameStatus::event(QEvent* event) {
    const bool done = QWidget::event(event);
    // Polishing with a style sheet clears the opaque mark; set it again.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) applyGround();
    return done;
}

void GameStatus::paintEvent(QPaintEvent* event) {
    if (m_ground.isValid()) QPainter(this).fillRect(event->rect(), m_ground);
    QWidget::paintEvent(event);
}

QRect GameStatus::gestureArea() const {
    int h = m_labVerValue->height();
    return QRect(m_labVerValue->geometry().left(), height() - h, 150, h);
}

void GameStatus::mousePressEvent(QMouseEvent* event) {
    if (!gestureArea().contains(event->pos())) {
        QWidget::mousePressEvent(event);
        return;
    }
    qint64 now = m_clock();
    if (m_clickStart < 0 || now - m_clickStart >= kClickPeriodMs) {
        m_iLClickNum = 0;
        m_iRClickNum = 0;
        m_clickStart = now;
    }
    if (event->button() == Qt::LeftButton) {
        ++m_iLClickNum;
        LOG_TRACE("m_iLClickNum = %d", m_iLClickNum);
    } else if (event->button() == Qt::RightButton) {
        ++m_iRClickNum;
        LOG_TRACE("m_iRClickNum = %d", m_iRClickNum);
    }
    if (m_iLClickNum >= 3 && m_iRClickNum >= 3) {
        m_iLClickNum = 0;
        m_iRClickNum = 0;
        m_clickStart = -1;
        emit signShowTestWidget();
    }
}
