/*
 * Runs a loopback listener and its clients in short poll rounds. Listen opens the listening
 * socket; each Run then either accepts one connection or reads from one client, and Send writes to
 * the sole client. The client list is shared between threads under m_clientLock, while the
 * listening socket has no lock and belongs to the thread that calls Listen and Run.
 */
#include "KQTcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tracery.h"

namespace {

std::mutex g_tcpServerLock;
CKQTcpServer* g_tcpServer = nullptr;

constexpr int kRoundMs = 10;
// Counts the listening socket too, so a round polls at most 63 clients beside it.
constexpr size_t kMaxSockets = 64;
constexpr time_t kSendLimitSeconds =
    5;  // a blocked send to a client gives up after this  // listening socket and clients together
constexpr int kBacklog = 5;

}  // namespace

CKQTcpServer* CKQTcpServer::GetInstance() {
    std::lock_guard<std::mutex> lock(g_tcpServerLock);
    if (g_tcpServer == nullptr) g_tcpServer = new CKQTcpServer();
    return g_tcpServer;
}

void CKQTcpServer::DeleteInstance() {
    std::lock_guard<std::mutex> lock(g_tcpServerLock);
    delete g_tcpServer;
    g_tcpServer = nullptr;
}

CKQTcpServer::~CKQTcpServer() {
    std::lock_guard<std::mutex> lock(m_clientLock);
    for (int fd : m_clients) ::close(fd);
    m_clients.clear();
    if (m_listenSocket >= 0) ::close(m_listenSocket);
}

std::string CKQTcpServer::GetLanAddress() { return "127.0.0.1"; }

int CKQTcpServer::Listen(int port) {
    // The old listener goes first, even when the new port turns out to be invalid or no port can
    // be bound. Clients already accepted stay connected.
    if (m_listenSocket >= 0) {
        ::close(m_listenSocket);
        m_listenSocket = -1;
        m_port = 0;
    }
    // Any bind or listen failure moves on to the next port. If 65535 fails as well, port becomes
    // 65536, the loop ends and the result is 0; a start value outside 1 to 65535 gives 0 at once.
    for (; port > 0 && port <= 65535; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        const int flags = ::fcntl(fd, F_GETFL, 0);
        // Non-blocking, so that accept cannot hang when a connection reported by poll has gone
        // before it is taken.
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            LOG_ERROR("socket set nonblocking error");  // log text fixed by the design
            ::close(fd);
            return -1;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, kBacklog) == 0) {
            m_listenSocket = fd;
            m_port = port;
            return port;
        }
        ::close(fd);
    }
    return 0;
}

int CKQTcpServer::Run(char* buffer, int size) {
    std::vector<pollfd> fds;
    // The listener must stay at index 0: the code after poll reads its result there and starts the
    // clients at index 1.
    if (m_listenSocket >= 0) fds.push_back({m_listenSocket, POLLIN, 0});
    {
        // Held only while the list is copied, so a sender does not wait for the poll.
        std::lock_guard<std::mutex> lock(m_clientLock);
        for (int fd : m_clients) {
            if (fds.size() >= kMaxSockets) break;
            fds.push_back({fd, POLLIN, 0});
        }
    }
    if (fds.empty()) return 0;
    if (::poll(fds.data(), fds.size(), kRoundMs) <= 0) return 0;

    size_t first = 0;
    if (m_listenSocket >= 0) {
        first = 1;
        if (fds[0].revents & POLLIN) {
            // The accepted socket does not inherit the listener's non-blocking mode on Linux. The
            // close-on-exec flag keeps it out of programs started later.
            const int client = ::accept4(m_listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                LOG_INFO("accept client socket %d", client);
                std::lock_guard<std::mutex> lock(m_clientLock);
                if (m_maxClients > 0 && m_clients.size() >= m_maxClients) {
                    LOG_INFO("client socket %d over the limit, closed", client);
                    ::close(client);
                } else if (std::find(m_clients.begin(), m_clients.end(), client) == m_clients.end()) {
                    // A client that stops reading fails a send after the limit
                    // instead of holding the sender (and the client lock) for ever.
                    timeval limit{kSendLimitSeconds, 0};
                    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                    m_clients.push_back(client);
                }
            }
            // Data waiting at a client is not lost: poll reports it again in the next round.
            return 0;
        }
    }
    for (size_t i = first; i < fds.size(); ++i) {
        // Any event counts, not just POLLIN, so a hang-up or error also reaches recv and gets the
        // client dropped.
        if (fds[i].revents == 0) continue;
        // size must be positive: with 0 or less nothing is read, n is 0 and the readable client is
        // dropped as if it had closed.
        const ssize_t n = size > 0 ? ::recv(fds[i].fd, buffer, static_cast<size_t>(size), 0) : 0;
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        LOG_ERROR("client socket %d closed or failed", fds[i].fd);
        DropClient(fds[i].fd);
        return -1;
    }
    return 0;
}

void CKQTcpServer::DropClients() {
    std::lock_guard<std::mutex> lock(m_clientLock);
    for (int fd : m_clients) ::close(fd);
    m_clients.clear();
}

void CKQTcpServer::StopListening() {
    if (m_listenSocket >= 0) ::close(m_listenSocket);
    // Run then polls the clients alone, and neither the destructor nor Listen closes the old
    // descriptor again.
    m_listenSocket = -1;
}

void CKQTcpServer::DropClient(int fd) {
    std::lock_guard<std::mutex> lock(m_clientLock);
    auto it = std::find(m_clients.begin(), m_clients.end(), fd);
    // DropClients may have closed the socket already; closing only what is still listed avoids
    // closing a number that the system has since given to something else.
    if (it == m_clients.end()) return;
    m_clients.erase(it);
    ::close(fd);
}

int CKQTcpServer::Send(const char* data, int length) {
    // Held for the whole transfer, so packets from several threads do not mix. The cost is that
    // accepting or dropping a client waits for a slow send.
    std::lock_guard<std::mutex> lock(m_clientLock);
    if (m_clients.size() != 1 || length < 0) return -1;
    // The client socket blocks (accepted sockets are blocking here, with a
    // send limit): the loop only carries on after a signal or a short write.
    int sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
        // which would end the process by default. After a short write of 6 out of 10 bytes the
        // next call sends the remaining 4 from data + 6.
        const ssize_t n = ::send(m_clients[0], data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // Part of the data may already have gone out. The client stays listed; Run drops it once
        // its socket reports the failure.
        if (n <= 0) return -1;
        sent += static_cast<int>(n);
    }
    return sent;
}

size_t CKQTcpServer::ClientCount() {
    std::lock_guard<std::mutex> lock(m_clientLock);
    return m_clients.size();
}
