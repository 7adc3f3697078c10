// Socket helpers shared by both ends of a streaming link: loopback TCP only.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>

#include "linkwire.h"

namespace streamlink {
namespace net {

// A listening socket on 127.0.0.1 with a port of the system's choice; -1 on failure.
int ListenLoopback(int* port);
// Accepts one pending connection (-1 when none).
int AcceptOne(int listenFd);
// Connects to a loopback address (anything else is refused); -1 on failure.
int ConnectLoopback(const std::string& address, int port);
// "address:port" of a socket's peer ("" on failure).
std::string PeerName(int fd);
// Writes every byte of the vectors (blocking, no SIGPIPE); false on failure.
bool SendAll(int fd, iovec* iov, int count);
// Writes what the socket takes now without waiting: the number of bytes
// written (0 when it is full), -1 on failure.
long SendSome(int fd, const iovec* iov, int count);
// One message: header and payload.
bool SendMessage(int fd, uint8_t type, const uint8_t* payload, size_t size);
void CloseFd(int* fd);

enum ReadStatus { kReadMore, kReadMessage, kReadClosed, kReadBroken };
// One non-blocking receive into the assembler. kReadMessage when a message is
// complete (take it, then call assembler.Next()); kReadMore when the socket has
// nothing more for now; kReadClosed on an orderly end or a reset; kReadBroken on
// a malformed stream.
ReadStatus ReadSome(int fd, wire::MessageAssembler& assembler, uint64_t* bytes);

// Wakes a thread waiting in poll().
class WakePipe {
 public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  bool Ok() const { return rd_ >= 0; }
  int Fd() const { return rd_; }
  void Wake();
  void Drain();

 private:
  int rd_ = -1;
  int wr_ = -1;
};

}  // namespace net
}  // namespace streamlink
