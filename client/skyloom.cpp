#include "skyloom.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGamepadManager>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOption>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QtConcurrent/QtConcurrent>

#include "config/config.h"
#include "other/appicon.h"
#include "other/appinit.h"
#include "other/newstip.h"
#include "other/pagedialogs.h"
#include "other/systemtrayicon.h"
#include "powernotice.h"
#include "process.h"
#include "tracery.h"
#include "ui_skyloom.h"
#include "view/updatewidget/updatewidget.h"
#include "winpath.h"

namespace {

const int kWidth = 1280;
const int kHeight = 800;
const int kTitleHeight = 50;
const int kStatusHeight = 34;
const char kBarStyle[] = "background-color:  rgba(33, 33, 33, 0.9);";
const char kWebSite[] = "http://www.vellmar.com/";

}  // namespace

Skyloom::Skyloom(QString debugPort, QWidget* parent) : QMainWindow(parent), ui(new Ui::Skyloom) {
    m_strDebugPort = debugPort;
    ui->setupUi(this);
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint);
    init();
    initUI();
    initConnect();
    initTray();
    startCleanLogs();
}

Skyloom::~Skyloom() {
    LOG_TRACE("Skyloom::~Skyloom");
    AppInit::sleep(1000);
    delete m_pShortCut;
    m_pShortCut = nullptr;
    QCoreApplication::quit();
    delete ui;
}

void Skyloom::init() {
    m_pGameWeb = nullptr;
    m_pGameTitle = nullptr;
    m_pGameStatus = nullptr;
    m_pInspector = nullptr;
    m_pTrayIcon = nullptr;
    m_bQuit = false;
    // Qt's gamepad manager (it loads its back end and looks for gamepads)
    // serves only a game's start: it is made on this thread once the
    // portal's page has loaded (initConnect), off the way to the page.
}

void Skyloom::initUI() {
    setProperty("canMove", true);
    m_rectSaved = geometry();

    m_pGameWeb = new GameWeb();
    auto* mainLayout = new QVBoxLayout(ui->widgetMainFrame);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->addWidget(m_pGameWeb);

    setWindowIcon(AppIcon());
    // 1280x800, made smaller where the screen's available area is not
    // larger (a 1366x768 screen): the whole window, its status bar
    // included, stays on the screen. Centred in that area.
    const QRect area = currentScreenArea();
    const QSize size = FittedSize(area);
    resize(size);
    move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);

    ui->widgetInspector->setVisible(false);
    m_pInspector = new QWebEngineView(this);
    auto* inspectorLayout = new QVBoxLayout(ui->widgetInspector);
    inspectorLayout->setContentsMargins(1, 1, 1, 1);
    inspectorLayout->addWidget(m_pInspector);

    m_pGameTitle = new GameTitle(this);
    auto* titleLayout = new QVBoxLayout(ui->widgetTitle);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->addWidget(m_pGameTitle);

    setWindowTitle(tr("Vellmar漫游"));

    ui->widgetTitle->setStyleSheet(kBarStyle);
    ui->widgetTitle->setFixedHeight(kTitleHeight);
    setProperty("canMoveHeight", kTitleHeight);

    // The status bar; its ping host is a setting ([Network] ping_host), read
    // now that the portal view has selected the stored user's file, and again
    // whenever the user changes.
    m_pGameStatus = new GameStatus(this);
    m_pGameStatus->setPingHost(pingHostSetting());
    auto* statusLayout = new QVBoxLayout(ui->widgetStatus);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->addWidget(m_pGameStatus);
    ui->widgetStatus->setFixedHeight(kStatusHeight);
    ui->widgetStatus->setStyleSheet(kBarStyle);
    // The bar draws into a window of its own. Beside the web view, every
    // repaint in the main window's own window is composed with OpenGL over
    // the whole window (with software OpenGL, on every core), and the bar
    // repaints on its own while the client sits idle: each advertisement
    // turn. In its own window a repaint of the bar goes to the screen as it
    // is. The bar fills its ground itself with the colour its layers make
    // over the main window's (all rgb(33, 33, 33)): a see-through bar would
    // have the main window paint, and compose, the ground under it again.
    // Neither its ancestors nor its siblings get windows of their own.
    m_pGameStatus->setGround(QColor(33, 33, 33));
    m_pGameStatus->setAttribute(Qt::WA_DontCreateNativeAncestors);
    m_pGameStatus->setAttribute(Qt::WA_NativeWindow);
}

void Skyloom::initConnect() {
    connect(m_pGameWeb, SIGNAL(signActiveShow()), this, SLOT(slotsActiveShow()));
    connect(m_pGameWeb, SIGNAL(signAdminDeviceLogout()), this, SLOT(slotsAdminDeviceLogout()));
    connect(m_pGameWeb, SIGNAL(signSetGlobalShortCut(uint)), this, SLOT(slotsSetGlobalShortCut(uint)));
    connect(m_pGameTitle, SIGNAL(signBtnClicked(E_FeaturesType)), m_pGameWeb, SLOT(slotsBtnClicked(E_FeaturesType)));
    connect(m_pGameWeb, SIGNAL(signAdvertisingInfo(QStringList)), m_pGameStatus,
            SLOT(slotsAdertisingInfo(QStringList)));
    connect(m_pGameTitle, SIGNAL(signBtnClicked(E_FeaturesType)), this, SLOT(slotsBtnClicked(E_FeaturesType)));
    connect(this, SIGNAL(signWindowState(Qt::WindowStates)), m_pGameTitle,
            SLOT(slotsWindowState(Qt::WindowStates)));
    connect(m_pGameWeb, SIGNAL(signNotifyUpdate(T_UPDATE, QString)), this,
            SLOT(slotsNotifyUpdate(T_UPDATE, QString)));
    connect(m_pGameStatus, SIGNAL(signShowTestWidget()), this, SLOT(slotsShowTestWidget()));
    connect(m_pGameWeb, &GameWeb::signUserChanged, this, &Skyloom::slotsUserChanged, Qt::QueuedConnection);
    connect(m_pGameWeb, SIGNAL(signShowNewsTip(QString, bool)), this, SLOT(slotsShowNewsTip(QString, bool)));
    // The gamepad manager after the page's first load, whatever its outcome;
    // a game view made before that makes it itself (GameView::gamepadCount).
    auto gamepads = std::make_shared<QMetaObject::Connection>();
    *gamepads = connect(m_pGameWeb, &QWebEngineView::loadFinished, this, [gamepads] {
        QObject::disconnect(*gamepads);
        QGamepadManager::instance();
    });
    // A system suspend minimises the window.
    connect(power::SuspendNotice::instance(), &power::SuspendNotice::suspending, this, [this] {
        LOG_TRACE("system suspend: the main window is minimised");
        showMinimized();
    });
}

void Skyloom::slotsShowNewsTip(QString content, bool) {
    NewsTip::showTip(this, content, QColor(20, 142, 53, 255), 2, 4, 3000, 500);
}

QString Skyloom::pingHostSetting() {
    Config& config = Config::instance();
    const std::string common = config.getValue(false, "Network", "ping_host", "one.one.one.one");
    if (config.userFilePath().empty()) return QString::fromStdString(common);
    return QString::fromStdString(config.getValue(true, "Network", "ping_host", common));
}

void Skyloom::slotsUserChanged() {
    if (m_pGameStatus) m_pGameStatus->setPingHost(pingHostSetting());
}

void Skyloom::initTray() {
    m_pTrayIcon = new SystemTrayIcon(this);
    connect(m_pTrayIcon, SIGNAL(signQuit()), this, SLOT(slotsQuit()));
    connect(m_pTrayIcon, SIGNAL(signOpen()), this, SLOT(slotsOpen()));
}

void Skyloom::startCleanLogs() { QtConcurrent::run(&Skyloom::cleanLogs); }

void Skyloom::cleanLogs() {
    QString folder = QString::fromStdString(win::JoinPath(win::ProgramFolder(), "log")) + "/";
    cleanLogFolder(folder, QDateTime::currentDateTime());
}

int Skyloom::cleanLogFolder(const QString& folder, const QDateTime& now) {
    const int cutOff = now.addDays(-7).toString("yyyyMMdd").toInt();
    int deleted = 0;
    QDir dir(folder);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : files) {
        const QStringList parts = info.fileName().split("_");
        if (parts.size() != 4) continue;
        // Only a real date counts; a name that is no date is kept.
        const QString& day = parts.at(2);
        bool digits = day.size() == 8;
        for (QChar c : day) digits = digits && c >= '0' && c <= '9';
        if (!digits || !QDate::fromString(day, "yyyyMMdd").isValid()) continue;
        if (day.toInt() >= cutOff) continue;
        const QString path = info.absoluteFilePath();
        const bool removed = QFile::remove(path);
        if (removed) ++deleted;
        LOG_TRACE("clear log file: %s[%d]", path.toUtf8().constData(), removed ? 1 : 0);
    }
    return deleted;
}

QRect Skyloom::currentScreenArea() const {
    const QRect frame = frameGeometry();
    QScreen* best = QGuiApplication::primaryScreen();
    long long bestArea = -1;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect overlap = screen->geometry().intersected(frame);
        const long long area = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    return best ? best->availableGeometry() : QRect(0, 0, kWidth, kHeight);
}

void Skyloom::slotsBtnClicked(E_FeaturesType id) {
    switch (id) {
        case E_FEATURES_MIN:
            showMinimized();
            break;
        case E_FEATURES_MAX:
            // Filling the screen is a geometry; the window state stays normal.
            setProperty("canMove", false);
            m_rectSaved = geometry();
            setGeometry(currentScreenArea());
            emit signWindowState(Qt::WindowMaximized);
            break;
        case E_FEATURES_RESTORE:
            setProperty("canMove", true);
            setGeometry(m_rectSaved);
            emit signWindowState(Qt::WindowNoState);
            break;
        case E_FEATURES_CLOSE:
            close();
            break;
        case E_FEATURES_DOWN:
            openWebSite();
            break;
        default:
            break;  // back and refresh belong to the portal view
    }
}

void Skyloom::slotsActiveShow() {
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void Skyloom::slotsAdminDeviceLogout() { slotsActiveShow(); }

void Skyloom::slotsSetGlobalShortCut(uint key) { setGlobalShortCut(key); }

bool Skyloom::setGlobalShortCut(uint key) {
    if (key != 0) return true;
    if (m_pShortCut != nullptr) {
        m_pShortCut->unsetHotKey();
        disconnect(m_pShortCut, SIGNAL(activated()), this, SLOT(slotsShowHide()));
        delete m_pShortCut;
        m_pShortCut = nullptr;
    }
    const std::string text = Config::instance().getValue(true, "CLISetting", "key_1", "Alt+`");
    m_pShortCut = new GlobalShortCut();
    const bool ok = m_pShortCut->setHotKey(QString::fromUtf8(text.c_str()));
    connect(m_pShortCut, SIGNAL(activated()), this, SLOT(slotsShowHide()));
    LOG_TRACE("registerHotKey %d", ok ? 1 : 0);
    return true;
}

void Skyloom::slotsOpen() {
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
}

void Skyloom::slotsQuit() {
    m_bQuit = true;
    close();
}

void Skyloom::slotsQuitWithoutAsking() {
    m_bQuitUnasked = true;
    if (m_bQuitDeciding) {
        // The quit under way waits on its question in a nested event loop:
        // answer it, and that quit goes on (a second close would only hide
        // the window).
        if (m_pGameWeb != nullptr) m_pGameWeb->stopAsking();
        // A page's dialog opened over that question holds its loop: ended too.
        PageDialogs::RejectAll();
        return;
    }
    slotsQuit();
}

void Skyloom::slotsShowHide() {
    // The window's real state decides, whatever hid or showed it last (the
    // tray, a close to the tray, a start in the tray, the hot key itself).
    const bool show = showToggle();
    if (show) {
        if (isMinimized()) showNormal();
        QMainWindow::show();
        showActive();
    } else {
        hide();
    }
    emit signShowHide(show);
}

void Skyloom::showActive() {
    Qt::WindowStates state = Qt::WindowActive;
    if (windowState() & Qt::WindowMaximized) {
        state |= Qt::WindowMaximized;
    } else if (windowState() & Qt::WindowFullScreen) {
        state |= Qt::WindowFullScreen;
    }
    setWindowState(state);
    raise();
    activateWindow();
}

void Skyloom::slotsWebInspector(QString port, bool start) {
    Q_UNUSED(port);
    const QRect area = currentScreenArea();
    if (start) {
        m_pInspector->load(m_strDebugPort.isEmpty() ? QUrl("about:blank")
                                                     : QUrl(QString("http://127.0.0.1:%1").arg(m_strDebugPort)));
        ui->widgetInspector->setVisible(true);
    } else {
        m_pInspector->load(QUrl());
        ui->widgetInspector->setVisible(false);
    }
    const QSize size = FittedSize(area);
    resize(size);
    move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
}

QSize Skyloom::FittedSize(const QRect& area) {
    int width = kWidth;
    int height = kHeight;
    if (width >= area.width()) width = area.width() - 160;
    if (height >= area.height()) height = area.height() - 100;
    return QSize(width, height);
}

void Skyloom::slotsShowTestWidget() {
    m_pTestWidget.reset(new TestWidget(nullptr));
    connect(m_pTestWidget.get(), SIGNAL(signWebInspector(QString, bool)), this, SLOT(slotsWebInspector(QString, bool)));
    m_pTestWidget->show();
}

void Skyloom::openWebSite() { QDesktopServices::openUrl(QUrl(kWebSite)); }

void Skyloom::mouseDoubleClickEvent(QMouseEvent*) {}

void Skyloom::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void Skyloom::closeEvent(QCloseEvent* event) {
    if (!m_bQuit) {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            hide();
            event->ignore();
            return;
        }
        // Without a system tray a hidden window could never be brought back
        // (nor the program be quit): closing is the tray menu's quit.
        m_bQuit = true;
    }
    if (m_bQuitDeciding) return;
    // A page's question, prompt or file chooser waits in a loop of its own
    // inside the web engine's call: deleting the views now would delete
    // them under that call. The dialogs are rejected and the quit goes on
    // once every such call has returned.
    if (PageDialogs::AnyOpen()) {
        event->ignore();
        PageDialogs::WhenNoneOpen(this, [this] { close(); });
        return;
    }
    m_bQuitDeciding = true;
    // The portal view asks before quitting running games.
    if (m_pGameWeb != nullptr && !m_pGameWeb->closeClient(!m_bQuitUnasked)) {
        // The player chose to stay: the client is no longer quitting, and a
        // later close of the window hides it to the tray again.
        event->ignore();
        m_bQuitDeciding = false;
        m_bQuit = false;
        return;
    }
    AppInit::setStop(true);
    event->accept();
    deleteLater();
    LOG_TRACE("Skyloom::closeEvent");
}

void Skyloom::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    QMainWindow::showEvent(event);
}

void Skyloom::keyPressEvent(QKeyEvent* event) {
    // Alt+F4 neither closes nor hides the main window.
    if (event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier)) {
        qDebug() << "alt + f4";
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// Update notice and installer start

UpdateWidget* Skyloom::updateWidget() const { return m_pUpdateWidget.data(); }

int Skyloom::cleanSetupFolder(const QString& folder, int versionCode) {
    const QString digits = QString::number(versionCode).left(5);
    int deleted = 0;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : files) {
        if (info.fileName().contains(digits)) continue;
        const QString path = info.absoluteFilePath();
        const bool removed = QFile::remove(path);
        if (removed) ++deleted;
        LOG_TRACE("clear setup file: %s[%d]", path.toUtf8().constData(), removed ? 1 : 0);  // log text fixed by the design
    }
    return deleted;
}

void Skyloom::slotsNotifyUpdate(T_UPDATE stUpdate, QString filePath) {
    // A notice while the updater dialog runs folds into it: the dialog's
    // installer (or the part it is downloading, with its resume record)
    // lies in the setup folder and need not carry this notice's digits.
    // The folder is cleaned by the next notice that finds no dialog.
    if (m_pUpdateWidget.isNull()) {
        cleanSetupFolder(UpdateWidget::setupFolder(), stUpdate.version_code);
    } else {
        LOG_TRACE("update notice while the updater runs: the setup folder is left to it");
    }
    m_strInstallerPath = filePath;
    m_bForceUpdate = stUpdate.is_force_upgrade;
    if (!m_pUpdateWidget.isNull() || m_bQuit) return;
    // The file this dialog downloads and checks; a later notice may name
    // another one, which no dialog has checked.
    m_strOfferedPath = UpdateWidget::installerPath(stUpdate);
    m_pUpdateWidget = new UpdateWidget(this);
    m_pUpdateWidget->setUpdateInfo(stUpdate, true);
    connect(m_pUpdateWidget.data(), SIGNAL(signUpdate(bool)), this, SLOT(slotsUpdate(bool)), Qt::QueuedConnection);
    m_pUpdateWidget->setWindowModality(Qt::WindowModal);
    m_pUpdateWidget->show();
}

void Skyloom::slotsUpdate(bool bUpdate) {
    if (bUpdate) {
        // Only the installer the dialog verified, inside the setup folder,
        // is started: by its absolute path and without a shell.
        const QFileInfo installer(m_strOfferedPath);
        const QString folder = QFileInfo(UpdateWidget::setupFolder()).canonicalFilePath();
        const QString path = installer.canonicalFilePath();
        if (path.isEmpty() || folder.isEmpty() || QFileInfo(path).absolutePath() != folder || !installer.isFile()) {
            LOG_ERROR("installer refused: %s", m_strOfferedPath.toUtf8().constData());
        } else {
            // A downloaded file carries no execute permission; the owner gets it.
            QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
            int pid = 0;
            // Detached: the installer outlives this program and is reaped
            // when it ends.
            const bool started = win::StartDetachedProcess({QFile::encodeName(path).toStdString()}, &pid,
                                                           QFile::encodeName(folder).toStdString());
            LOG_TRACE("start filePath = %s", path.toUtf8().constData());  // log text fixed by the design
            if (!started) LOG_ERROR("installer did not start: %s", path.toUtf8().constData());
        }
    }
    if (m_bForceUpdate) slotsQuit();
}
