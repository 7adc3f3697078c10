// Prints what one message server of the local service does with many games
// at once on 127.0.0.1: <games> client / game-machine pairs (500 unless
// given), all connected and registered together. Each client is a session
// library WebSocket that registers with type "ua", starts its game on its own
// game machine (type "gs") and then sends <rounds> in-game commands
// ("set_rate_level"), each as soon as the game machine's reply to the last
// one came back through the relay, so every game talks at the same time.
//
// Figures: set-up times, relay round trips (median, 99th percentile, maximum),
// relayed messages per second, and the process's threads and resident memory
// with everything open. Never fails on timing; exits 1 when a game could not
// be set up or did not finish within the deadline (bounded in count and time).
//
//   message_relay_bench [games] [rounds]

#include "GameMachine.h"
#include "MessageServer.h"
#include "websocket.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::chrono::seconds kDeadline(120);

struct Tally {
    std::mutex mutex;
    std::condition_variable cv;
    size_t registered = 0;
    size_t started = 0;
    size_t finished = 0;
    std::vector<double> roundTripsMs;

    void Count(size_t* what) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++*what;
        }
        cv.notify_all();
    }
    bool WaitFor(size_t* what, size_t count, Clock::time_point until) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_until(lock, until, [&] { return *what >= count; });
    }
};

// One client of one game, driven by its replies on its socket's thread.
class Client : public CWebSocketImpl {
public:
    Client(Tally& tally, std::string serial, std::string key, int rounds)
        : m_tally(tally), m_serial(std::move(serial)), m_key(std::move(key)), m_rounds(rounds), m_socket(this) {
        m_roundTrips.reserve(static_cast<size_t>(rounds));
    }
    ~Client() override { m_socket.StopWebSocket(); }

    bool Open(const std::string& url) {
        std::vector<char> text(url.begin(), url.end());
        text.push_back('\0');
        return m_socket.WebSocketInitUrl(text.data()) == 0;
    }
    void Start() { Send("{\"id\":\"start_game\",\"from\":\"" + m_serial + "\",\"to\":\"" + m_key + "\",\"gp_num\":\"1\"}"); }
    void Play() { SendCommand(); }
    const std::vector<double>& RoundTrips() const { return m_roundTrips; }

private:
    int OnOpen() override {
        Send(kqservice::MessageServer::BuildRegister("ua", m_serial, "t"));
        return 0;
    }
    int RecvMsg(std::string text) override {
        if (text.find("\"register_ack\"") != std::string::npos) {
            m_tally.Count(&m_tally.registered);
        } else if (text.find("\"start_game\"") != std::string::npos) {
            m_tally.Count(&m_tally.started);
        } else if (text.find("\"set_rate_level\"") != std::string::npos) {
            m_roundTrips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - m_sentAt).count());
            if (static_cast<int>(m_roundTrips.size()) < m_rounds) {
                SendCommand();
            } else {
                m_tally.Count(&m_tally.finished);
            }
        }
        return 0;
    }
    int OnClose() override { return 0; }
    int OnError(std::string text) override {
        std::fprintf(stderr, "%s: %s\n", m_serial.c_str(), text.c_str());
        return 0;
    }
    void SendCommand() {
        m_sentAt = Clock::now();
        Send("{\"id\":\"set_rate_level\",\"from\":\"" + m_serial + "\",\"to\":\"" + m_key + "\",\"level_config\":\"2\"}");
    }
    void Send(std::string text) { m_socket.SendToWebSocket(&text[0], static_cast<int>(text.size())); }

    Tally& m_tally;
    const std::string m_serial;
    const std::string m_key;
    const int m_rounds;
    Clock::time_point m_sentAt;
    std::vector<double> m_roundTrips;
    CWebSocket m_socket;
};

double Since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string StatusLine(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name, 0) == 0) return line.substr(line.find(':') + 1);
    }
    return "?";
}

double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
    return v[i];
}

}  // namespace

int main(int argc, char** argv) {
    const int games = argc > 1 ? std::max(1, std::min(std::atoi(argv[1]), 2000)) : 500;
    const int rounds = argc > 2 ? std::max(1, std::min(std::atoi(argv[2]), 1000)) : 20;
    // Every connection takes descriptors at both ends in this one process.
    struct rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const Clock::time_point until = Clock::now() + kDeadline;

    kqservice::MessageServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "message server: %s\n", server.LastError().c_str());
        return 1;
    }
    std::printf("message server %s, room for %zu connections\n", server.Url().c_str(),
                kqservice::MessageServer::ConnectionCapacity());

    Clock::time_point t = Clock::now();
    std::vector<std::unique_ptr<kqservice::GameMachine>> machines;
    for (int i = 0; i < games; ++i) {
        machines.push_back(std::make_unique<kqservice::GameMachine>("GK" + std::to_string(i)));
        machines.back()->SetStreaming(false);
        if (!machines.back()->Start(server.Url()) || Clock::now() > until) {
            std::fprintf(stderr, "game machine %d did not register\n", i);
            return 1;
        }
    }
    std::printf("%d game machines registered, one after another: %.0f ms\n", games, Since(t));

    Tally tally;
    t = Clock::now();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < games; ++i) {
        clients.push_back(std::make_unique<Client>(tally, "SN" + std::to_string(i), "GK" + std::to_string(i), rounds));
        clients.back()->Open(server.Url());
    }
    if (!tally.WaitFor(&tally.registered, static_cast<size_t>(games), until)) {
        std::fprintf(stderr, "only %zu of %d clients registered\n", tally.registered, games);
        return 1;
    }
    std::printf("%d clients connected and registered at once: %.0f ms\n", games, Since(t));

    t = Clock::now();
    for (auto& c : clients) c->Start();
    if (!tally.WaitFor(&tally.started, static_cast<size_t>(games), until)) {
        std::fprintf(stderr, "only %zu of %d games started\n", tally.started, games);
        return 1;
    }
    std::printf("%d games started at once: %.0f ms; %zu connections open on the server\n", games, Since(t),
                server.OpenConnections());

    t = Clock::now();
    for (auto& c : clients) c->Play();
    if (!tally.WaitFor(&tally.finished, static_cast<size_t>(games), until)) {
        std::fprintf(stderr, "only %zu of %d games finished their %d rounds\n", tally.finished, games, rounds);
        return 1;
    }
    const double playMs = Since(t);
    std::printf("threads:%s, resident memory:%s\n", StatusLine("Threads").c_str(), StatusLine("VmRSS").c_str());

    std::vector<double> all;
    for (auto& c : clients) all.insert(all.end(), c->RoundTrips().begin(), c->RoundTrips().end());
    const double relayed = 2.0 * static_cast<double>(all.size());
    std::printf("%d games x %d commands: %.0f ms, %.0f relayed messages/s\n", games, rounds, playMs,
                relayed / (playMs / 1000.0));
    std::printf("round trip client -> game machine -> client: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                Percentile(all, 0.5), Percentile(all, 0.99), Percentile(all, 1.0));

    clients.clear();
    machines.clear();
    server.Stop();
    return 0;
}
