/*
 * Opens, reads, writes and closes a link's TCP sockets, on loopback addresses only, and offers a
 * pipe that ends a poll() early. Messages go out through SendMessage, which hands header and
 * payload to SendAll, and come in through ReadSome, which receives straight into a
 * MessageAssembler until a message is complete. Connected sockets stay in blocking mode: SendAll
 * waits for room, while SendSome and ReadSome ask for no waiting on each call. Nothing here locks,
 * so callers must keep two threads from sending on one socket at once.
 */
#include "linksocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "linksdp.h"

namespace streamlink {
namespace net {
namespace {

// Turns off Nagle's algorithm so small messages such as pings leave at once; a failure only costs
// delay, so the result is ignored.
void Tune(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

std::string Name(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = {0};
  if (!inet_ntop(AF_INET, &a.sin_addr, buf, sizeof(buf))) return "";
  return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

int ListenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof(a);
  // The tests run left to right: bind picks the port, and only then can getsockname read it back
  // into a.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

int AcceptOne(int listenFd) {
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return -1;
  // Receives are non-blocking (MSG_DONTWAIT); sends block.
  int flags = fcntl(fd, F_GETFL);
  // SendAll needs a blocking socket: with O_NONBLOCK left on, a full send buffer would give EAGAIN
  // and count as a failure.
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  Tune(fd);
  return fd;
}

int ConnectLoopback(const std::string& address, int port) {
  if (!sdp::IsLoopback(address) || port <= 0 || port > 65535) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return -1;
  }
  Tune(fd);
  return fd;
}

std::string PeerName(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return "";
  return Name(a);
}

// Uses up the caller's vectors as bytes leave. With lengths 25 and 100 and 40 bytes taken, the
// first is passed over and the second moves on by 15 with 85 left.
bool SendAll(int fd, iovec* iov, int count) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t left = static_cast<size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

// Leaves the vectors unchanged, so after a short count the caller must skip the sent bytes itself
// and finish that message before starting another.
long SendSome(int fd, const iovec* iov, int count) {
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = static_cast<size_t>(count);
  for (;;) {
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool SendMessage(int fd, uint8_t type, const uint8_t* payload, size_t size) {
  uint8_t header[wire::kHeaderSize];
  wire::WriteHeader(header, type, static_cast<uint32_t>(size));
  iovec iov[2];
  iov[0].iov_base = header;
  iov[0].iov_len = sizeof(header);
  iov[1].iov_base = const_cast<uint8_t*>(payload);
  iov[1].iov_len = size;
  return SendAll(fd, iov, size > 0 ? 2 : 1);
}

void CloseFd(int* fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

ReadStatus ReadSome(int fd, wire::MessageAssembler& assembler, uint64_t* bytes) {
  for (;;) {
    size_t want = assembler.SpaceSize();
    // No room means a finished message is still held; a zero-length recv would return 0 and look
    // like a closed peer, so Commit(0) reports the message again.
    ssize_t n = want == 0 ? 0 : recv(fd, assembler.Space(), want, MSG_DONTWAIT);
    if (want > 0 && n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return kReadMore;
      return kReadClosed;
    }
    if (want > 0 && n == 0) return kReadClosed;
    if (bytes) *bytes += static_cast<uint64_t>(n);
    switch (assembler.Commit(static_cast<size_t>(n))) {
      case wire::MessageAssembler::kReady:
        return kReadMessage;
      case wire::MessageAssembler::kError:
        return kReadBroken;
      case wire::MessageAssembler::kNeedMore:
        break;
    }
  }
}

WakePipe::WakePipe() {
  int fds[2];
  // Both ends are non-blocking so that Wake cannot hang on a full pipe and Drain stops once it is
  // empty.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    rd_ = fds[0];
    wr_ = fds[1];
  }
}

WakePipe::~WakePipe() {
  CloseFd(&rd_);
  CloseFd(&wr_);
}

void WakePipe::Wake() {
  uint8_t b = 1;
  ssize_t n = write(wr_, &b, 1);
  (void)n;  // a full pipe already wakes the reader
}

void WakePipe::Drain() {
  uint8_t buf[64];
  while (read(rd_, buf, sizeof(buf)) > 0) {
  }
}

}  // namespace net
}  // namespace streamlink
