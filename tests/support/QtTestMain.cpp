// main() of the widget tests: one QApplication for the whole run, on the
// platform the build chose (offscreen unless the test needs an X server).
// A test program built with KQ_QT_TEST_PRIVATE_X runs on an X server of its
// own (PrivateXServer, 1920 x 1080, or KQ_QT_TEST_SCREEN at KQ_QT_TEST_DPI
// dots per inch, scaled by Qt as the program scales) when an X server is at
// hand: its windows
// then never overlap, take focus from or receive the synthetic input of
// another test program on the suite's display. With KQ_QT_TEST_WINDOW_MANAGER
// as well, openbox manages that server from before the application opens it
// (windows shown before a window manager starts are not all taken by it). A test that hangs prints
// its GUI thread's stack (HangReport, which every test program has).
// A style sheet that Qt cannot read fails the test that made Qt read it: Qt
// only warns, and drops the rules from the fault on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include <cstdio>
#include <memory>

#include "SharedGstRegistry.h"
#include "TempDir.h"
#ifdef KQ_QT_TEST_PRIVATE_X
#include "PrivateXServer.h"
#endif
#ifdef KQ_QT_TEST_WINDOW_MANAGER
#include "WindowManager.h"
#endif
#ifdef KQ_QT_TEST_WEB_SINGLE_PROCESS
#include "other/appstart.h"
#endif

#ifndef KQ_QT_TEST_SCREEN
#define KQ_QT_TEST_SCREEN "1920x1080x24"
#endif
#ifndef KQ_QT_TEST_DPI
#define KQ_QT_TEST_DPI 0
#endif

#ifndef KQ_QT_TEST_PLATFORM
#define KQ_QT_TEST_PLATFORM "offscreen"
#endif

namespace {

QtMessageHandler g_previousHandler = nullptr;

// What Qt's style-sheet parser and style print ("Could not parse application
// stylesheet", "Could not parse stylesheet of object ..."); not other texts
// that merely name the styleSheet property.
bool IsStyleSheetWarning(const QString& text) {
    return (text.startsWith("Could not parse") && text.contains("stylesheet")) || text.contains("QStyleSheetStyle");
}

void FailOnStyleSheetWarning(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && IsStyleSheetWarning(text)) {
        ADD_FAILURE() << "Qt warned about a style sheet: " << text.toStdString();
    }
    if (g_previousHandler) g_previousHandler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) needs no application or display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
#ifdef KQ_QT_TEST_PRIVATE_X
    // Before the application opens its display; the server ends with the
    // process's last connection.
    std::unique_ptr<testsupport::PrivateXServer> server;
    if (!qgetenv("DISPLAY").isEmpty()) {
        server.reset(new testsupport::PrivateXServer(KQ_QT_TEST_SCREEN, KQ_QT_TEST_DPI));
        server->SetUp();
    }
#ifdef KQ_QT_TEST_WINDOW_MANAGER
    testsupport::WindowManager windowManager;
    if (server && !windowManager.start()) std::fprintf(stderr, "openbox did not start\n");
    // For the tests that hold it (testsupport::HeldWindowManager).
    if (windowManager.pid() > 0) qputenv("KQ_TEST_WINDOW_MANAGER_PID", QByteArray::number(windowManager.pid()));
#endif
#endif
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) {
        // Without an X server the X tests skip themselves; the application
        // then runs offscreen so that it can be built at all.
        const bool wantsX = QByteArray(KQ_QT_TEST_PLATFORM) == "xcb";
        qputenv("QT_QPA_PLATFORM", wantsX && qgetenv("DISPLAY").isEmpty() ? "offscreen" : KQ_QT_TEST_PLATFORM);
    }
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The client writes its start-with-the-session entry and its default
    // stores under $XDG_CONFIG_HOME: a run's own folder keeps them out of the
    // user's real configuration, and out of the other test programs' way.
    testsupport::TempDir configHome;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(configHome.path()));
    // The web engine keeps its profile (cookies, storage, cache) under the
    // data and cache folders; test programs run side by side, and a store
    // that two of them open at once is locked for one of them.
    testsupport::TempDir dataHome;
    testsupport::TempDir cacheHome;
    testsupport::KeepSharedGstRegistry();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome.path()));
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cacheHome.path()));
#ifdef KQ_QT_TEST_WEB_SINGLE_PROCESS
    // The web engine's switches of the program: one process for the pages,
    // as the program runs its web views, and its peer-connection rules.
    if (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").isEmpty()) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", WebEngineFlags());
#endif
    if (KQ_QT_TEST_DPI > 0) {
        // Scaled by the screen's resolution, as the program is (main.cpp).
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    }
    QApplication app(argc, argv);
    g_previousHandler = qInstallMessageHandler(&FailOnStyleSheetWarning);
    return RUN_ALL_TESTS();
}
