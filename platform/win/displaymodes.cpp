#include "displaymodes.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "childwindow.h"
#include "tracery.h"
#include "xerrortrap.h"

namespace win {

namespace {

// The few Xlib and XRandR entry points the X server source calls, loaded at
// run time.
struct XApi {
    bool ok = false;
    Display* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(Display*) = nullptr;
    Window (*defaultRootWindow)(Display*) = nullptr;
    int (*defaultScreen)(Display*) = nullptr;
    int (*displayWidth)(Display*, int) = nullptr;
    int (*displayHeight)(Display*, int) = nullptr;
    int (*defaultDepth)(Display*, int) = nullptr;
    Bool (*translateCoordinates)(Display*, Window, Window, int, int, int*, int*, Window*) = nullptr;
    Bool (*rrQueryExtension)(Display*, int*, int*) = nullptr;
    XRRScreenResources* (*rrGetScreenResourcesCurrent)(Display*, Window) = nullptr;
    void (*rrFreeScreenResources)(XRRScreenResources*) = nullptr;
    XRROutputInfo* (*rrGetOutputInfo)(Display*, XRRScreenResources*, RROutput) = nullptr;
    void (*rrFreeOutputInfo)(XRROutputInfo*) = nullptr;
    XRRCrtcInfo* (*rrGetCrtcInfo)(Display*, XRRScreenResources*, RRCrtc) = nullptr;
    void (*rrFreeCrtcInfo)(XRRCrtcInfo*) = nullptr;
    RROutput (*rrGetOutputPrimary)(Display*, Window) = nullptr;
};

template <typename F>
bool Load(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

const XApi& Api() {
    static XApi api;
    static std::once_flag once;
    std::call_once(once, [] {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void* xrr = x11 ? dlopen("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!x11 || !xrr) {
            LOG_WARNING("display modes: libX11 or libXrandr not available");
            return;
        }
        api.ok = Load(x11, "XOpenDisplay", api.openDisplay) && Load(x11, "XCloseDisplay", api.closeDisplay) &&
                 Load(x11, "XDefaultRootWindow", api.defaultRootWindow) &&
                 Load(x11, "XDefaultScreen", api.defaultScreen) && Load(x11, "XDisplayWidth", api.displayWidth) &&
                 Load(x11, "XDisplayHeight", api.displayHeight) && Load(x11, "XDefaultDepth", api.defaultDepth) &&
                 Load(x11, "XTranslateCoordinates", api.translateCoordinates) &&
                 Load(xrr, "XRRQueryExtension", api.rrQueryExtension) &&
                 Load(xrr, "XRRGetScreenResourcesCurrent", api.rrGetScreenResourcesCurrent) &&
                 Load(xrr, "XRRFreeScreenResources", api.rrFreeScreenResources) &&
                 Load(xrr, "XRRGetOutputInfo", api.rrGetOutputInfo) &&
                 Load(xrr, "XRRFreeOutputInfo", api.rrFreeOutputInfo) &&
                 Load(xrr, "XRRGetCrtcInfo", api.rrGetCrtcInfo) && Load(xrr, "XRRFreeCrtcInfo", api.rrFreeCrtcInfo) &&
                 Load(xrr, "XRRGetOutputPrimary", api.rrGetOutputPrimary);
        if (!api.ok) LOG_WARNING("display modes: an Xlib or XRandR function is missing");
    });
    return api;
}

// See SetDisplayQueryProbe.
std::atomic<void (*)()> g_queryProbe{nullptr};

// The queries and the process's exit. Xlib frees its process-wide lock in a
// destructor of its own, which runs as the process's libraries are unloaded,
// after the exit handlers and the static destructors. The session library's
// threads still run then (a host returns from main as its game's link comes
// up, and the link's thread reports that with the screen's size): a query
// that opens or closes its connection after that locks the freed mutex and
// the process crashes. An exit handler, registered with the first query,
// closes the gate before the libraries are unloaded: it waits for the
// queries under way (a few round trips each) and every later query finds no
// display.
struct QueryGate {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    bool closed = false;
};

// Never destroyed: queries come from any thread until the process is gone.
QueryGate& Gate() {
    static QueryGate* gate = new QueryGate;
    return *gate;
}

// The queries under way on this thread: an exit that comes from inside one
// (a handler the query calls) does not wait for it.
thread_local int t_queries = 0;

// How long the exit waits for the queries under way.
constexpr std::chrono::seconds kExitQueryWait{5};

void CloseGateForExit() {
    QueryGate& gate = Gate();
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.closed = true;
    if (!gate.ended.wait_for(lock, kExitQueryWait, [&gate] { return gate.running <= t_queries; })) {
        LOG_ERROR("display modes: a query of the X server is still under way at the exit");
    }
}

// False once the process exits: no query is made then.
bool EnterQuery() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (std::atexit(CloseGateForExit) != 0) LOG_WARNING("display modes: the exit handler could not be registered");
    });
    QueryGate& gate = Gate();
    std::lock_guard<std::mutex> lock(gate.mutex);
    if (gate.closed) return false;
    ++gate.running;
    ++t_queries;
    return true;
}

void LeaveQuery() {
    QueryGate& gate = Gate();
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        --gate.running;
        --t_queries;
    }
    gate.ended.notify_all();
}

// One connection to the X server for the length of one query. X errors
// during the query (an output unplugged meanwhile) are ignored instead of
// ending the process. None is opened once the process exits.
class XConnection {
public:
    XConnection() {
        const XApi& api = Api();
        if (!api.ok) return;
        m_entered = EnterQuery();
        if (!m_entered) return;
        // This connection registers RandR and closes again: it must never
        // be the last one with an extension (see HoldXExtensionRecord).
        HoldXExtensionRecord();
        m_display = api.openDisplay(nullptr);
        if (!m_display) return;
        m_errors.reset(new XErrorTrap(m_display));
        // Queried from any thread (the link's statistics): the X server going
        // away meanwhile ends the query, not the process from that thread.
        KeepProcessOnDisplayLoss(m_display);
    }
    ~XConnection() {
        if (m_display) {
            if (void (*probe)() = g_queryProbe.load()) probe();
            // A lost connection is left alone: Xlib would wait on it for good.
            const bool lost = DisplayLost(m_display);
            ForgetDisplay(m_display);
            if (!lost) Api().closeDisplay(m_display);
            // After the close, whose round trip may still bring errors.
            m_errors.reset();
        }
        if (m_entered) LeaveQuery();
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    Display* get() const { return m_display; }

private:
    bool m_entered = false;
    Display* m_display = nullptr;
    std::unique_ptr<XErrorTrap> m_errors;
};

int RefreshOf(const XRRModeInfo& m) {
    double v = m.vTotal;
    if (m.modeFlags & RR_DoubleScan) v *= 2;
    if (m.modeFlags & RR_Interlace) v /= 2;
    if (m.hTotal == 0 || v == 0) return 0;
    return static_cast<int>(std::lround(static_cast<double>(m.dotClock) / (m.hTotal * v)));
}

const XRRModeInfo* FindMode(const XRRScreenResources* res, RRMode id) {
    for (int i = 0; i < res->nmode; ++i)
        if (res->modes[i].id == id) return &res->modes[i];
    return nullptr;
}

class XServerSource : public DisplayModeSource {
public:
    std::vector<MonitorDesc> Monitors() override {
        std::vector<MonitorDesc> out;
        XConnection conn;
        Display* d = conn.get();
        if (!d) return out;
        const XApi& api = Api();
        const int screen = api.defaultScreen(d);
        const Window root = api.defaultRootWindow(d);
        const int depth = api.defaultDepth(d, screen);
        int evBase = 0, errBase = 0;
        if (api.rrQueryExtension(d, &evBase, &errBase)) {
            if (XRRScreenResources* res = api.rrGetScreenResourcesCurrent(d, root)) {
                const RROutput primary = api.rrGetOutputPrimary(d, root);
                for (int o = 0; o < res->noutput; ++o) {
                    XRROutputInfo* info = api.rrGetOutputInfo(d, res, res->outputs[o]);
                    if (!info) continue;
                    XRRCrtcInfo* crtc = (info->connection == RR_Connected && info->crtc)
                                            ? api.rrGetCrtcInfo(d, res, info->crtc)
                                            : nullptr;
                    if (crtc) {
                        const bool turned = (crtc->rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
                        MonitorDesc m;
                        m.handle = res->outputs[o];
                        m.deviceName.assign(info->name, info->nameLen);
                        m.rect = {crtc->x, crtc->y, crtc->x + static_cast<int>(crtc->width),
                                  crtc->y + static_cast<int>(crtc->height)};
                        m.primary = res->outputs[o] == primary;
                        for (int k = 0; k < info->nmode; ++k) {
                            const XRRModeInfo* mi = FindMode(res, info->modes[k]);
                            if (!mi) continue;
                            DisplayMode mode;
                            mode.width = static_cast<int>(turned ? mi->height : mi->width);
                            mode.height = static_cast<int>(turned ? mi->width : mi->height);
                            mode.bitsPerPixel = depth;
                            mode.refreshHz = RefreshOf(*mi);
                            m.modes.push_back(mode);
                        }
                        m.current = {static_cast<int>(crtc->width), static_cast<int>(crtc->height), depth, 0};
                        if (const XRRModeInfo* cur = FindMode(res, crtc->mode)) m.current.refreshHz = RefreshOf(*cur);
                        out.push_back(std::move(m));
                        api.rrFreeCrtcInfo(crtc);
                    }
                    api.rrFreeOutputInfo(info);
                }
                api.rrFreeScreenResources(res);
            }
        }
        if (out.empty()) {
            // No RandR outputs: the whole screen is the one monitor.
            MonitorDesc m;
            m.handle = static_cast<std::uintptr_t>(root);
            m.deviceName = "screen";
            m.rect = {0, 0, api.displayWidth(d, screen), api.displayHeight(d, screen)};
            m.current = {m.rect.right, m.rect.bottom, depth, 0};
            m.modes.push_back(m.current);
            out.push_back(std::move(m));
        }
        bool anyPrimary = false;
        for (const MonitorDesc& m : out) anyPrimary = anyPrimary || m.primary;
        if (!anyPrimary) out.front().primary = true;
        return out;
    }

    long ChangeMode(const std::string& deviceName, const DisplayMode& mode) override {
        LOG_WARNING("display modes: changing the mode of %s to %d x %d is not supported", deviceName.c_str(),
                    mode.width, mode.height);
        return kDispChangeFailed;
    }

    std::uintptr_t WindowAt(int x, int y) override {
        XConnection conn;
        Display* d = conn.get();
        if (!d) return 0;
        const Window root = Api().defaultRootWindow(d);
        int dx = 0, dy = 0;
        Window child = 0;
        if (!Api().translateCoordinates(d, root, root, x, y, &dx, &dy, &child)) return 0;
        return static_cast<std::uintptr_t>(child);
    }
};

// Never destroyed: the streaming link's statistics read the monitors from
// their own thread, which may still run while an exit() destroys the
// process's statics.
std::mutex& SourceMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::shared_ptr<DisplayModeSource>& Source() {
    static auto* source = new std::shared_ptr<DisplayModeSource>;
    return *source;
}

const MonitorDesc* FindDevice(const std::vector<MonitorDesc>& list, const std::string& name) {
    for (const MonitorDesc& m : list)
        if (m.deviceName == name) return &m;
    return nullptr;
}

}  // namespace

void SetDisplayQueryProbe(void (*probe)()) { g_queryProbe.store(probe); }

std::shared_ptr<DisplayModeSource> XServerDisplayModeSource() {
    // Never destroyed either (see Source).
    static auto* source = new std::shared_ptr<DisplayModeSource>(std::make_shared<XServerSource>());
    return *source;
}

void SetDisplayModeSource(std::shared_ptr<DisplayModeSource> source) {
    std::lock_guard<std::mutex> lock(SourceMutex());
    Source() = std::move(source);
}

std::shared_ptr<DisplayModeSource> GetDisplayModeSource() {
    std::lock_guard<std::mutex> lock(SourceMutex());
    return Source() ? Source() : XServerDisplayModeSource();
}

std::vector<MonitorDesc> EnumMonitors() { return GetDisplayModeSource()->Monitors(); }

bool CurrentDisplayMode(const std::string& deviceName, DisplayMode& mode) {
    const std::vector<MonitorDesc> list = EnumMonitors();
    const MonitorDesc* m = FindDevice(list, deviceName);
    if (!m) return false;
    mode = m->current;
    return true;
}

long ChangeDisplayMode(const std::string& deviceName, const DisplayMode& mode) {
    return GetDisplayModeSource()->ChangeMode(deviceName, mode);
}

std::uintptr_t WindowFromPoint(int x, int y) { return GetDisplayModeSource()->WindowAt(x, y); }

namespace {
// The connection HoldXExtensionRecord keeps.
std::atomic<Display*> g_extensionHolder{nullptr};
}  // namespace

bool HoldXExtensionRecord() {
    static std::once_flag once;
    static bool held = false;
    std::call_once(once, [] {
        const XApi& api = Api();
        if (!api.ok) return;
        Display* display = api.openDisplay(nullptr);
        if (!display) return;
        g_extensionHolder.store(display);
        // Nothing reads it: the X server going away is noted, not fatal.
        KeepProcessOnDisplayLoss(display);
        // RandR's registration registers the connection in libXext's record
        // of generic-event extensions too. The connection is never closed
        // (a host may call exit() at any moment, while other threads still
        // use X): never destroyed, the record outlives every other connection.
        int eventBase = 0, errorBase = 0;
        held = api.rrQueryExtension(display, &eventBase, &errorBase) != 0;
        if (!held) LOG_WARNING("display modes: the X display has no RandR");
    });
    return held;
}

bool XExtensionRecordHeld() { return g_extensionHolder.load() != nullptr; }

bool XDisplayReachable(std::string* why) {
    const char* name = getenv("DISPLAY");
    if (!name || !*name) {
        if (why) *why = "DISPLAY is not set";
        return false;
    }
    static std::mutex mutex;
    static Display* kept = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (kept) return true;
    // Xlib alone (the display-mode source also needs XRandR).
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    Display* (*openDisplay)(const char*) = nullptr;
    if (!x11 || !Load(x11, "XOpenDisplay", openDisplay)) {
        if (why) *why = "the X client library cannot be loaded";
        return false;
    }
    kept = openDisplay(nullptr);
    if (!kept) {
        if (why) *why = std::string("the X display \"") + name + "\" cannot be opened";
        return false;
    }
    return true;
}

}  // namespace win
