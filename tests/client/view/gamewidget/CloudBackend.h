// The local back end answering the game views' play and stop requests, for
// the tests of client/view/gamewidget: the client's result key and IV are set
// to the pair the service enciphers the session with. Header only.
// Lifetime: one per test; the destructor stops the back end and puts the
// client's keys back.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "BackendServer.h"
#include "CloudGame.h"
#include "other/ciphersettings.h"
#include "other/httpclient.h"

namespace gamewidgettest {

constexpr char kResultKey[] = "0123456789abcdefghijklmnopqrstuv";  // 32
constexpr char kResultIv[] = "ABCDEFGHIJ123456";                    // 16

// Sets the client's result key and IV to the pair above, the one the local
// service enciphers with (CipherSettings::reset() puts the client's back).
inline bool UseTestResultKeys() {
    CipherKeys keys = CipherSettings::current();
    keys.resultKey = kResultKey;
    keys.resultIv = kResultIv;
    return CipherSettings::set(keys);
}

class CloudBackend {
public:
    CloudBackend() = default;
    CloudBackend(const CloudBackend&) = delete;
    CloudBackend& operator=(const CloudBackend&) = delete;
    ~CloudBackend() {
        backend.Stop();
        CipherSettings::reset();
    }

    // Sets the keys and the request time-outs, starts the back end and puts
    // the cloud game's play and stop paths on it (no message server behind).
    ::testing::AssertionResult Start() {
        if (!UseTestResultKeys()) return ::testing::AssertionFailure() << "result key refused";
        HttpClient::setTimeouts(10000, 30000);
        if (!backend.StartHttp()) return ::testing::AssertionFailure() << backend.LastError();
        kqservice::CloudGameOptions options;
        options.resultKey = kResultKey;
        options.resultIv = kResultIv;
        options.messageServerUrl = "ws://127.0.0.1:1";
        game.reset(new kqservice::CloudGame(options));
        game->Install(backend);
        return ::testing::AssertionSuccess();
    }

    kqservice::BackendServer backend;
    std::unique_ptr<kqservice::CloudGame> game;
};

}  // namespace gamewidgettest
