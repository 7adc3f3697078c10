// Whether the tests have a usable X display: DISPLAY names a server that
// accepts a connection. Tests that need one skip themselves without it.
//
// Threads: may be called on any thread; the first call decides.
// Lifetime: the first call looks at DISPLAY as it is then and opens one
// connection to that server, which stays open until the process ends. An X
// server started without -noreset resets when its last client leaves, and a
// connection attempt that meets the reset can wait for ever; the open
// connection keeps that from happening while the tests run. A test process
// that starts an X server of its own sets DISPLAY before the first call.
#pragma once

namespace testsupport {

bool HaveDisplay();

}  // namespace testsupport
