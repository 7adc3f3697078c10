/*
 * Lists the monitors and reads, changes, saves and restores their display modes through the win
 * layer. Lookups by index go through a fresh enumeration with the primary monitor moved to the
 * front, so an index can mean another monitor once the set of monitors changes. Saved modes are
 * keyed by device name instead and do not depend on that order. The caller owns the saved map and
 * fills it with saveCurrentMode() before it changes a resolution.
 */
#include "displaysettings.h"

#include <algorithm>

#include "tracery.h"

namespace {

// The monitors, primary first, the others in enumeration order.
std::vector<win::MonitorDesc> orderedMonitors() {
    std::vector<win::MonitorDesc> all = win::EnumMonitors();
    // A stable partition keeps the other monitors in enumeration order; a plain partition could
    // shuffle them and with them the indexes.
    std::stable_partition(all.begin(), all.end(), [](const win::MonitorDesc& m) { return m.primary; });
    return all;
}

MonitorRecord recordOf(const win::MonitorDesc& m) {
    MonitorRecord r;
    r.rect = m.rect;
    r.width = m.rect.right - m.rect.left;
    r.height = m.rect.bottom - m.rect.top;
    r.handle = m.handle;
    r.deviceName = m.deviceName;
    return r;
}

// Writes to out and desc only after the index has passed the check, which is how callers leave
// their outputs unchanged on false.
bool monitorAt(int index, MonitorRecord& out, win::MonitorDesc* desc = nullptr) {
    const std::vector<win::MonitorDesc> all = orderedMonitors();
    if (index < 0 || static_cast<size_t>(index) >= all.size()) return false;
    const win::MonitorDesc& m = all[static_cast<size_t>(index)];
    out = recordOf(m);
    if (desc) *desc = m;
    return true;
}

}  // namespace

std::vector<MonitorRecord> DisplaySettings::monitorList() {
    std::vector<MonitorRecord> list;
    for (const win::MonitorDesc& m : orderedMonitors()) list.push_back(recordOf(m));
    return list;
}

bool DisplaySettings::getModeList(int index, DisplayModeList& list) {
    MonitorRecord rec;
    win::MonitorDesc desc;
    if (!monitorAt(index, rec, &desc)) return false;
    // Cleared only now, so that a bad index leaves the caller's list as it was.
    list.clear();
    // Mode n = 0, 1, ... until the first failing call; the record of the
    // failing call is the previous one (or the zeroed record), so it adds a
    // pair only when there was no mode at all.
    win::DisplayMode mode;
    for (size_t n = 0;; ++n) {
        const bool ok = n < desc.modes.size();
        if (ok) mode = desc.modes[n];
        // Insertion into a list kept in descending order. With 1920 x 1080 and 1280 x 720 present,
        // 1600 x 900 passes the first, stops at the second because 1280 < 1600, and goes in before
        // it. Modes that differ only in depth or refresh rate count as repeats.
        auto it = list.begin();
        bool repeat = false;
        for (; it != list.end(); ++it) {
            if (it->first == mode.width && it->second == mode.height) {
                repeat = true;
                break;
            }
            if (it->first < mode.width || (it->first == mode.width && it->second < mode.height)) break;
        }
        if (!repeat) {
            list.insert(it, std::make_pair(mode.width, mode.height));
            LOG_TRACE("display = %d: %d x %d, %d bits %dhtz mode = %d", index, mode.width, mode.height,
                      mode.bitsPerPixel, mode.refreshHz, static_cast<int>(n + 1));
        }
        // Tested after the insertion, so that a monitor without modes still gets its 0 x 0 pair.
        if (!ok) break;
    }
    return true;
}

bool DisplaySettings::getMaxResolution(int index, int& width, int& height) {
    DisplayModeList list;
    if (!getModeList(index, list) || list.empty()) return false;
    // The list is sorted largest first, so its front is the maximum. For a monitor that reports no
    // mode this is 0 x 0, still with true.
    width = list.front().first;
    height = list.front().second;
    return true;
}

bool DisplaySettings::getMonitorCount(int& count) {
    count = static_cast<int>(monitorList().size());
    return true;
}

bool DisplaySettings::getMonitorRect(int index, DisplayRect& rect) {
    MonitorRecord rec;
    if (!monitorAt(index, rec)) return false;
    rect = rec.rect;
    return true;
}

bool DisplaySettings::findMonitorRect(const DisplayRect& r, DisplayRect& rect) {
    for (const MonitorRecord& m : monitorList()) {
        // Shared edges count as inside. A rectangle that straddles two monitors is held by neither
        // and gives false.
        if (r.left >= m.rect.left && r.top >= m.rect.top && r.right <= m.rect.right && r.bottom <= m.rect.bottom) {
            rect = m.rect;
            return true;
        }
    }
    return false;
}

bool DisplaySettings::getMonitorPlacement(int index, float& x, float& y, float& w, float& h, int& count) {
    const std::vector<MonitorRecord> list = monitorList();
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return false;
    // Starting from zero rather than from the first monitor keeps the desktop origin in the box.
    // With a 1280 wide monitor at left = -1280 and a 1920 wide primary at 0, the box is 3200 wide,
    // and the primary gets x = 1280 / 3200 = 0.4 and w = 0.6.
    int left = 0, top = 0, right = 0, bottom = 0;  // the box holds the origin
    for (const MonitorRecord& m : list) {
        left = std::min(left, m.rect.left);
        top = std::min(top, m.rect.top);
        right = std::max(right, m.rect.right);
        bottom = std::max(bottom, m.rect.bottom);
    }
    const float boxW = static_cast<float>(right - left);
    const float boxH = static_cast<float>(bottom - top);
    if (boxW <= 0 || boxH <= 0) return false;  // monitors without area
    const MonitorRecord& m = list[static_cast<size_t>(index)];
    x = static_cast<float>(m.rect.left - left) / boxW;
    y = static_cast<float>(m.rect.top - top) / boxH;
    w = static_cast<float>(m.width) / boxW;
    h = static_cast<float>(m.height) / boxH;
    count = static_cast<int>(list.size());
    return true;
}

bool DisplaySettings::setResolution(int index, int width, int height, bool checkCovered) {
    MonitorRecord rec;
    if (!monitorAt(index, rec)) return false;
    win::DisplayMode current;
    if (!win::CurrentDisplayMode(rec.deviceName, current)) return false;
    if (checkCovered) {
        // Probes the four corners, 2 pixels inside the edges: for 1920 x 1080 that is (2, 2),
        // (1918, 2), (2, 1078) and (1918, 1078). The same window at all four is taken as one that
        // covers the screen. This comes before the size comparison, so a covered screen gives
        // false even when it already has the wanted size.
        const std::uintptr_t w1 = win::WindowFromPoint(2, 2);
        const std::uintptr_t w2 = win::WindowFromPoint(current.width - 2, 2);
        const std::uintptr_t w3 = win::WindowFromPoint(2, current.height - 2);
        const std::uintptr_t w4 = win::WindowFromPoint(current.width - 2, current.height - 2);
        if (w1 == w2 && w2 == w3 && w3 == w4) return false;
        LOG_TRACE("SetScreenInfo [%08lx, %08lx, %08lx, %08lx] [%d, %d][%d, %d]", static_cast<unsigned long>(w1),
                  static_cast<unsigned long>(w2), static_cast<unsigned long>(w3), static_cast<unsigned long>(w4),
                  width, height, current.width, current.height);
    }
    if (width == current.width && height == current.height) return true;
    // Starts from the current mode, so that everything but the size, such as colour depth and
    // refresh rate, is asked for as it is now.
    win::DisplayMode wanted = current;
    wanted.width = width;
    wanted.height = height;
    const long code = win::ChangeDisplayMode(rec.deviceName, wanted);
    if (code != win::kDispChangeSuccessful) {
        LOG_ERROR("ChangeDisplaySettings: width = %d height = %d changewidth = %d changeheight = %d code = %ld",
                  current.width, current.height, width, height, code);
        return false;
    }
    LOG_TRACE("ChangeDisplaySettings: width = %d height = %d changewidth = %d changeheight = %d code = %ld",
              current.width, current.height, width, height, code);
    return true;
}

bool DisplaySettings::saveCurrentMode(int index, SavedDisplayModes& saved) {
    MonitorRecord rec;
    if (!monitorAt(index, rec)) return false;
    win::DisplayMode current;
    if (!win::CurrentDisplayMode(rec.deviceName, current)) return false;
    // A second save for the same monitor replaces the first, so save before the first change, or
    // the original mode is lost.
    saved[rec.deviceName] = current;
    return true;
}

bool DisplaySettings::restoreModes(SavedDisplayModes& saved) {
    for (auto it = saved.begin(); it != saved.end();) {
        const long code = win::ChangeDisplayMode(it->first, it->second);
        if (code != win::kDispChangeSuccessful)
            LOG_ERROR("restore ChangeDisplaySettings: width = %d height = %d code = %ld", it->second.width,
                      it->second.height, code);
        else
            LOG_TRACE("restore ChangeDisplaySettings: width = %d height = %d code = %ld", it->second.width,
                      it->second.height, code);
        // The entry is dropped whether or not the change succeeded: a failure is logged and not
        // tried again by a later call. erase() returns the next entry, which keeps the loop's
        // iterator valid.
        it = saved.erase(it);
    }
    saved.clear();
    return true;
}
