// A cancel switch for back-end requests that a worker has under way.
//
// The owner of the workers (the portal view) holds one; every request the
// workers post through HttpClient::post with it can be ended from another
// thread: cancel() marks the switch and shuts down the sockets of the
// requests that are waiting for their replies, so their reads return at once
// and the posts fail. A request started after cancel() fails without being
// sent. Only the connect and send of a request are not cut short (they are
// bounded by the client's connect time-out).
//
// Threads: any. One mutex guards the flag and the list of sockets; a socket
// is listed only between its request's send and the end of its reply, by
// the thread that posts it, and shut down (never closed) by cancel(), so the
// posting thread still owns and closes it.
#pragma once

#include <mutex>
#include <set>

class HttpCancel {
public:
    HttpCancel() = default;
    HttpCancel(const HttpCancel&) = delete;
    HttpCancel& operator=(const HttpCancel&) = delete;

    // Marks the switch (for good) and shuts down every listed socket.
    void cancel();
    bool isCancelled() const;

    // Used by HttpClient::post: lists a connected socket; false (not listed)
    // when the switch is already marked.
    bool attach(int socket);
    void detach(int socket);

private:
    mutable std::mutex m_mutex;
    bool m_bCancelled = false;
    std::set<int> m_sockets;
};
