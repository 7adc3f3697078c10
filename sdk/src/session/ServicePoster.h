// CServicePoster: posts a session's quality reports ("/api/handle/serviceQuality")
// and service information ("/api/handle/serviceInfo") to the back end, each on
// a thread of its own so that the streaming callback never waits for the back
// end, and owns the service-information pending flag.
//
// Every post thread is kept and joined: finished ones when the next post
// starts, the rest by WaitIdle() and by the destructor. A post therefore never
// outlives the poster (a member of the session), whatever the back end does;
// the destructor waits at most one transfer time-out.
//
// The service information stays pending (and goes again with the next
// quality report) until the back end answers it with "status" 200 or without
// "status"; a failed transfer, another status or a reply that is not JSON
// leave it pending.
#pragma once

#include "StreamStats.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CServicePoster {
public:
    // httpcurl::HttpSend's signature.
    using HttpFunction =
        std::function<int(std::string url, std::string path, std::string body, std::string& reply, int timeout)>;

    static constexpr const char* kQualityPath = "/api/handle/serviceQuality";
    static constexpr const char* kServiceInfoPath = "/api/handle/serviceInfo";
    static constexpr int kTimeoutSeconds = 3;

    // `http` defaults to httpcurl::HttpSend.
    explicit CServicePoster(HttpFunction http = nullptr);
    ~CServicePoster();  // waits for every post
    CServicePoster(const CServicePoster&) = delete;
    CServicePoster& operator=(const CServicePoster&) = delete;

    // Set after a successful "register_ack" of a game start. An acceptance
    // that arrives afterwards for a post made before it does not clear it:
    // the new game's service information still goes.
    void SetServiceInfoPending(bool pending);
    bool IsServiceInfoPending() const;
    // Pending and no post of it under way: the next report carries it. A
    // post that is refused or fails lets the report after it try again.
    bool WantsServiceInfo() const;

    // Posts to `baseUrl` (the session's report base URL) on a new thread.
    // False when the thread cannot be made or the poster is shutting down.
    bool PostQuality(const std::string& baseUrl, std::string body);
    bool PostServiceInfo(const std::string& baseUrl, std::string body);
    // Posts what a statistics event produced (its non-empty bodies).
    void Post(const std::string& baseUrl, const T_StatsOutput& output);

    // Waits until no post runs.
    void WaitIdle();
    // Refuses new posts, then waits for the running ones.
    void Shutdown();
    size_t RunningPosts() const;

    // Reads a back-end reply: false when it is not JSON; else *status is its
    // "status" read as an int (200 when it has none) and *msg its "msg".
    static bool ParseReply(const std::string& reply, int* status, std::string* msg);

private:
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    bool Start(bool serviceInfo, const std::string& baseUrl, std::string body);
    void Run(bool serviceInfo, const std::string& baseUrl, const std::string& body, uint64_t generation);
    // Ends the post of `generation`: an acceptance clears the pending flag,
    // unless the flag was set again after `generation`.
    void Finished(uint64_t generation, bool accepted);
    void ReapFinished();  // with m_mutex held

    HttpFunction m_http;
    mutable std::mutex m_pendingMutex;
    bool m_bServiceInfoPending = false;
    uint64_t m_nPendingGeneration = 0;  // counts the times the flag was set
    bool m_bServiceInfoUnderWay = false;  // a post of this generation runs

    mutable std::mutex m_mutex;
    bool m_bShutdown = false;
    std::list<Job> m_jobs;
};
