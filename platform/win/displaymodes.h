// Monitors and display modes.
//
// Stands in for the Windows display API: EnumDisplayMonitors with
// GetMonitorInfoW (each monitor with its numbered modes, as
// EnumDisplaySettingsW lists them), EnumDisplaySettingsW with
// ENUM_CURRENT_SETTINGS, ChangeDisplaySettingsExW and WindowFromPoint.
//
// On Linux the monitors come from the X server's RandR extension: one monitor
// per connected output that drives a CRTC, its rectangle from the CRTC, its
// modes from the output's mode list, the primary one from RandR's primary
// output (the first monitor when none is marked). A server without RandR
// outputs is seen as one monitor of the whole screen with its one mode.
// libX11 and libXrandr are loaded when first needed, so a process without an
// X display (offscreen tests, a console) simply sees no monitor.
//
// Each query of the X server opens a connection of its own, from any thread.
// Once the process exits (its exit handlers run: a host returned from main or
// called exit()), the queries under way are waited for (at most 5 s) and
// later ones see no monitor: Xlib frees its process-wide lock as the
// process's libraries unload, and a connection opened or closed after that
// would crash the process.
//
// Changing a mode is not supported on Linux: ChangeDisplayMode changes
// nothing and always returns kDispChangeFailed.
//
// Tests install a source of their own with SetDisplayModeSource.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace win {

// A rectangle in desktop pixels, as RECT: right and bottom are exclusive.
struct DisplayRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// One display mode, as the fields of DEVMODEW that the client reads.
struct DisplayMode {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int refreshHz = 0;
};

// One monitor as the source enumerates it.
struct MonitorDesc {
    std::uintptr_t handle = 0;   // stands for HMONITOR (the RandR output id)
    std::string deviceName;      // stands for the device name ("HDMI-1")
    DisplayRect rect;            // the monitor's area on the desktop
    bool primary = false;        // MONITORINFOF_PRIMARY
    DisplayMode current;         // ENUM_CURRENT_SETTINGS
    std::vector<DisplayMode> modes;  // in the source's order; repeats allowed
};

// Results of ChangeDisplayMode, with the values of the Windows codes.
constexpr long kDispChangeSuccessful = 0;
constexpr long kDispChangeFailed = -1;
constexpr long kDispChangeBadMode = -2;

// Where the monitors and modes come from.
class DisplayModeSource {
public:
    virtual ~DisplayModeSource() = default;
    // Every monitor, in enumeration order (the primary need not be first).
    virtual std::vector<MonitorDesc> Monitors() = 0;
    // Applies a mode to the named monitor; one of the kDispChange codes.
    virtual long ChangeMode(const std::string& deviceName, const DisplayMode& mode) = 0;
    // The top-level window at a desktop point, 0 when none.
    virtual std::uintptr_t WindowAt(int x, int y) = 0;
};

// Installs the source every function below uses; nullptr restores the X
// server source.
void SetDisplayModeSource(std::shared_ptr<DisplayModeSource> source);
std::shared_ptr<DisplayModeSource> GetDisplayModeSource();

// The X server source (also what GetDisplayModeSource gives by default).
std::shared_ptr<DisplayModeSource> XServerDisplayModeSource();

// EnumDisplayMonitors with GetMonitorInfoW: every monitor in enumeration order.
std::vector<MonitorDesc> EnumMonitors();

// EnumDisplaySettingsW(device, ENUM_CURRENT_SETTINGS).
bool CurrentDisplayMode(const std::string& deviceName, DisplayMode& mode);

// ChangeDisplaySettingsExW(device, mode, nullptr, CDS_UPDATEREGISTRY, nullptr).
long ChangeDisplayMode(const std::string& deviceName, const DisplayMode& mode);

// WindowFromPoint: the top-level window at a desktop point, 0 when none.
std::uintptr_t WindowFromPoint(int x, int y);

// For tests: called inside every query of the X server, after its last
// request and before its connection closes (nullptr: none).
void SetDisplayQueryProbe(void (*probe)());

// Opens, the first time it is called, one connection to the X display with
// the RandR extension registered on it, and keeps it for the rest of the
// process. libXext keeps one process-wide record of the connections that have
// an extension registered: made, without a lock, when the first of them
// registers one, and destroyed, without a lock, when the last of them closes.
// A short-lived connection (a display-mode query) that closes as the last one
// while another thread registers an extension on a connection of its own
// (SDL's start, a toolkit's) corrupts the heap. With this connection held the
// record is made once, here, and never destroyed. Call it before other threads
// use the X display (the display-mode queries call it first too). False when
// there is no X display or it has no RandR.
bool HoldXExtensionRecord();
// Whether HoldXExtensionRecord holds its connection (for checks).
bool XExtensionRecordHeld();

// True when the X display that DISPLAY names can be reached: a program that
// shows windows through X checks this before its toolkit starts (which would
// abort without one). The connection that proves it stays open for the rest
// of the process: closing the only client of an X server started without
// -noreset resets the server just as the toolkit connects. False with the
// reason in *why (DISPLAY not set, Xlib not loadable, server not reachable).
bool XDisplayReachable(std::string* why);

}  // namespace win
