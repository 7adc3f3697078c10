#include "other/appstart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QTextStream>

#include "devicefacts.h"
#include "displaymodes.h"
#include "namedmutex.h"
#include "process.h"
#include "topwindow.h"
#include "winpath.h"

namespace {

const char kInstanceMutex[] = "SkyloomMutex";
const char kMainTitle[] = "Vellmar漫游";

}  // namespace

CrBool CrashCallback(void*) { return 1; }

int OpenProcessByName(const std::string& exeName) {
    const std::string wanted = win::JoinPath(win::ProgramFolder(), exeName);
    const std::string self = win::ProgramFile();
    const uid_t user = getuid();

    std::vector<win::ProcessEntry> processes;
    if (!win::ListProcesses(&processes)) return 0;
    for (const win::ProcessEntry& p : processes) {
        if (p.uid != user) continue;
        // argv[0]: the path the render process was started by.
        if (p.argv0 != wanted) continue;
        // A render process whose parent is a running instance of this program
        // is that instance's, not a leftover.
        if (p.parentPid > 0 && !self.empty() && win::ProcessExePath(p.parentPid) == self) continue;
        return p.pid;
    }
    return 0;
}

bool TerminateOpenedProcess(int process) { return process > 0 && win::TerminateProcess(process); }

bool CheckInstanceMutex(std::string* error) {
    // Held for the rest of the process, so the name stays taken while this
    // instance runs.
    static win::NamedMutex* mutex = new win::NamedMutex(kInstanceMutex);
    if (mutex->Held()) return false;
    if (mutex->TryLock()) return false;
    if (!mutex->HeldElsewhere()) {
        // Free again (its holder just ended), or not to be had at all.
        if (mutex->TryLock()) return false;
        if (error) {
            *error = std::string("instance mutex ") + kInstanceMutex + " not taken (" +
                     (mutex->Path().empty() ? std::string("no private runtime folder") : mutex->Path()) +
                     "): " + strerror(errno);
        }
        return false;
    }
    BringWindowToFront(QString::fromUtf8(kMainTitle));
    return true;
}

bool BringWindowToFront(const QString& title) {
    std::uintptr_t window = win::FindTopLevelWindow(title.toUtf8().toStdString());
    if (window) win::ActivateWindow(window);
    return window != 0;
}

QString ReadStyleSheets(const QString& indexPath, const QString& folder) {
    QString qss;
    QFile index(indexPath);
    if (!index.open(QIODevice::ReadOnly | QIODevice::Text)) return qss;
    QTextStream in(&index);
    while (!in.atEnd()) {
        QString line = in.readLine();
        QFile file(QString(folder + line).simplified());
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray bytes = file.readAll();
            qss += QString::fromLatin1(bytes.constData());
            file.close();
        }
    }
    index.close();
    return qss;
}

void LoadStyleSheets(const QString& indexPath, const QString& folder) {
    qApp->setStyleSheet(ReadStyleSheets(indexPath, folder));
}

bool IsWindowsVersionSupported() {
    win::OsVersionInfo v = win::OsVersion();
    if (!v.ok) return true;  // an unknown version is not refused
    return v.major > 6 || (v.major == 6 && v.minor >= 1);
}

std::string MissingDisplayMessage(int argc, char** argv) {
    // The platform plug-in Qt will load: the "-platform" argument, else
    // QT_QPA_PLATFORM, else the X one (this build's default); options after
    // ":" and fallbacks after ";" do not change the first choice.
    std::string platform;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "-platform") == 0 || strcmp(argv[i], "--platform") == 0) platform = argv[i + 1];
    }
    if (platform.empty()) {
        const char* env = getenv("QT_QPA_PLATFORM");
        if (env) platform = env;
    }
    platform = platform.substr(0, platform.find_first_of(":;"));
    if (!platform.empty() && platform != "xcb") return std::string();
    std::string why;
    if (win::XDisplayReachable(&why)) return std::string();
    return "tervane needs an X display to show its windows, and there is none: " + why +
           ". Start it in a graphical desktop session (or set DISPLAY to a running X server).";
}

bool StartInTray(const QStringList& arguments) { return arguments.size() >= 2 && arguments.at(1) == "MIN"; }

const char* WebEngineFlags() {
    // "--single-process": switch fixed by the design
    return "--single-process --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
}

bool UseSystemProxy(const std::string& value) { return QString::fromStdString(value).toInt() != 0; }

int LogLevelFromSetting(const std::string& value) { return atoi(value.c_str()); }
