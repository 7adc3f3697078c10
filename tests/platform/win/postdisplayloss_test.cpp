// Posting a window message while the X server goes away. A message posted
// without a time carries the window system's time of the posting, which the
// layer reads on its posting connection (a property change it makes and the
// server's notice of it). The posting is called from the toolkit's thread and
// the library's threads alike, under one lock: were the wait for that notice
// to outlast the server, the caller would wait for good, and every later
// caller behind the lock (the program's own event loop, which would end the
// program on the loss) with it.
//
// A program of its own: the posting connection is opened on the first post
// and kept for the process, and it is the X server of this test's own that it
// loses. The server is killed at the moment the time is asked for, by
// standing in for Xlib's XChangeProperty in this program.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "KillableXServer.h"
#include "Wait.h"
#include "childwindow.h"

namespace {
// Set while a post should lose its server as it asks for the time.
std::atomic<testsupport::KillableXServer*> g_killOnStamp{nullptr};
}  // namespace

// Xlib's own, called through; on the layer's time stamp property the server
// is killed (and reaped) once the change is queued, before its notice comes.
extern "C" int XChangeProperty(Display* dpy, Window w, Atom property, Atom type, int format, int mode,
                               const unsigned char* data, int count) {
    using Real = int (*)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XChangeProperty"));
    const int result = real(dpy, w, property, type, format, mode, data, count);
    char* name = XGetAtomName(dpy, property);
    const bool stamp = name && std::string(name) == "_KQ_TIME_STAMP";
    if (name) XFree(name);
    if (stamp) {
        if (testsupport::KillableXServer* server = g_killOnStamp.exchange(nullptr)) server->Kill();
    }
    return result;
}

namespace {

TEST(PostingAndDisplayLoss, APostWhoseServerGoesAwayAsItAsksForTheTimeReturns) {
    testsupport::KillableXServer server;
    if (server.display.empty()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(0, setenv("DISPLAY", server.display.c_str(), 1));
    // The window posted to, on a connection of the test's (never used after
    // the loss, never closed: Xlib would end the program).
    Display* own = XOpenDisplay(server.display.c_str());
    ASSERT_NE(nullptr, own);
    win::KeepProcessOnDisplayLoss(own);
    const Window target = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 40, 30, 0, 0, 0);
    XSync(own, False);
    // A post while the server runs opens the posting connection.
    ASSERT_TRUE(win::PostWindowMessage(target, win::kWmNcActivate, 0, 0));

    g_killOnStamp = &server;
    // On a thread of its own: a post that waits for good is seen waiting.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread([returned, target] {
        win::PostWindowMessage(target, win::kWmNcActivate, 0, 0);
        *returned = true;
    }).detach();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return returned->load(); })) << "the post waits for the lost server";
    EXPECT_EQ(nullptr, g_killOnStamp.load()) << "the post never asked for the time";
    // Later posts return at once, sending nothing.
    EXPECT_FALSE(win::PostWindowMessage(target, win::kWmNcActivate, 0, 0));
}

}  // namespace
