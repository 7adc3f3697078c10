// Looks at the X server's top-level windows (tests under Xvfb).
#pragma once

#include <string>
#include <vector>

struct XWindowFacts {
    unsigned long id = 0;
    std::string title;  // _NET_WM_NAME (UTF-8), else WM_NAME
    long pid = 0;       // _NET_WM_PID, 0 when not set
    bool viewable = false;
    int width = 0, height = 0;
};

// Every child of the root window (and their children); empty without a
// display.
std::vector<XWindowFacts> ListTopLevelWindows();
// The first window of the process with this title; id 0 when none.
XWindowFacts FindWindow(long pid, const std::string& title);
bool HaveDisplay();
