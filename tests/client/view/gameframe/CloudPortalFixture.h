// Shared set-up of the portal view's end-to-end tests under Xvfb.
//
//  - UseTestFolders / ForgetTestFolders: the program's stand-ins (lock
//    folder, registry, protected data, program folder) in the test's temp
//    folder, and the portal view's short wait step;
//  - NetworkLines / WriteSettings: the common settings file with the local
//    service's addresses, read by Config;
//  - CloudPortalFixture: the whole local service of a cloud game (back end
//    with the portal page, message server, game machine, cloud-game back
//    end), a portal view signed in on it, and a cloud game started from
//    it (its window and tips);
//  - RunningCloudFixture: the same with the in-game back-end paths, and a
//    cloud game started from the portal and shown, its tips recorded;
//  - Has: whether the game machine received a message holding a text.
//
// What a test holds at the local service (the game machine's signalling,
// reading or data channels; a back-end reply held by heldReply()) is let
// go first thing in the tear-down, before the view and its game go: a test
// that returns early (a failed wait) while something is held fails at once
// instead of leaving its game unable to end.
//
// Header only. Everything runs on the test's (GUI) thread; one fixture per
// test, torn down in the reverse order of its set-up. A derived fixture
// calls CloudPortalFixture::SetUp first and returns when it failed or
// skipped (HasFatalFailure() || IsSkipped()), and calls TearDown last.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "../../../support/TempDir.h"
#include "BackendServer.h"
#include "CloudControls.h"
#include "CloudGame.h"
#include "GameMachine.h"
#include "HeldRelease.h"
#include "LockFolder.h"
#include "MessageServer.h"
#include "PortalSite.h"
#include "QtWait.h"
#include "config/config.h"
#include "dataprotection.h"
#include "other/ciphersettings.h"
#include "registry.h"
#include "view/gameframe/gameweb.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

namespace gameframetest {

inline void UseTestFolders(const testsupport::TempDir& tmp) {
    // Lock files of this process's own, not the machine-wide folder that
    // other programs' named mutexes share.
    testsupport::TestLockFolder();
    win::Registry::SetFolder(tmp / "registry");
    win::DataProtection::SetFolder(tmp / "protect");
    GameWeb::setProgramFolder(QString::fromStdString(tmp / "app"));
    GameWeb::setWaitStepMs(5);
}

inline void ForgetTestFolders() {
    GameWeb::setWaitStepMs(100);
    win::DataProtection::SetFolder("");
    win::Registry::SetFolder("");
}

// The [Network] section: the portal page and the back end's two addresses.
inline std::string NetworkLines(const std::string& portal, const std::string& backendUrl) {
    return "[Network]\nnet_url_type=1\npublic_url=" + portal + "\npublic_bs_url=" + backendUrl +
           "\npublic_as_url=" + backendUrl + "\n";
}

// Writes tmp/conf/Vantconf.cfg and has Config read that folder.
inline ::testing::AssertionResult WriteSettings(const testsupport::TempDir& tmp, const std::string& text) {
    QDir().mkpath(QString::fromStdString(tmp / "conf"));
    QFile f(QString::fromStdString(tmp / "conf/Vantconf.cfg"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return ::testing::AssertionFailure() << "cannot write " << (tmp / "conf/Vantconf.cfg");
    }
    f.write(text.c_str());
    f.close();
    Config::instance().initConf(tmp / "conf/");
    return ::testing::AssertionSuccess();
}

inline QByteArray WebChannelScript() {
    QFile f(":/qtwebchannel/qwebchannel.js");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The test's folders, and the back end serving the portal page (whose
// script reaches the bridge) and the back end's defaults.
inline ::testing::AssertionResult ServePortal(const testsupport::TempDir& tmp, kqservice::BackendServer& backend) {
    UseTestFolders(tmp);
    if (!backend.StartHttp()) return ::testing::AssertionFailure() << "the back end did not start";
    kqservice::PortalSite::InstallDefaults(backend);
    kqservice::PortalSite::InstallPortal(backend, WebChannelScript().toStdString());
    return ::testing::AssertionSuccess();
}

class CloudPortalFixture : public ::testing::Test {
protected:
    static constexpr char kKey[] = "0123456789abcdefghijklmnopqrstuv";
    static constexpr char kIv[] = "ABCDEFGHIJ123456";
    static constexpr char kMachine[] = "gs-local-1";

    void SetUp() override {
        if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        GameWeb::setCloudStartPauseMs(10);
        CipherKeys keys = CipherSettings::current();
        keys.resultKey = kKey;
        keys.resultIv = kIv;
        ASSERT_TRUE(CipherSettings::set(keys));
        ASSERT_TRUE(ServePortal(tmp, backend));
        ASSERT_TRUE(ms.Start());
        machine.reset(new kqservice::GameMachine(kMachine));
        ASSERT_TRUE(machine->Start(ms.Url()));
        options.resultKey = kKey;
        options.resultIv = kIv;
        options.messageServerUrl = ms.Url();
        options.machineKey = kMachine;
        options.backendUrl = backend.HttpUrl();
        game.reset(new kqservice::CloudGame(options));
        game->Install(backend);
        portal = backend.HttpUrl() + "/portal/";
        ASSERT_TRUE(
            WriteSettings(tmp, NetworkLines(portal, backend.HttpUrl()) + "[Other]\nlog_level=0\n[CLISetting]\n"));
    }
    void TearDown() override {
        releaseHolds();
        delete view.data();
        if (machine) machine->Stop();
        ms.Stop();
        backend.Stop();
        GameWeb::setCloudStartPauseMs(1000);
        CipherSettings::reset();
        ForgetTestFolders();
    }

    // A release for a back-end reply the test holds (its future as a
    // ScriptedReply::release, or waited for by a handler): the test lets it
    // go when it means to, the tear-down at the latest.
    testsupport::HeldRelease& heldReply() {
        m_held.emplace_back();
        return m_held.back();
    }
    // Lets go of everything a test may still hold at the local service.
    void releaseHolds() {
        if (machine) {
            machine->HoldSignalling(false);
            machine->HoldReading(false);
            machine->HoldDataChannel(false);
        }
        for (testsupport::HeldRelease& held : m_held) held.release();
    }

    template <typename F>
    static bool WaitFor(F done, int capMs = 30000) {
        return testsupport::WaitForQt(done, capMs);
    }

    // The portal view, signed in and logged in at the session library.
    void makeSignedIn() {
        view = new GameWeb();
        view->resize(900, 600);
        view->show();
        ASSERT_TRUE(WaitFor([this] { return testsupport::PortalReady(view->page()); }));
        testsupport::RunJs(view->page(), "portal.signIn()");
        ASSERT_TRUE(WaitFor([this] { return view->hasCloudToken() && !view->needCloudToken(); }));
        ASSERT_TRUE(WaitFor([this] { return backend.RequestsTo("/api/handle/sdkLoading").size() >= 1; }));
    }
    // Calls a method of the bridge from the page; its answer.
    QString call(const QString& method, const QString& json) {
        using testsupport::RunJs;
        const int before = RunJs(view->page(), "portal.calls.length").toInt();
        RunJs(view->page(), QString("portal.call('%1', %2)").arg(method, json));
        EXPECT_TRUE(WaitFor([&] { return RunJs(view->page(), "portal.calls.length").toInt() > before; }));
        return RunJs(view->page(), QString("portal.calls[%1].answer").arg(before)).toString();
    }
    // Starts a cloud game from the portal: its window in `cloud`, the tips
    // it shows from now on in `tips`.
    void play() {
        ASSERT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'"));
        ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
        cloud = view->gameCloud();
        tips.clear();
        QObject::connect(
            cloud->child(), &GameCloudChild::signShowNewsTip, cloud, [this](QString text, bool, bool) { tips << text; },
            Qt::QueuedConnection);
    }

    testsupport::TempDir tmp;
    kqservice::BackendServer backend;
    kqservice::MessageServer ms;
    std::unique_ptr<kqservice::GameMachine> machine;
    kqservice::CloudGameOptions options;
    std::unique_ptr<kqservice::CloudGame> game;
    std::string portal;
    QPointer<GameWeb> view;
    QPointer<GameCloud> cloud;
    QStringList tips;

private:
    std::list<testsupport::HeldRelease> m_held;  // a list: the references handed out stay valid
};

inline bool Has(const std::vector<kqservice::GameMachineMessage>& messages, const std::string& text) {
    for (const auto& m : messages) {
        if (m.text.find(text) != std::string::npos) return true;
    }
    return false;
}

class RunningCloudFixture : public CloudPortalFixture {
protected:
    void SetUp() override {
        CloudPortalFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        controls.Install(backend);
    }
    // Signs in, starts a cloud game from the portal and waits until it is
    // shown.
    void showGame() {
        ASSERT_NO_FATAL_FAILURE(makeSignedIn());
        machine->SetPicture(320, 180, std::chrono::milliseconds(33));
        ASSERT_NO_FATAL_FAILURE(play());
        ASSERT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000));
    }
    // showGame, and then the start's own quality request answered.
    void startGame() {
        ASSERT_NO_FATAL_FAILURE(showGame());
        // The stored quality, asked for as the game is shown, has had its
        // answer: the tests count the requests from here.
        ASSERT_TRUE(WaitFor([&] { return cloud && !cloud->child()->storedVideoLevelAsked(); }));
        ASSERT_EQ("sc-1", cloud->child()->scId());
    }
    // The number of quality requests the client has made, once the game
    // machine has got every one: each "/kqapi/displayGrade" the back end
    // answered is followed by one "set_rate_level". The start asks for the
    // stored level when the game is shown, and again when the stored
    // settings land only after that; a count read while one of those is
    // still on its way would be passed by two at once.
    size_t settledRateLevels() {
        size_t asked = 0;
        size_t received = 0;
        const bool settled = WaitFor([&] {
            asked = backend.RequestsTo("/kqapi/displayGrade").size();
            received = machine->ReceivedWithId("set_rate_level").size();
            return received == asked;
        });
        EXPECT_TRUE(settled) << "asked " << asked << ", received " << received;
        return received;
    }
    // The "set_rate_level" messages the game machine got for `level` (the
    // level its "level_config" names).
    size_t rateLevelsFor(int level) const {
        const std::string named = "\"display_grade\":\"" + std::to_string(level) + "\"";
        size_t n = 0;
        for (const auto& m : machine->ReceivedWithId("set_rate_level")) {
            std::string text = m.text;
            text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
            n += text.find(named) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // The user token the play request carried.
    std::string userToken() const {
        const auto plays = backend.RequestsTo("/kqapi/playGame");
        return plays.empty() ? std::string() : kqservice::PortalSite::FormField(plays[0].body, "user_token");
    }

    kqservice::CloudControls controls;
};

}  // namespace gameframetest
