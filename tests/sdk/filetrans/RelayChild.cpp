// A stand-in relay child: reads the one-time secret from the file it is
// given, connects to the relay's port on 127.0.0.1, sends the secret, then
// sends every relay frame it receives straight back until the relay closes.
//   relay_child -port PORT PARENT_PID -secret-file FILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

bool ReadAll(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || std::string(argv[1]) != "-port" || std::string(argv[4]) != "-secret-file") return 2;
    std::ifstream in(argv[5], std::ios::binary);
    const std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (secret.size() != 64) return 3;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(argv[2])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 4;
    if (!WriteAll(fd, reinterpret_cast<const uint8_t*>(secret.data()), secret.size())) return 5;
    for (;;) {
        uint8_t head[4];
        if (!ReadAll(fd, head, 4)) break;
        const uint32_t total = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
        if (total < 9 || total > 70000) break;
        std::vector<uint8_t> frame(head, head + 4);
        frame.resize(total);
        if (!ReadAll(fd, frame.data() + 4, total - 4) || !WriteAll(fd, frame.data(), frame.size())) break;
    }
    ::close(fd);
    return 0;
}
