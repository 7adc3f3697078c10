// The window manager (openbox) as a gtest environment, for test programs
// where focus, window activation or clicks that the window manager takes
// matter. SetUp starts it on DISPLAY (the program's own X server, see
// PrivateXServer) and returns once it manages the screen; TearDown ends it.
// Without openbox or a display it does nothing, and running() says so.
// Register it once per program:
//   const auto* g_wm = ::testing::AddGlobalTestEnvironment(new testsupport::WindowManagerEnvironment());
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// After gtest: Xlib defines None, which gtest also names.
#include "WindowManager.h"

namespace testsupport {

class WindowManagerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("DISPLAY")) m_wm.start();
    }
    void TearDown() override { m_wm.stop(); }
    bool running() const { return m_wm.running(); }
    bool sync(int capMs = 30000) const { return m_wm.sync(capMs); }
    // The window manager's process (0 when none runs).
    pid_t pid() const { return m_wm.pid(); }

private:
    WindowManager m_wm;
};

}  // namespace testsupport
