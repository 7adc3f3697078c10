#include "other/appstart.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <QApplication>
#include <QFile>
#include <QTextStream>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "devicefacts.h"
#include "displaymodes.h"
#include "namedmutex.h"
#include "process.h"
#include "winpath.h"

namespace {

const char kInstanceMutex[] = "SkyloomMutex";
const char kMainTitle[] = "Vellmar漫游";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadLink(const std::string& path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

// The parent id from /proc/<pid>/stat ("pid (comm) state ppid ..."); the
// command name may hold blanks and parentheses, so read after the last ")".
int ParentOf(const std::string& procDir) {
    std::string stat = ReadFile(procDir + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    int ppid = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
    return ppid;
}

bool IsAllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

// Reads a text property of a window as UTF-8 (_NET_WM_NAME, else WM_NAME).
std::string WindowTitle(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type == utf8 && format == 8) title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

Window FindTopLevel(Display* display, Window root, const std::string& title) {
    // With a window manager: its client list. Without one: the root's
    // children and, for reparenting managers without the list, theirs.
    Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(display, root, clientList, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        Window* windows = reinterpret_cast<Window*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) {
            if (WindowTitle(display, windows[i]) == title) found = windows[i];
        }
        XFree(data);
        if (found) return found;
    }
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        if (WindowTitle(display, children[i]) == title) {
            found = children[i];
            break;
        }
        Window* inner = nullptr;
        unsigned int m = 0;
        if (XQueryTree(display, children[i], &rootReturn, &parent, &inner, &m)) {
            for (unsigned int j = 0; j < m; ++j) {
                if (WindowTitle(display, inner[j]) == title) {
                    found = inner[j];
                    break;
                }
            }
            if (inner) XFree(inner);
        }
    }
    if (children) XFree(children);
    return found;
}

// Windows of other programs may vanish while they are looked at: such an
// error is expected and ignored (Xlib's default handler would end the
// process).
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

CrBool CrashCallback(void*) { return 1; }

int OpenProcessByName(const std::string& exeName) {
    const std::string procRoot = win::ProcFolder();
    const std::string wanted = win::JoinPath(win::ProgramFolder(), exeName);
    const std::string self = win::ProgramFile();
    const uid_t user = getuid();

    DIR* dir = opendir(procRoot.c_str());
    if (!dir) return 0;
    int result = 0;
    while (dirent* entry = readdir(dir)) {
        if (!IsAllDigits(entry->d_name)) continue;
        const std::string procDir = procRoot + "/" + entry->d_name;
        struct stat st;
        if (stat(procDir.c_str(), &st) != 0 || st.st_uid != user) continue;
        // argv[0]: the path the render process was started by.
        std::string cmdline = ReadFile(procDir + "/cmdline");
        std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
        if (argv0 != wanted) continue;
        // A render process whose parent is a running instance of this program
        // is that instance's, not a leftover.
        int ppid = ParentOf(procDir);
        if (ppid > 0 && !self.empty() && ReadLink(procRoot + "/" + std::to_string(ppid) + "/exe") == self) continue;
        result = atoi(entry->d_name);
        break;
    }
    closedir(dir);
    return result;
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
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    auto previous = XSetErrorHandler(IgnoreXErrors);
    Window root = DefaultRootWindow(display);
    Window window = FindTopLevel(display, root, title.toUtf8().toStdString());
    if (window) {
        XRaiseWindow(display, window);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // from a pager-like tool: honoured at once
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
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

bool UseSystemProxy(const std::string& value) { return QString::fromStdString(value).toInt() != 0; }

int LogLevelFromSetting(const std::string& value) { return atoi(value.c_str()); }
