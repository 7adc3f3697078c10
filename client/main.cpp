// tervane: the cloud-gaming client.
#include <QApplication>
#include <QDir>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>

#include <cstdio>

#include "config/config.h"
#include "crashrpt.h"
#include "other/appicon.h"
#include "other/appinit.h"
#include "other/appmessagebox.h"
#include "other/appstart.h"
#include "other/appversion.h"
#include "other/ciphersettings.h"
#include "other/dialogplacement.h"
#include "other/httpclient.h"
#include "other/singleapplication.h"
#include "skyloom.h"
#include "processend.h"
#include "stopsignal.h"
#include "tracery.h"
#include "view/gamewidget/gamebase/gamedownload.h"
#include "winpath.h"

namespace {

const char kRenderProcess[] = "tervaneweb.exe";
const char kDashes[] = "------------------------------------------------------------";

void LogBanner(const char* text) {
    LOG_TRACE("%s", kDashes);
    LOG_TRACE("%s", "");
    LOG_TRACE("%s", text);
    LOG_TRACE("%s", "");
    LOG_TRACE("%s", kDashes);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Without a display the application object would abort the process.
    const std::string noDisplay = MissingDisplayMessage(argc, argv);
    if (!noDisplay.empty()) {
        fprintf(stderr, "%s\n", noDisplay.c_str());
        return 1;
    }

    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    SingleApplication app(argc, argv);

    const std::string programFolder = win::ProgramFolder();
    const std::string confFolder = win::JoinPath(programFolder, "conf") + "/";
    const std::string logFolder = win::JoinPath(programFolder, "log") + "/";

    // Crash reports go to the program's own log folder, whatever the current
    // folder is.
    const std::string versionCode = GetVersionCode();
    CrInstallInfoA info{};
    info.size = sizeof(info);
    info.appName = "client";
    info.appVersion = versionCode.c_str();
    info.crashCallback = CrashCallback;
    info.flags = CRASHRPT_ALL_HANDLERS | CRASHRPT_STORE_ONLY;
    info.reportFolder = logFolder.c_str();
    char crashError[256] = {0};
    const int crashCode = crInstallA(&info);
    if (crashCode != 0) crGetLastErrorMsgA(crashError, sizeof(crashError));

    if (app.isRunning()) return 0;
    // Only another instance ends the start; a socket or mutex that cannot be
    // had is logged below and the program runs on.
    std::string mutexError;
    if (CheckInstanceMutex(&mutexError)) return 0;
    if (!IsWindowsVersionSupported()) {
        AppMessageBox* box = new AppMessageBox(nullptr);
        box->setMessage("前程序只支持win7-x64及以上系统，无法继续执行！", 0);
        box->exec();
        delete box;
        return 0;
    }

    QApplication::setQuitOnLastWindowClosed(false);
    QThreadPool::globalInstance()->setMaxThreadCount(20);
    // The program's icon is decoded on the pool while the start goes on;
    // the main window takes it ready.
    PreloadAppIcon();

    Config::instance().initConf(confFolder);
    QNetworkProxyFactory::setUseSystemConfiguration(
        UseSystemProxy(Config::instance().getValue(false, "Other", "proxy", "0")));

    const int logLevel = LogLevelFromSetting(Config::instance().getValue(false, "Other", "log_level", "4"));
    SetLogPath_(logFolder.c_str(), logLevel);
    LogBanner(">>>>>>>>>>>>>>>>>>>>>> 启动程序 <<<<<<<<<<<<<<<<<<<<<<<<<");
    LOG_TRACE("code = %d crInstallA return msg: %s", crashCode, crashError);
    if (!app.startError().isEmpty()) LOG_ERROR("%s", app.startError().toUtf8().constData());
    if (!mutexError.empty()) LOG_ERROR("%s", mutexError.c_str());

    // The cipher keys and the back end's HTTP settings: [Security] and
    // [Network] of the common file, the installation's values where absent.
    CipherSettings::loadFromConfig();
    HttpClient::loadSettingsFromConfig();
    GameDownload::loadSettingsFromConfig();
    LOG_TRACE("http client: ca_location [%s], connect %d ms, receive %d ms", HttpClient::caLocation().c_str(),
              HttpClient::connectTimeoutMs(), HttpClient::receiveTimeoutMs());

    // A render process left behind by an earlier run of this program.
    if (int leftover = OpenProcessByName(kRenderProcess)) TerminateOpenedProcess(leftover);

    const std::string renderProcess = win::JoinPath(programFolder, kRenderProcess);
    qputenv("QTWEBENGINEPROCESS_PATH", QByteArray::fromStdString(renderProcess));
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", WebEngineFlags());

    LoadStyleSheets(":/qss/Static/qss/qss.qss", ":/qss/Static/qss/");

    const QString debugPort =
        QString::fromStdString(Config::instance().getValue(false, "Other", "debug_port", ""));
    if (!debugPort.isEmpty()) qputenv("QTWEBENGINE_REMOTE_DEBUGGING", debugPort.toLocal8Bit());

    AppInit::instance()->install();
    DialogPlacement::install();

    Skyloom* window = new Skyloom(debugPort);
    app.activationWindow = window;
    if (StartInTray(QCoreApplication::arguments())) {
        window->hide();
    } else {
        window->show();
    }

    // Ctrl+C in the terminal or SIGTERM from a script takes the tray's quit
    // path, so the portal view stops its workers and releases the session;
    // nobody is at the window to answer a question, so every game is ended
    // (and its stop requests sent) without one.
    QPointer<Skyloom> quitTarget(window);
    const int stopFd = win::InstallStopSignals();
    if (stopFd >= 0) {
        QSocketNotifier* stopNotifier = new QSocketNotifier(stopFd, QSocketNotifier::Read, &app);
        QObject::connect(stopNotifier, &QSocketNotifier::activated, &app, [quitTarget] {
            const int sig = win::ReadStopSignal();
            if (sig == 0) return;
            LOG_TRACE("stop signal %d: quitting", sig);
            if (quitTarget) {
                QMetaObject::invokeMethod(quitTarget.data(), "slotsQuitWithoutAsking", Qt::QueuedConnection);
            } else {
                QCoreApplication::quit();
            }
        });
    }

    // From here until the event loop returns, a library that ends the
    // process (the window system's connection lost) ends it at once, from
    // one thread, instead of tearing objects down under the running threads.
    win::EndAtOnceOnLibraryExit(true);
    const int result = app.exec();
    win::EndAtOnceOnLibraryExit(false);
    LogBanner(">>>>>>>>>>>>>>>>>>>>>> 退出程序 <<<<<<<<<<<<<<<<<<<<<<<<<");
    return result;
}
