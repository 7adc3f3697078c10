// Monitors and their display modes.
//
// Every operation is stateless and enumerates the monitors afresh. Monitor
// indexes follow the monitor list: the primary monitor first (index 0), the
// others in enumeration order. An invalid index gives false and leaves the
// outputs unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "displaymodes.h"

typedef win::DisplayRect DisplayRect;

struct MonitorRecord {
    int width = 0;    // rect.right - rect.left
    int height = 0;   // rect.bottom - rect.top
    std::uintptr_t handle = 0;
    DisplayRect rect;
    std::string deviceName;
};

// (width, height) pairs without repeats, the largest first.
typedef std::vector<std::pair<int, int>> DisplayModeList;
// Saved current modes, by monitor device name.
typedef std::map<std::string, win::DisplayMode> SavedDisplayModes;

class DisplaySettings {
public:
    // The largest mode of the monitor (greatest width, then greatest height).
    static bool getMaxResolution(int index, int& width, int& height);
    // The monitor's modes without repeats, sorted by width then height, both
    // descending. A monitor that reports no mode gives the single pair 0 x 0.
    static bool getModeList(int index, DisplayModeList& list);
    static bool getMonitorCount(int& count);
    static bool getMonitorRect(int index, DisplayRect& rect);
    // The first monitor, in list order, that holds r entirely.
    static bool findMonitorRect(const DisplayRect& r, DisplayRect& rect);
    // The monitor's place as fractions of the box around all monitors and
    // the desktop origin; count is the number of monitors.
    static bool getMonitorPlacement(int index, float& x, float& y, float& w, float& h, int& count);
    // Asks for a new mode on the monitor. True when the monitor already has
    // that size or the change was applied; false for an invalid index, when
    // checkCovered finds one window over the whole screen, or when the
    // system refuses the change.
    static bool setResolution(int index, int width, int height, bool checkCovered);
    static bool saveCurrentMode(int index, SavedDisplayModes& saved);
    static bool restoreModes(SavedDisplayModes& saved);

    // The monitor list, primary first.
    static std::vector<MonitorRecord> monitorList();
};
