// client_gallery: every window a player can reach, opened on an X server of
// its own (Xvfb with one 1366 x 768 screen, the openbox window manager and
// a compositing manager, as a player's desktop has) against the local service, each taken from the screen as a PNG.
//
//   client_gallery --out FOLDER
//
// The views are the client's own widgets, reached the way the program
// reaches them: the main window signs in on the service's portal page, the
// page starts a cloud game on the service's game machine, the tool bar's
// buttons open its popups and dialogs, and so on. FOLDER receives one PNG per
// view, "views.json" (what was on the screen for each picture: windows,
// buttons, labels; read by the checks) and "index.html" (the pictures side by
// side with their names). Every Qt warning of the run goes into the record.
// A second pass (the same program with --small-screen, into the folder's
// "small-screen" folder, its views added to the record) takes the running
// game, its tool bar and a start page with a long failure text on a
// 1366 x 768 screen at 100 dots per inch, where Qt scales by 1.04 as on such
// a laptop; the record's rectangles are device pixels in both passes.
// Exit status: 0 when every view was opened, 1 when one was not, 2 on a bad
// command line or when the X server or the service could not start.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWindow>
#include <QtMath>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArcadeH5.h"
#include "BackendServer.h"
#include "CloudControls.h"
#include "CloudGame.h"
#include "CloudQueue.h"
#include "CloudSaves.h"
#include "FileServer.h"
#include "GalleryRecord.h"
#include "GameMachine.h"
#include "LockFolder.h"
#include "MessageServer.h"
#include "PortalSite.h"
#include "QtWait.h"
#include "ScreenPicture.h"
#include "SharedGstRegistry.h"
#include "TempDir.h"
#include "TestUpdateOffer.h"
#include "UsersAccount.h"
#include "config/config.h"
#include "dataprotection.h"
#include "other/appinit.h"
#include "other/appmessagebox.h"
#include "other/appstart.h"
#include "other/ciphersettings.h"
#include "other/dialogplacement.h"
#include "other/floatinglabel.h"
#include "other/gamemessage.h"
#include "other/httpclient.h"
#include "other/messagepopup.h"
#include "other/messagetask.h"
#include "other/newstip.h"
#include "other/systemtrayicon.h"
#include "other/testwidget.h"
#include "ping.h"
#include "registry.h"
#include "skyloom.h"
#include "view/gameframe/gameweb.h"
#include "view/gamesetting/floatsetting.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamesetting/gamesettingarchive.h"
#include "view/gamesetting/gamesettingarchiveitem.h"
#include "view/gamesetting/gamesettingarchivesale.h"
#include "view/gamesetting/gamesettingassistant.h"
#include "view/gamesetting/gamesettingdisplay.h"
#include "view/gamesetting/gamesettinghungup.h"
#include "view/gamesetting/gamesettingrename.h"
#include "view/gamesetting/gamesettingsets.h"
#include "view/gamesetting/gamesettingvip.h"
#include "view/gamesetting/gametoptip.h"
#include "view/gamewidget/gamearcade.h"
#include "view/gamewidget/gamebase/emulatorprocess.h"
#include "view/gamewidget/gamebase/gamefiles.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"
#include "view/gamewidget/gameh5.h"
#include "view/gamewidget/gameh5child.h"
#include "view/updatewidget/updatewidget.h"

// After Qt: it brings Xlib, whose macros clash with Qt's names.
#include "PrivateXServer.h"
#include "ProgramFolder.h"
#include "WindowManager.h"
// After gtest (through the header above), for the same reason.
#include "Compositor.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>


extern char** environ;

namespace {

using testsupport::PortalReady;
using testsupport::RunJs;

const char kKey[] = "0123456789abcdefghijklmnopqrstuv";
const char kIv[] = "ABCDEFGHIJ123456";
const char kMachine[] = "gallery-game-machine";
const char kScreen[] = "1366x768x24";

QString U(const char* s) { return QString::fromUtf8(s); }

template <typename F>
bool WaitFor(F done, int capMs = 30000) {
    return testsupport::WaitForQt(done, capMs);
}

// Qt's warnings of the run, in order.
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;

void RecordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) g_warnings << text;
    if (g_previousHandler) g_previousHandler(type, context, text);
}

// The window manager on the private X server: started once the server
// runs, ended with the program.
using testsupport::WindowManager;

// A port on 127.0.0.1 that takes connections into its backlog and never
// answers: a download from it stays at its start until the client gives up.
class SilentPort {
public:
    SilentPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0)
            return;
        socklen_t len = sizeof addr;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) m_port = ntohs(addr.sin_port);
    }
    ~SilentPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

QString Describe(const QWidget* w) {
    const QString name = w->objectName();
    return QString::fromLatin1(w->metaObject()->className()) + (name.isEmpty() ? QString() : "#" + name);
}

// Qt's scale of the screen (1 unless the pass runs at 100 dpi, where Qt
// scales by 1.04). Qt's coordinates are scaled ones; the X server's and the
// pictures' are device pixels.
qreal Scale() { return QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1; }

// A rectangle of Qt's coordinates in device pixels, and back.
QRect Device(const QRect& r) {
    const qreal f = Scale();
    return QRect(QPoint(qFloor(r.left() * f), qFloor(r.top() * f)),
                 QPoint(qCeil((r.right() + 1) * f) - 1, qCeil((r.bottom() + 1) * f) - 1));
}
QPoint Device(const QPoint& p) { return QPoint(qRound(p.x() * Scale()), qRound(p.y() * Scale())); }
QRect Logical(const QRect& r) {
    const qreal f = Scale();
    return QRect(QPoint(qFloor(r.left() / f), qFloor(r.top() / f)),
                 QPoint(qCeil((r.right() + 1) / f) - 1, qCeil((r.bottom() + 1) / f) - 1));
}

// A widget's area on the screen in device pixels, as Qt places it.
QRect GlobalRect(const QWidget* w, const QRect& local) {
    return Device(QRect(w->mapToGlobal(local.topLeft()), local.size()));
}

// Where the X server shows a top-level window: its own area (`inner`) and
// with the window manager's frame (`frame`). Qt's idea of a window's place
// can lag behind the window manager's placement; the player sees this one.
struct ScreenPlace {
    QRect inner;
    QRect frame;
};

ScreenPlace PlaceOnScreen(QWidget* w) {
    ScreenPlace place{w->geometry(), w->frameGeometry()};
    static Display* d = XOpenDisplay(nullptr);
    if (!d || !w->windowHandle()) return place;
    const ::Window id = static_cast<::Window>(w->winId());
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, id, &a)) return place;
    int x = 0, y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(d, id, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return place;
    place.inner = QRect(x, y, a.width, a.height);
    place.frame = place.inner;
    // _NET_FRAME_EXTENTS: left, right, top, bottom.
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, id, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 4 && format == 32) {
        const long* e = reinterpret_cast<const long*>(data);
        place.frame = place.inner.adjusted(-static_cast<int>(e[0]), -static_cast<int>(e[2]), static_cast<int>(e[1]),
                                           static_cast<int>(e[3]));
    }
    if (data) XFree(data);
    return place;
}

// A player's left click in the middle of `w` as the screen shows it, through
// the X server (XTest): the window manager and the client see a real click.
bool ClickOnScreen(QWidget* w) {
    static Display* d = XOpenDisplay(nullptr);
    if (!d || !w || !w->isVisible()) return false;
    QWidget* top = w->window();
    const QPoint shift = PlaceOnScreen(top).inner.topLeft() - Device(top->mapToGlobal(QPoint(0, 0)));
    const QPoint at = Device(w->mapToGlobal(w->rect().center())) + shift;
    XTestFakeMotionEvent(d, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    return true;
}

// A player's drag through the X server: a press at `from` (with Alt held,
// the window manager's move), motion by `by` in steps, the release. Returns
// once the X server has all of it. The window manager deals with the press
// and each step before the next: openbox starts its move from where the
// pointer is when it comes to the drag, and one that came to it late (a
// loaded machine) started it at the drag's end and moved nothing.
void DragOnScreen(const QPoint& from, const QPoint& by, bool alt) {
    static Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    const KeyCode altKey = XKeysymToKeycode(d, XK_Alt_L);
    XTestFakeMotionEvent(d, -1, from.x(), from.y(), CurrentTime);
    if (alt) XTestFakeKeyEvent(d, altKey, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    WindowManager::syncWithRunning();
    for (int i = 1; i <= 8; ++i) {
        const QPoint at = from + by * i / 8;
        XTestFakeMotionEvent(d, -1, at.x(), at.y(), CurrentTime);
        XSync(d, False);
        QTest::qWait(30);
        WindowManager::syncWithRunning();
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    if (alt) XTestFakeKeyEvent(d, altKey, False, CurrentTime);
    XSync(d, False);
}

// One window of a view: what it is, how it must be placed, whether its
// buttons and labels are checked (a window that only shows where the view
// opened is not).
struct Shown {
    Shown(QWidget* w, const QString& place = QString(), QWidget* ref = nullptr, bool check = true)
        : window(w), placement(place), reference(ref), checked(check) {}
    QPointer<QWidget> window;
    QString placement;  // "parent", "screen" or ""
    QPointer<QWidget> reference;
    bool checked = true;
};

class Gallery {
public:
    explicit Gallery(const QString& folder) : m_folder(folder) {}

    // Every view of this pass is named and titled with these added (a pass
    // on another screen).
    void setPass(const QString& nameSuffix, const QString& titleSuffix) {
        m_nameSuffix = nameSuffix;
        m_titleSuffix = titleSuffix;
    }
    // Adds the views (and warnings) of another pass's record, whose pictures
    // lie in `subfolder` of this gallery's folder.
    void addPass(const QString& subfolder, const gallery::GalleryRecord& pass) {
        for (gallery::ViewEntry view : pass.views) {
            view.file = subfolder + "/" + view.file;
            m_record.views << view;
        }
        for (const QString& w : pass.warnings) g_warnings << w;
    }

    // Takes the view's picture once each of its windows has painted and the
    // screen shows all that was drawn (ScreenPicture; a view that keeps
    // moving is taken as it is after 3 s), and notes what a player sees in
    // it. A view whose picture cannot be had so fails with why, without a
    // picture. `windows` are listed from bottom to top. `still`, when given,
    // says that nothing of the view is moving (a tip sliding in): the picture
    // is taken again until it holds before and after the picture, as a move
    // the screen shows no sign of on a loaded machine would leave the picture
    // and the widgets' places apart.
    void take(const QString& name, const QString& title, const QList<Shown>& windows,
              const QStringList& errors = QStringList(), const std::function<bool()>& still = nullptr) {
        gallery::ViewEntry view;
        view.name = name + m_nameSuffix;
        view.title = title + m_titleSuffix;
        view.file = view.name + ".png";
        view.errors = errors;
        QRect crop;
        QList<QWidget*> shown;
        // The windows are read where the window manager has put them: a
        // window that stays on the screen while it changes its size and
        // place (the cloud window turning into the game window) is not
        // exposed anew, and the X server has its old place until the window
        // manager has acted on the change.
        QCoreApplication::processEvents();
        if (!WindowManager::syncWithRunning()) view.errors << "the window manager did not answer";
        for (const auto& s : windows) {
            if (!s.window) {
                view.errors << "a window of the view is gone";
                continue;
            }
            shown << s.window.data();
            if (!s.window->isVisible()) view.errors << Describe(s.window) + " is not shown";
            if (!QTest::qWaitForWindowExposed(s.window.data(), 10000))
                view.errors << Describe(s.window) + " was not exposed";
            crop |= PlaceOnScreen(s.window).frame;
        }
        QScreen* screen = QGuiApplication::primaryScreen();
        crop &= Device(screen->geometry());
        if (crop.isEmpty()) crop = Device(screen->geometry());
        // The picture is asked for in Qt's coordinates and comes in device
        // pixels.
        const QRect asked = Logical(crop);
        view.origin = Device(asked.topLeft());
        QString unsettled;
        QImage picture;
        QElapsedTimer moving;
        moving.start();
        // The labels are read after the picture: one that a window comes to
        // show while the picture is taken (a game's tip coming in) would be
        // checked where the picture has none, so the picture is taken again.
        // Which labels show counts, not their texts: a countdown's text
        // never stops changing.
        for (;;) {
            if (still) WaitFor(still);
            const QList<QLabel*> labels = ShownLabels(windows);
            picture = m_pictures.take(shown, asked, &unsettled);
            if (picture.isNull() || ((!still || still()) && ShownLabels(windows) == labels)) break;
            if (moving.elapsed() > 30000) {
                view.errors << "the view kept moving";
                break;
            }
        }
        if (picture.isNull()) view.errors << "no picture: " + unsettled;

        for (int i = 0; i < windows.size(); ++i) {
            const Shown& s = windows[i];
            if (!s.window || !s.checked) continue;
            QWidget* w = s.window;
            gallery::WindowEntry entry;
            entry.name = Describe(w);
            const ScreenPlace place = PlaceOnScreen(w);
            entry.frame = place.frame;
            QScreen* on = w->screen() ? w->screen() : screen;
            entry.area = Device(on->availableGeometry());
            entry.placement = s.placement;
            entry.translucent = w->testAttribute(Qt::WA_TranslucentBackground);
            if (s.reference) entry.reference = PlaceOnScreen(s.reference->window()).frame;
            view.windows << entry;
            // Qt's coordinates of this window's widgets, moved to where the
            // window really is.
            const QPoint shift = place.inner.topLeft() - Device(w->mapToGlobal(QPoint(0, 0)));
            // The parts of this window that a later (higher) window covers
            // are not this window's to show.
            QList<QRect> above;
            for (int j = i + 1; j < windows.size(); ++j) {
                if (windows[j].window) above << PlaceOnScreen(windows[j].window).frame;
            }
            auto covered = [&above](const QRect& r) {
                for (const auto& a : above) {
                    if (a.intersects(r)) return true;
                }
                return false;
            };
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
                if (!qobject_cast<QPushButton*>(b) && !qobject_cast<QToolButton*>(b)) continue;
                if (b->window() != w || !b->isVisible()) continue;
                const QRect seen = GlobalRect(b, b->visibleRegion().boundingRect()).translated(shift);
                if (seen.width() < 4 || seen.height() < 4 || covered(seen)) continue;
                view.buttons << gallery::WidgetEntry{Describe(b), b->text(), seen};
            }
            for (QLabel* l : w->findChildren<QLabel*>()) {
                if (l->window() != w || !l->isVisible() || l->text().trimmed().isEmpty()) continue;
                if (!l->pixmap(Qt::ReturnByValue).isNull()) continue;
                const QRect seen =
                    GlobalRect(l, l->contentsRect() & l->visibleRegion().boundingRect()).translated(shift);
                if (seen.width() < 2 || seen.height() < 2 || covered(seen)) continue;
                view.labels << gallery::WidgetEntry{Describe(l), l->text(), seen};
            }
        }
        if (!picture.isNull() && !picture.save(m_folder + "/" + view.file, "PNG"))
            view.errors << "cannot write " + view.file;
        std::printf("view %-32s %s\n", qPrintable(view.name),
                    view.errors.isEmpty() ? "ok" : qPrintable(view.errors.join("; ")));
        std::fflush(stdout);
        m_record.views << view;
    }
    // The labels that the windows show, window by window.
    static QList<QLabel*> ShownLabels(const QList<Shown>& windows) {
        QList<QLabel*> labels;
        for (const auto& s : windows) {
            if (!s.window) continue;
            for (QLabel* l : s.window->findChildren<QLabel*>()) {
                if (l->window() == s.window && l->isVisible()) labels << l;
            }
        }
        return labels;
    }
    // A view that could not be opened: its name and why.
    void missed(const QString& name, const QString& title, const QString& why) {
        gallery::ViewEntry view;
        view.name = name + m_nameSuffix;
        view.title = title + m_titleSuffix;
        view.file = view.name + ".png";
        view.errors << why;
        std::printf("view %-32s %s\n", qPrintable(view.name), qPrintable(why));
        std::fflush(stdout);
        m_record.views << view;
    }

    bool finish() {
        m_record.warnings = g_warnings;
        bool ok = gallery::WriteRecord(m_folder + "/views.json", m_record);
        QFile page(m_folder + "/index.html");
        if (!page.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        QTextStream out(&page);
        out.setCodec("UTF-8");
        out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>tervane gallery</title>\n"
               "<style>body{background:#e8e8e8;font-family:sans-serif;margin:16px}"
               "figure{display:inline-block;vertical-align:top;margin:8px;padding:8px;background:#fff;"
               "border:1px solid #bbb}figcaption{font-weight:bold;margin-bottom:6px}"
               "img{max-width:683px;border:1px solid #888;display:block}.bad{color:#b00000;font-weight:normal}"
               "</style></head><body>\n<h1>tervane: every view</h1>\n";
        if (!g_warnings.isEmpty()) {
            out << "<p class=\"bad\">Qt warnings during the run:</p><ul>";
            for (const auto& w : g_warnings) out << "<li class=\"bad\">" << w.toHtmlEscaped() << "</li>";
            out << "</ul>\n";
        }
        for (const auto& v : m_record.views) {
            out << "<figure><figcaption>" << v.title.toHtmlEscaped() << " <small>(" << v.name << ")</small>";
            for (const auto& e : v.errors) out << "<div class=\"bad\">" << e.toHtmlEscaped() << "</div>";
            out << "</figcaption><a href=\"" << v.file << "\"><img src=\"" << v.file << "\" alt=\"" << v.name
                << "\"></a></figure>\n";
        }
        out << "</body></html>\n";
        out.flush();
        for (const auto& v : m_record.views) ok = ok && v.errors.isEmpty();
        return ok && page.error() == QFile::NoError;
    }

private:
    QString m_folder;
    QString m_nameSuffix;
    QString m_titleSuffix;
    // Constructed with the gallery, before any window is shown.
    testsupport::ScreenPicture m_pictures;
    gallery::GalleryRecord m_record;
};

// Runs `act` on the modal dialog of type T once it runs; `open` starts it.
// The poll runs inside the dialog's own event loop. Another modal dialog in
// its place is closed after 15 s (its class goes to `other`), so that `open`
// returns.
template <typename T>
bool OnModal(const std::function<void()>& open, const std::function<void(T*)>& act, QString* other = nullptr) {
    auto* poll = new QTimer;
    auto deadline = std::make_shared<QElapsedTimer>();
    auto seen = std::make_shared<bool>(false);
    auto stranger = std::make_shared<QString>();
    deadline->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act, deadline, seen, stranger] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dlg = qobject_cast<T*>(modal);
        if (!dlg && deadline->elapsed() < 15000) return;
        poll->stop();
        poll->deleteLater();
        *seen = dlg != nullptr;
        if (dlg) {
            act(dlg);
        } else if (auto* d = qobject_cast<QDialog*>(modal)) {
            *stranger = QString::fromLatin1(d->metaObject()->className());
            d->reject();
        }
    });
    QPointer<QTimer> running(poll);
    poll->start(20);
    open();
    WaitFor([seen, running] { return *seen || running.isNull(); }, 20000);
    if (other) *other = *stranger;
    return *seen;
}

void WriteSettings(const std::string& folder, const std::string& text) {
    QDir().mkpath(QString::fromStdString(folder));
    QFile f(QString::fromStdString(folder + "Vantconf.cfg"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.c_str());
    f.close();
    Config::instance().initConf(folder);
}

QByteArray WebChannelScript() {
    QFile f(":/qtwebchannel/qwebchannel.js");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

kqservice::CloudSaves::Save MakeSave(const std::string& version, const std::string& name, const std::string& date,
                                     bool used = false) {
    kqservice::CloudSaves::Save s;
    s.version = version;
    s.name = name;
    s.date = date;
    s.used = used;
    return s;
}

// The player's own group (in use; one automatic and two manual saves) and a
// bought one.
std::vector<kqservice::CloudSaves::Group> SaveGroups() {
    kqservice::CloudSaves::Group own;
    own.name = "我的存档";
    own.groupKey = own.version = "ga";
    own.type = 1;
    own.isDefault = own.used = true;
    own.autoList = {MakeSave("a1", "自动存档", "2026-12-14 20:15:03", true)};
    own.foreverList = {MakeSave("m1", "第三关之前", "2026-12-13 18:02:44"),
                       MakeSave("m2", "满级存档", "2026-12-12 09:30:12")};
    kqservice::CloudSaves::Group bought;
    bought.name = "已购存档";
    bought.groupKey = bought.version = "gb";
    bought.type = 0;
    bought.autoList = {MakeSave("b1", "通关存档", "2026-12-01 12:00:00")};
    return {own, bought};
}

// The whole run: the service, the client's windows, the pictures.
class Run {
public:
    Run(Gallery& gallery, const testsupport::TempDir& tmp) : g(gallery), tmp(tmp) {}

    bool startService() {
        testsupport::TestLockFolder();
        // The status bar's network check asks the stand-in ping program.
        win::SetPingProgram(testsupport::FromProgramFolder(KQ_STAND_IN_PING));
        win::Registry::SetFolder(tmp / "registry");
        win::DataProtection::SetFolder(tmp / "protect");
        app = tmp / "app";
        GameWeb::setProgramFolder(QString::fromStdString(app));
        GameFiles::setProgramFolder(QString::fromStdString(app));
        QDir().mkpath(QString::fromStdString(app + "/arcade"));
        QFile::copy(QString::fromStdString(testsupport::FromProgramFolder(KQ_STAND_IN_ARCADE)),
                    QString::fromStdString(app + "/arcade/arcade.exe"));
        CipherKeys keys = CipherSettings::current();
        keys.resultKey = kKey;
        keys.resultIv = kIv;
        if (!CipherSettings::set(keys)) return false;
        if (!backend.StartHttp()) return false;
        kqservice::PortalSite::InstallDefaults(backend);
        kqservice::PortalSite::InstallPortal(backend, WebChannelScript().toStdString());
        if (!ms.Start()) return false;
        machine.reset(new kqservice::GameMachine(kMachine));
        if (!machine->Start(ms.Url())) return false;
        options.resultKey = kKey;
        options.resultIv = kIv;
        options.messageServerUrl = ms.Url();
        options.machineKey = kMachine;
        options.backendUrl = backend.HttpUrl();
        game.reset(new kqservice::CloudGame(options));
        game->Install(backend);
        controls.Install(backend);
        account.Install(backend);
        saves.Install(backend);
        saves.SetGroups(SaveGroups());
        arcadeH5.reset(new kqservice::ArcadeH5(kKey, kIv));
        if (!files.Start()) return false;
        // H5: a working package and one whose download is refused.
        const std::string package = kqservice::ArcadeH5::TestGamePackage("puzzle", WebChannelScript().toStdString());
        kqservice::ServedFile packageFile;
        packageFile.content = std::make_shared<const std::string>(package);
        files.SetFile("/h5/puzzle.zip", packageFile);
        kqservice::ArcadeH5Game h5;
        h5.type = 3;
        h5.downLink = files.Url("/h5/puzzle.zip");
        h5.md5 = kqservice::ArcadeH5::Md5Hex(package);
        arcadeH5->SetGame("puzzle", h5);
        kqservice::ArcadeH5Game brokenH5 = h5;
        brokenH5.downLink = "file:///nowhere/puzzle.zip";
        arcadeH5->SetGame("puzzle-broken", brokenH5);
        // Arcade: a ROM whose download never answers (the window stays on
        // its progress page) and one whose link is refused.
        kqservice::ArcadeH5Game arcade;
        arcade.type = 2;
        arcade.downLink = silent.Url("/roms/kof97.zip");
        arcade.md5 = kqservice::ArcadeH5::Md5Hex("rom");
        arcadeH5->SetGame("kof97", arcade);
        kqservice::ArcadeH5Game brokenArcade = arcade;
        brokenArcade.downLink = "file:///nowhere/kof97.zip";
        arcadeH5->SetGame("kof97-broken", brokenArcade);

        const std::string portal = backend.HttpUrl() + "/portal/";
        WriteSettings(tmp / "conf/", "[Network]\nnet_url_type=1\npublic_url=" + portal + "\npublic_bs_url=" +
                                         backend.HttpUrl() + "\npublic_as_url=" + backend.HttpUrl() +
                                         "\npublic_update_url=" + backend.HttpUrl() + "\n[Other]\nlog_level=0\n");
        return true;
    }

    void stop() {
        delete window.data();
        for (int64_t pid : EmulatorProcess::running()) kill(static_cast<pid_t>(pid), SIGTERM);
        EmulatorProcess::endAll();
        files.Stop();
        if (machine) machine->Stop();
        ms.Stop();
        backend.Stop();
    }

    // --- the main window and what opens over it ---

    bool mainWindow() {
        window = new Skyloom(QString());
        window->show();
        GameWeb* portal = window->portalView();
        const bool ready = WaitFor([&] { return PortalReady(portal->page()); });
        if (!ready) {
            g.missed("main-window", U("主窗口（门户）"), "the portal page did not load");
            return false;
        }
        RunJs(portal->page(), "portal.signIn()");
        const bool signedIn = WaitFor([&] { return portal->hasCloudToken() && !portal->needCloudToken(); });
        g.take("main-window", U("主窗口（门户，已登录）"), {{window, "screen", nullptr}},
               signedIn ? QStringList() : QStringList{"the portal did not sign in"});
        return signedIn;
    }

    void trayMenu() {
        QMenu* menu = window->trayIcon() ? window->trayIcon()->menu() : nullptr;
        if (!menu) return g.missed("tray-menu", U("托盘菜单"), "no tray menu");
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        menu->popup(area.bottomRight() - QPoint(menu->sizeHint().width() + 8, menu->sizeHint().height() + 8));
        g.take("tray-menu", U("托盘菜单"), {{window, "", nullptr, false}, {menu, "", nullptr}});
        menu->hide();
    }

    void testPanel() {
        QMetaObject::invokeMethod(window.data(), "slotsShowTestWidget");
        TestWidget* panel = window->testPanel();
        if (!panel) return g.missed("test-panel", U("测试面板"), "the test panel did not open");
        g.take("test-panel", U("测试面板"), {{window, "", nullptr, false}, {panel, "", nullptr}});
        panel->close();
    }

    void messageBox() {
        QPointer<AppMessageBox> box = new AppMessageBox(nullptr);
        box->setMessage(U("确定退出客户端吗？"), 1, 0);
        CenterWidgetOn(box, window);
        box->show();
        g.take("message-box", U("消息框（询问）"), {{window, "", nullptr, false}, {box, "parent", window}});
        delete box.data();
        QPointer<AppMessageBox> countdown = new AppMessageBox(nullptr);
        countdown->setMessage(U("网络连接已断开，请检查网络后重试"), 0, 10);
        CenterWidgetOn(countdown, window);
        countdown->show();
        g.take("message-box-countdown", U("消息框（提示，倒计时）"),
               {{window, "", nullptr, false}, {countdown, "parent", window}});
        delete countdown.data();
    }

    void updater() {
        T_UPDATE offer = testsupport::TestUpdateOffer();
        offer.version_url = silent.Url("/setup/tervane-setup.exe");
        // The download waits long enough on its first step for the picture.
        UpdateWidget::setWaits(60000, 200, 20);
        QPointer<UpdateWidget> dialog = new UpdateWidget(window);
        dialog->setUpdateInfo(offer, true);
        dialog->show();
        g.take("updater-offer", U("升级对话框：新版本"), {{window, "", nullptr, false}, {dialog, "parent", window}});
        ClickOnScreen(dialog->updateButton());
        WaitFor([&] { return dialog->currentPage() != 0; }, 10000);
        g.take("updater-progress", U("升级对话框：下载中"), {{window, "", nullptr, false}, {dialog, "parent", window}});
        delete dialog.data();
        QPointer<UpdateWidget> current = new UpdateWidget(window);
        current->setUpdateInfo(T_UPDATE(), false);
        current->show();
        g.take("updater-current", U("升级对话框：已是最新版本"),
               {{window, "", nullptr, false}, {current, "parent", window}});
        delete current.data();
        UpdateWidget::setWaits(1000, 1000, 100);
    }

    void messagePopups() {
        MessageTask task;
        task.addMessage(U("您的会员将于3天后到期，请及时续费"));
        task.addMessage(U("系统将于今晚 02:00 维护，届时将无法开始游戏"));
        const bool shown = WaitFor([&] {
            for (const auto& e : task.entries()) {
                if (!e.popup || !e.popup->isShown()) return false;
            }
            return task.entries().size() == 2;
        });
        QList<Shown> windows;
        for (const auto& e : task.entries()) windows << Shown{e.popup.data(), "", nullptr};
        g.take("message-popups", U("消息弹窗（两条）"), windows,
               shown ? QStringList() : QStringList{"the popups did not finish showing"});
        for (const auto& e : task.entries()) {
            if (e.popup) e.popup->close();
        }
        WaitFor([&] { return task.count() == 0; }, 5000);
    }

    // --- a cloud game ---

    QString call(const QString& method, const QString& json) {
        GameWeb* view = window->portalView();
        const int before = RunJs(view->page(), "portal.calls.length").toInt();
        RunJs(view->page(), QString("portal.call('%1', %2)").arg(method, json));
        WaitFor([&] { return RunJs(view->page(), "portal.calls.length").toInt() > before; });
        return RunJs(view->page(), QString("portal.calls[%1].answer").arg(before)).toString();
    }

    bool cloudGame() {
        GameWeb* portal = window->portalView();
        machine->SetPicture(1280, 720, std::chrono::milliseconds(33));
        // The start stays on its page until its picture is taken, however
        // long that takes on a loaded machine: the game machine sends no
        // picture until then, and a start completes with its first picture.
        machine->SetStreaming(false);
        call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1,\"game_platform\":\"steam\"}'");
        if (!WaitFor([&] { return portal->gameCloud() && portal->gameCloud()->isVisible(); })) {
            g.missed("cloud-starting", U("云游戏窗口：启动中"), "the cloud window did not open");
            return false;
        }
        cloud = portal->gameCloud();
        g.take("cloud-starting", U("云游戏窗口：启动中"), {{cloud, "screen", nullptr}});
        machine->SetStreaming(true);
        if (!WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 60000)) {
            g.missed("cloud-running", U("云游戏窗口：游戏中"), "the game did not start");
            return false;
        }
        WaitFor([&] { return cloud && cloud->toolBar() && cloud->toolBar()->isVisible(); });
        WaitFor([&] { return cloud && cloud->child()->userInfoLoaded(); });
        // The game's own tips (the quality it starts with) slide in, and may
        // come while the picture is taken: taken mid-slide, a tip's text lies
        // outside what is drawn of it yet.
        g.take("cloud-running", U("云游戏窗口：游戏中，工具栏收起"),
               {{cloud, "screen", nullptr}, {cloud->toolBar(), "", nullptr}}, {},
               [&] { return !cloud || !TipSliding(cloud); });
        return true;
    }

    static bool TipSliding(QWidget* parent) {
        for (NewsTip* tip : parent->findChildren<NewsTip*>()) {
            if (tip->isVisible() && tip->animation() && tip->animation()->state() == QAbstractAnimation::Running)
                return true;
        }
        return false;
    }

    QAbstractButton* barButton(const char* name) const {
        return cloud->toolBar()->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    bool clickBar(const char* name) { return ClickOnScreen(barButton(name)); }

    void toolBar() {
        cloud->slotsExpireChanged(1);  // a member, as the account strip reports
        if (!clickBar("btnGSSet2") || !WaitFor([&] { return !cloud->toolBar()->folded(); }, 10000))
            return g.missed("cloud-toolbar-unfolded", U("工具栏展开"), "the tool bar did not unfold");
        GameTopTip* strip = cloud->topTip();
        WaitFor([&] { return strip && strip->isVisible(); }, 5000);
        g.take("cloud-toolbar-unfolded", U("工具栏展开与账户条"),
               {{cloud, "", nullptr, false}, {cloud->toolBar(), "", nullptr}, {strip, "", nullptr}});

        if (clickBar("btnGSDisplay") &&
            WaitFor([&] { return cloud->displayPopup() && cloud->displayPopup()->isVisible(); }, 10000)) {
            g.take("popup-quality", U("画质弹窗"),
                   {{cloud, "", nullptr, false},
                    {cloud->toolBar(), "", nullptr, false},
                    {cloud->displayPopup(), "", nullptr}});
        } else {
            g.missed("popup-quality", U("画质弹窗"), "the quality popup did not open");
        }
        if (clickBar("btnGSHungup") &&
            WaitFor([&] { return cloud->hungupPopup() && cloud->hungupPopup()->isVisible(); }, 10000)) {
            g.take("popup-hangup", U("挂机弹窗"),
                   {{cloud, "", nullptr, false},
                    {cloud->toolBar(), "", nullptr, false},
                    {cloud->hungupPopup(), "", nullptr}});
            clickBar("btnGSHungup");
            WaitFor([&] { return !cloud->hungupPopup()->isVisible(); }, 10000);
        } else {
            g.missed("popup-hangup", U("挂机弹窗"), "the hang-up popup did not open");
        }
    }

    // The running game's window moved by the player (Alt+drag from the
    // picture) as far as the screen leaves room: its unfolded bar, the
    // quality popup, the account strip and the network figures stay over
    // the picture. The window goes back to its place afterwards.
    void cloudMoved() {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = PlaceOnScreen(cloud).frame;
        auto room = [](int before, int after) {
            return std::min(120, std::max(before, after)) * (after > before ? 1 : -1);
        };
        QStringList errors;
        const QPoint by(room(frame.left() - area.left(), area.right() - frame.right()),
                        room(frame.top() - area.top(), area.bottom() - frame.bottom()));
        if (!cloud->toolBar()->folded() && clickBar("btnGSDisplay"))
            WaitFor([&] { return cloud->displayPopup() && cloud->displayPopup()->isVisible(); }, 10000);
        auto settled = [&] {
            // The window and what floats over it, as the screen shows them,
            // the same twice 200 ms apart.
            QList<QRect> last;
            return WaitFor(
                [&] {
                    QList<QRect> now;
                    for (QWidget* w : {static_cast<QWidget*>(cloud.data()), static_cast<QWidget*>(cloud->toolBar()),
                                       static_cast<QWidget*>(cloud->topTip())})
                        now << PlaceOnScreen(w).frame;
                    const bool same = now == last;
                    last = now;
                    QTest::qWait(200);
                    return same;
                },
                10000);
        };
        const QRect picture = GlobalRect(cloud->gameArea(), cloud->gameArea()->rect())
                                  .translated(PlaceOnScreen(cloud).inner.topLeft() - cloud->mapToGlobal(QPoint(0, 0)));
        // The move is the window manager's (Alt): the place is read once it
        // has dealt with the drag. On a loaded machine it may come to the
        // drag after two reads 200 ms apart, which then showed the window
        // where it was.
        DragOnScreen(picture.center() - QPoint(picture.width() / 4, 0), by, true);
        if (!WindowManager::syncWithRunning()) errors << "the window manager did not answer after the move";
        if (!settled()) errors << "the window did not settle after the move";
        if (PlaceOnScreen(cloud).frame.topLeft() != frame.topLeft() + by)
            errors << QString("the window went from (%1,%2) to (%3,%4) for a drag by (%5,%6)")
                          .arg(frame.left())
                          .arg(frame.top())
                          .arg(PlaceOnScreen(cloud).frame.left())
                          .arg(PlaceOnScreen(cloud).frame.top())
                          .arg(by.x())
                          .arg(by.y());
        // The main window behind it shows where the window was.
        QList<Shown> windows{{window, "", nullptr, false},
                             {cloud, "", nullptr, false},
                             {cloud->toolBar(), "", nullptr},
                             {cloud->topTip(), "", nullptr}};
        if (cloud->displayPopup() && cloud->displayPopup()->isVisible())
            windows << Shown{cloud->displayPopup(), "", nullptr};
        if (cloud->infoLabel() && cloud->infoLabel()->isVisible()) windows << Shown{cloud->infoLabel(), "", nullptr};
        g.take("cloud-moved", U("云游戏窗口：移动后（工具栏、画质弹窗与账户条随之移动）"), windows, errors);
        if (cloud->displayPopup() && cloud->displayPopup()->isVisible()) {
            clickBar("btnGSDisplay");
            WaitFor([&] { return !cloud->displayPopup()->isVisible(); }, 10000);
        }
        const QRect now = GlobalRect(cloud->gameArea(), cloud->gameArea()->rect())
                              .translated(PlaceOnScreen(cloud).inner.topLeft() - cloud->mapToGlobal(QPoint(0, 0)));
        DragOnScreen(now.center() - QPoint(now.width() / 4, 0), -by, true);
        WindowManager::syncWithRunning();
        settled();
    }

    void settingsDialog() {
        QString other;
        const bool ran = OnModal<GameSettingSets>(
            [this] { clickBar("btnGSSets"); },
            [this](GameSettingSets* d) {
                g.take("dialog-settings", U("设置对话框"), {{cloud, "", nullptr, false}, {d, "parent", cloud}});
                d->reject();
            },
            &other);
        if (!ran) g.missed("dialog-settings", U("设置对话框"), "the settings dialog did not open " + other);
    }

    void savesDialogs() {
        QString other;
        const bool ran = OnModal<GameSettingArchive>(
            [this] { clickBar("btnGSArchive"); },
            [this](GameSettingArchive* d) {
                WaitFor([&] { return !d->loading(); }, 20000);
                // Every group unfolded: the saves' rows show.
                // Unfolding a group rebuilds the list: one at a time, looking
                // the rows up again after each.
                for (int i = 0; i < 10; ++i) {
                    QPointer<QAbstractButton> unfold;
                    for (auto* item : d->findChildren<GameSettingArchiveItem*>()) {
                        auto* b = item->findChild<QAbstractButton*>(QStringLiteral("btnGSAIDown"));
                        if (!item->expanded() && b && b->isVisible()) {
                            unfold = b;
                            break;
                        }
                    }
                    if (!unfold) break;
                    unfold->click();
                    QCoreApplication::sendPostedEvents();
                    QCoreApplication::processEvents();
                }
                g.take("dialog-saves", U("云存档对话框（有存档）"),
                       {{cloud, "", nullptr, false}, {d, "parent", cloud}});
                auto* rename = new GameSettingRename(d);
                rename->show();
                g.take("dialog-rename", U("存档重命名对话框"),
                       {{cloud, "", nullptr, false}, {d, "", nullptr, false}, {rename, "parent", d}});
                delete rename;
                auto* sale = new GameSettingArchiveSale(d);
                sale->show();
                g.take("dialog-sale", U("存档出售对话框"),
                       {{cloud, "", nullptr, false}, {d, "", nullptr, false}, {sale, "parent", d}});
                delete sale;
                d->reject();
            },
            &other);
        if (!ran) g.missed("dialog-saves", U("云存档对话框"), "the cloud-save dialog did not open " + other);
    }

    void assistantDialog() {
        QString other;
        const bool ran = OnModal<GameSettingAssistant>(
            [this] { clickBar("btnGSAssistant"); },
            [this](GameSettingAssistant* d) {
                g.take("dialog-assistant", U("游戏账号助手"), {{cloud, "", nullptr, false}, {d, "parent", cloud}});
                d->reject();
            },
            &other);
        if (!ran) g.missed("dialog-assistant", U("游戏账号助手"), "the assistant did not open " + other);
    }

    // The repair button's question, as the player opens it: the in-game
    // dialogs show it with OK and cancel (a question) or OK alone (a
    // notice), never with all three buttons.
    void gameMessage() {
        QString other;
        const bool ran = OnModal<GameMessage>([this] { clickBar("btnGSRepair"); },
                                              [this](GameMessage* m) {
                                                  g.take("dialog-game-message", U("游戏消息对话框（修复）"),
                                                         {{cloud, "", nullptr, false}, {m, "parent", cloud}});
                                                  m->reject();
                                              },
                                              &other);
        if (!ran) g.missed("dialog-game-message", U("游戏消息对话框"), "the repair question did not open " + other);
    }

    void membership() {
        QPointer<GameSettingVip> vip = new GameSettingVip(cloud);
        vip->show();
        g.take("dialog-membership", U("会员对话框"), {{cloud, "", nullptr, false}, {vip, "parent", cloud}});
        delete vip.data();
    }

    void floatingSettings() {
        T_FloatSettingParam p;
        p.show_network_info = true;
        QPointer<FloatSetting> panel = new FloatSetting(p, 0, true, cloud);
        panel->show();
        g.take("panel-float-settings", U("悬浮设置面板"), {{cloud, "", nullptr, false}, {panel, "", nullptr}});
        delete panel.data();
    }

    void newsTip() {
        // As the game window shows its tips (a quality switch's, here), but
        // for long enough to be taken.
        NewsTip::showTip(cloud, U("已为您切换 超清 画质"), QColor(20, 142, 53, 255), 2, 4, 20000, 500);
        NewsTip* tip = nullptr;
        WaitFor(
            [&] {
                const auto tips = cloud->findChildren<NewsTip*>();
                tip = tips.isEmpty() ? nullptr : tips.last();
                return tip && tip->isVisible();
            },
            5000);
        if (!tip) return g.missed("news-tip", U("新闻提示"), "the tip did not show");
        g.take("news-tip", U("新闻提示（游戏窗口上）"), {{cloud, "", nullptr}});
    }

    void closeCloud() {
        if (!cloud) return;
        GameWeb::setQuestionHook([](const QString&) { return 0x4000; });
        cloud->close();
        WaitFor([&] { return cloud.isNull(); }, 40000);
        GameWeb::setQuestionHook(nullptr);
    }

    // A start the back end refuses with a message of 4,000 characters: the
    // start page shows it wrapped and cut, within the screen.
    void cloudFailure() {
        GameWeb* portal = window->portalView();
        game->SetFailure(500, std::string("服务器繁忙，") + std::string(4000, 'x'));
        call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'");
        QPointer<GameCloud> view;
        const bool failed = WaitFor([&] {
            view = portal->gameCloud();
            return view && view->isVisible() && view->processInfo()->text().contains("500");
        });
        game->SetFailure(0, std::string());
        if (failed) {
            g.take("cloud-failed-long", U("云游戏窗口：启动失败（很长的消息）"), {{view, "screen", nullptr}});
        } else {
            g.missed("cloud-failed-long", U("云游戏窗口：启动失败（很长的消息）"), "the failure did not show");
        }
        if (view) view->close();
        WaitFor([&] { return portal->gameCloud() == nullptr; }, 20000);
    }

    // A play request that is queued: the portal shows the queue; the next
    // poll ends it and the cloud window's countdown asks to start.
    void queueAndCountdown() {
        GameWeb* portal = window->portalView();
        queue.reset(new kqservice::CloudQueue(options));
        queue->Install(backend);
        // One position reported, then the queue ends on the next poll.
        queue->SetPositions({2});
        game->SetQueueRounds(1);
        const QString queueInfos = "portal.messages.filter(function (m) { return m.signal === 'QueueInfo'; }).length";
        const int before = RunJs(portal->page(), queueInfos).toInt();
        call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'");
        const bool queued = WaitFor([&] { return RunJs(portal->page(), queueInfos).toInt() > before; });
        if (queued) {
            g.take("queue", U("排队中（门户显示排队信息）"), {{window, "", nullptr}});
        } else {
            g.missed("queue", U("排队中"), "the portal heard of no queue");
        }
        QPointer<GameCloud> view;
        const bool down = WaitFor(
            [&] {
                view = portal->gameCloud();
                return view && view->countdownActive() && view->isVisible();
            },
            60000);
        if (!down) return g.missed("cloud-countdown", U("云游戏窗口：开始游戏倒计时"), "the countdown did not open");
        g.take("cloud-countdown", U("云游戏窗口：排队结束，开始游戏倒计时"), {{view, "screen", nullptr}});
        ClickOnScreen(view->cancelButton());
        WaitFor([&] { return portal->gameCloud() == nullptr; }, 20000);
    }

    // --- arcade and H5 ---

    template <typename View>
    void fileGame(const char* key, int type, const QString& name, const QString& title, View* (GameWeb::*get)() const,
                  const std::function<bool(View*)>& ready) {
        GameWeb* portal = window->portalView();
        call("PlayGame", QString("'{\"game_key\":\"%1\",\"type\":%2}'").arg(key).arg(type));
        QPointer<View> view;
        const bool shown = WaitFor([&] {
            view = (portal->*get)();
            return view && view->isVisible() && ready(view);
        });
        if (!shown) return g.missed(name, title, "the window did not reach the state");
        g.take(name, title, {{view, "screen", nullptr}});
        view->close();
        WaitFor([&] { return (portal->*get)() == nullptr; }, 20000);
    }

    void arcadeAndH5() {
        // From here on the back end's play requests start arcade and H5 games.
        arcadeH5->Install(backend);
        HttpClient::setTimeouts(10000, 600000);
        HttpClient::setDeadlineMs(600000);
        fileGame<GameArcade>("kof97", 2, "arcade-starting", U("街机窗口：下载中"), &GameWeb::gameArcade,
                             [](GameArcade* v) { return v->isVisible(); });
        fileGame<GameArcade>("kof97-broken", 2, "arcade-failed", U("街机窗口：启动失败"), &GameWeb::gameArcade,
                             [](GameArcade* v) {
                                 return !v->findChildren<QLabel*>().isEmpty() && [v] {
                                     for (QLabel* l : v->findChildren<QLabel*>()) {
                                         if (l->isVisible() && l->text().contains("163003")) return true;
                                     }
                                     return false;
                                 }();
                             });
        fileGame<GameH5>("puzzle", 3, "h5-running", U("H5 窗口：游戏中"), &GameWeb::gameH5,
                         [](GameH5* v) {
                             if (v->width() <= 400 || !v->child() ||
                                 !RunJs(v->child()->page(), "window.game !== undefined && window.game.ready").toBool())
                                 return false;
                             // The page is drawn: its blue shows on the screen.
                             const QPoint centre = v->child()->mapToGlobal(v->child()->rect().center());
                             const QImage dot = QGuiApplication::primaryScreen()
                                                    ->grabWindow(0, centre.x(), centre.y(), 1, 1)
                                                    .toImage();
                             return !dot.isNull() && dot.pixelColor(0, 0) == QColor(0x20, 0x40, 0x80);
                         });
        fileGame<GameH5>("puzzle-broken", 3, "h5-failed", U("H5 窗口：启动失败"), &GameWeb::gameH5, [](GameH5* v) {
            for (QLabel* l : v->findChildren<QLabel*>()) {
                if (l->isVisible() && l->text().contains("180003")) return true;
            }
            return false;
        });
    }

    Gallery& g;
    const testsupport::TempDir& tmp;
    std::string app;
    kqservice::BackendServer backend;
    kqservice::MessageServer ms;
    std::unique_ptr<kqservice::GameMachine> machine;
    kqservice::CloudGameOptions options;
    std::unique_ptr<kqservice::CloudGame> game;
    std::unique_ptr<kqservice::CloudQueue> queue;
    kqservice::CloudControls controls;
    kqservice::UsersAccount account;
    kqservice::CloudSaves saves;
    std::unique_ptr<kqservice::ArcadeH5> arcadeH5;
    kqservice::FileServer files;
    SilentPort silent;
    QPointer<Skyloom> window;
    QPointer<GameCloud> cloud;
};

}  // namespace

// The pass on a laptop's screen at 100 dots per inch: the same program run
// again with --small-screen into `subfolder` of the folder, its views added
// to the record. False (with why) when it could not run.
bool SmallScreenPass(const QString& program, Gallery& gallery, const QString& folder, const QString& subfolder,
                     QString* why) {
    const std::string out = (folder + "/" + subfolder).toStdString();
    std::vector<std::string> args = {program.toStdString(), "--out", out, "--small-screen"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        *why = "the small-screen pass did not start";
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 2) {
        *why = "the small-screen pass did not run to its end";
        return false;
    }
    gallery::GalleryRecord pass;
    QString error;
    if (!gallery::ReadRecord(QString::fromStdString(out) + "/views.json", &pass, &error)) {
        *why = "the small-screen pass left no record: " + error;
        return false;
    }
    gallery.addPass(subfolder, pass);
    return true;
}

int main(int argc, char** argv) {
    QString folder;
    // The second pass: a 1366 x 768 screen at 100 dots per inch, where Qt
    // scales the program by 1.04 as it does on such a laptop.
    bool smallScreen = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--out" && i + 1 < argc) folder = QString::fromLocal8Bit(argv[++i]);
        if (std::string(argv[i]) == "--small-screen") smallScreen = true;
    }
    if (folder.isEmpty()) {
        std::fprintf(stderr, "usage: client_gallery --out FOLDER\n");
        return 2;
    }
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "client_gallery: cannot make %s\n", qPrintable(folder));
        return 2;
    }
    // Everything the client keeps goes into a folder of the run's own.
    testsupport::TempDir tmp;
    testsupport::TempDir configHome;
    testsupport::TempDir dataHome;
    testsupport::TempDir cacheHome;
    testsupport::TempDir runtimeDir;
    chmod(runtimeDir.path().c_str(), 0700);
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtimeDir.path()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(configHome.path()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome.path()));
    testsupport::KeepSharedGstRegistry();
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cacheHome.path()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--single-process");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    if (qgetenv("KQ_RTC_ICE_ADDRESSES").isEmpty()) qputenv("KQ_RTC_ICE_ADDRESSES", "127.0.0.1");

    // A screen of a laptop's size, and a window manager that frames and
    // places windows as a desktop does.
    testsupport::PrivateXServer server(kScreen, smallScreen ? 100 : 0);
    qputenv("DISPLAY", "");
    server.SetUp();
    if (qgetenv("DISPLAY").isEmpty()) {
        std::fprintf(stderr, "client_gallery: Xvfb did not start\n");
        return 2;
    }
    WindowManager wm;
    if (!wm.start()) {
        std::fprintf(stderr, "client_gallery: openbox did not start\n");
        return 2;
    }
    // The transparent parts of the frameless windows (rounded corners,
    // outer margins) show what lies below them only where a compositing
    // manager runs; the X server alone draws them black.
    testsupport::Compositor compositor;
    if (!compositor.start()) {
        std::fprintf(stderr, "client_gallery: the compositing manager (xcompmgr) did not start\n");
        return 2;
    }

    g_previousHandler = qInstallMessageHandler(&RecordMessage);
    if (smallScreen) {
        // Scaled by the screen's resolution, as the program is (main.cpp).
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    }
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The program's own style sheets and application filter, as it starts.
    LoadStyleSheets(":/qss/Static/qss/qss.qss", ":/qss/Static/qss/");
    AppInit::instance()->install();
    DialogPlacement::install();

    Gallery gallery(folder);
    if (smallScreen) gallery.setPass("-1366x768-100dpi", U("（1366 x 768，100 dpi）"));
    Run run(gallery, tmp);
    if (!run.startService()) {
        std::fprintf(stderr, "client_gallery: the local service did not start\n");
        return 2;
    }
    if (smallScreen) {
        // The running game and its tool bar as a laptop shows them.
        if (run.mainWindow() && run.cloudGame()) {
            run.toolBar();
            run.closeCloud();
        }
        run.cloudFailure();
        run.stop();
        return gallery.finish() ? 0 : 1;
    }
    if (run.mainWindow()) {
        run.trayMenu();
        run.testPanel();
        run.messageBox();
        run.updater();
        run.messagePopups();
        if (run.cloudGame()) {
            run.toolBar();
            run.cloudMoved();
            run.settingsDialog();
            run.savesDialogs();
            run.assistantDialog();
            run.gameMessage();
            run.membership();
            run.floatingSettings();
            run.newsTip();
            run.closeCloud();
        }
        run.cloudFailure();
        run.queueAndCountdown();
        run.arcadeAndH5();
    }
    run.stop();
    QString why;
    if (!SmallScreenPass(QCoreApplication::applicationFilePath(), gallery, folder, "small-screen", &why))
        gallery.missed("small-screen", U("1366 x 768，100 dpi"), why);
    const bool ok = gallery.finish();
    std::printf("gallery: %s/index.html%s\n", qPrintable(folder), ok ? "" : " (some views could not be opened)");
    return ok ? 0 : 1;
}
