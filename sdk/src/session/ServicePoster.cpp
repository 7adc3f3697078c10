/*
 * Sends report bodies to the back end on one thread per post and tracks whether the service
 * information still has to go. Each post passes through Start, which records a Job, then Run on
 * the new thread and, for service information, Finished. m_mutex guards the job list and the
 * shutdown flag, m_pendingMutex the pending state. Start takes them in that order, while a post
 * thread takes only the second, so joining a thread with m_mutex held cannot deadlock.
 */
#include "ServicePoster.h"

#include "HttpCurl.h"
#include "JsonGetters.h"
#include "LogExcerpt.h"
#include "tracery.h"

#include <json/json.h>

#include <exception>
#include <system_error>
#include <utility>

constexpr const char* CServicePoster::kQualityPath;
constexpr const char* CServicePoster::kServiceInfoPath;
constexpr int CServicePoster::kTimeoutSeconds;

CServicePoster::CServicePoster(HttpFunction http) : m_http(http ? std::move(http) : HttpFunction(&httpcurl::HttpSend)) {}

CServicePoster::~CServicePoster() { Shutdown(); }

void CServicePoster::SetServiceInfoPending(bool pending) {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_bServiceInfoPending = pending;
    // The mark may belong to a post for the previous setting; clearing it lets the new information
    // go without waiting for that post to end.
    m_bServiceInfoUnderWay = false;
    if (pending) ++m_nPendingGeneration;
}

bool CServicePoster::IsServiceInfoPending() const {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_bServiceInfoPending;
}

bool CServicePoster::WantsServiceInfo() const {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_bServiceInfoPending && !m_bServiceInfoUnderWay;
}

void CServicePoster::Finished(uint64_t generation, bool accepted) {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // A post started at generation 1 that is answered after the flag was set again (generation 2)
    // changes nothing here: neither the new pending flag nor the mark of a newer post.
    if (m_nPendingGeneration != generation) return;
    m_bServiceInfoUnderWay = false;
    if (accepted) m_bServiceInfoPending = false;
}

bool CServicePoster::PostQuality(const std::string& baseUrl, std::string body) {
    return Start(false, baseUrl, std::move(body));
}

bool CServicePoster::PostServiceInfo(const std::string& baseUrl, std::string body) {
    return Start(true, baseUrl, std::move(body));
}

void CServicePoster::Post(const std::string& baseUrl, const T_StatsOutput& output) {
    if (!output.qualityBody.empty()) PostQuality(baseUrl, output.qualityBody);
    if (!output.serviceInfoBody.empty()) PostServiceInfo(baseUrl, output.serviceInfoBody);
}

bool CServicePoster::Start(bool serviceInfo, const std::string& baseUrl, std::string body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bShutdown) return false;
    ReapFinished();
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> pendingLock(m_pendingMutex);
        generation = m_nPendingGeneration;
        // Marked before the thread exists: a quick post could otherwise reach Finished first, and
        // the mark set after it would hold back later service information.
        if (serviceInfo) m_bServiceInfoUnderWay = true;
    }
    Job job;
    // Shared by the job and its thread, so the flag stays valid while the job is moved into the
    // list.
    job.done = std::make_shared<std::atomic<bool>>(false);
    try {
        job.thread = std::thread([this, serviceInfo, baseUrl, generation, body = std::move(body), done = job.done]() {
            Run(serviceInfo, baseUrl, body, generation);
            // Set last, so that a join made after seeing it waits only for the thread to return.
            done->store(true);
        });
    } catch (const std::system_error& e) {
        LOG_ERROR("%s post not started: %s", serviceInfo ? "serviceInfo" : "serviceQuality", e.what());
        // No thread will call Finished for this post, so the mark is taken back here and the
        // information stays pending.
        if (serviceInfo) Finished(generation, false);
        return false;
    }
    m_jobs.push_back(std::move(job));
    return true;
}

void CServicePoster::Run(bool serviceInfo, const std::string& baseUrl, const std::string& body, uint64_t generation) {
    const char* name = serviceInfo ? "serviceInfo" : "serviceQuality";
    LOG_TRACE(serviceInfo ? "sendServiceInfo start" : "sendServiceQuality start");
    std::string reply;
    const int rc = m_http(baseUrl, serviceInfo ? kServiceInfoPath : kQualityPath, body, reply, kTimeoutSeconds);
    bool accepted = false;
    if (rc == 0) {
        // The logger masks the token.
        LOG_INFO("%s: %s", name, body.c_str());
        int status = 0;
        std::string msg;
        // A reply that is not JSON leaves accepted false, although the transfer itself succeeded.
        if (ParseReply(reply, &status, &msg)) {
            if (status != 200) {
                LOG_ERROR("%s[%d] %s err", name, status, LogExcerpt(msg).c_str());
            } else {
                accepted = true;
            }
        }
    } else {
        LOG_WARNING("%s post failed: %d", name, rc);
    }
    if (serviceInfo) Finished(generation, accepted);
    LOG_TRACE(serviceInfo ? "sendServiceInfo end" : "sendServiceQuality end");
}

void CServicePoster::ReapFinished() {
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->done->load()) {
            it->thread.join();  // it has finished its work; it is only returning
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
}

void CServicePoster::WaitIdle() {
    std::list<Job> jobs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taking the list out under the lock and joining outside it keeps Start and RunningPosts
        // from blocking during the wait. A post started meanwhile goes into the emptied list.
        jobs.swap(m_jobs);
    }
    for (Job& job : jobs) job.thread.join();
}

void CServicePoster::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the wait: Start checks it under the same lock, so no job can be added after
        // WaitIdle has taken the list.
        m_bShutdown = true;
    }
    WaitIdle();
}

size_t CServicePoster::RunningPosts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const Job& job : m_jobs) {
        // Jobs that are done but not yet joined are still in the list and are not counted.
        if (!job.done->load()) ++n;
    }
    return n;
}

// {"msg":"ok"} gives status 200 and "ok"; {"status":500} gives 500 and an empty message. JSON that
// is not an object counts as 200 with an empty message. The outputs are written only on success.
bool CServicePoster::ParseReply(const std::string& reply, int* status, std::string* msg) {
    Json::Value root;
    if (!ParseJsonText(reply, &root)) return false;
    int value = 200;
    if (root.isObject() && root.isMember("status")) {
        // With "status" present the default drops to 0, so a value that the getter leaves unset
        // does not pass for 200.
        value = 0;
        GetIntFromWord(root, "status", value);
    }
    std::string text;
    if (root.isObject()) GetStringFromWord(root, "msg", text);
    *status = value;
    *msg = text;
    return true;
}
