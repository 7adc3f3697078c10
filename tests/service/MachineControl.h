// Commands to the service program's game machine from the program that
// started it (kq_service --control), so that a benchmark can measure the
// client against a game machine in a process of its own. One command a line
// on standard input; each answer is one line on standard output that starts
// with "control: " (the program's other lines are left alone):
//
//   announce-file <size>                  the machine announces one file of
//                                         <size> pattern bytes (PatternByte)
//                                         and answers the client's data
//                                         requests for it
//     -> announced <path>
//   read-file <size> <in flight> <path>   the machine reads the client's
//                                         served file by data requests,
//                                         <in flight> at a time, and checks
//                                         every byte against PatternByte
//     -> read <bytes> <seconds>  |  failed <why>
//   filetrans-count                       -> filetrans-count <n> (the record of data messages
//                                         starts again empty: n is 0)
//   wait-filetrans <n>                    -> filetrans <n>  |  failed <why>
//   bare-offer <offer JSON>               a bare WebRTC end (no session, no
//                                         file transfer) answers a link
//     -> bare-answer <JSON>, then bare-candidate <JSON> lines
//   bare-candidate <JSON>                 the link's candidate
//   bare-ready                            waits (at most 10 s) until the bare
//                                         end's data channel takes a message
//                                         and sends an empty one
//     -> bare-ready  |  failed <why>
//   bare-expect <bytes>                   -> bare-received <bytes> once the
//                                         bare end has received that many
//                                         since the command
//   bare-send <count> <size>              the bare end sends <count>
//                                         messages of <size> bytes, at the
//                                         channel's pace: at most
//                                         kBareBacklog bytes wait to be
//                                         handed to the channel
//     -> bare-sent
//   bare-stop                             -> bare-stopped
//
// Anything else -> failed unknown command. Only the parent holds the pipe:
// nothing else can reach these commands.
//
// Threads: Run reads on a thread of its own until the input ends or Stop;
// answers are written whole, one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace streamlink {
class WebRtcPeer;
}

namespace kqservice {

class GameMachine;

class MachineControl {
public:
    // The bytes of a benchmark's files: byte i of every file.
    static uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>((i * 131) ^ (i >> 12)); }
    // The bytes a bare end's sender lets wait for its data channel: about
    // what a paste keeps in flight (16 replies of 61,440 bytes).
    static constexpr size_t kBareBacklog = 1024 * 1024;

    struct Command {
        std::string name;
        std::vector<std::string> words;  // after the name, split at spaces; the last keeps its spaces
        std::string rest;                // everything after the name
    };
    // Splits one line; false for an empty line.
    static bool ParseLine(const std::string& line, Command* out);

    MachineControl(GameMachine& machine, int inFd, int outFd);
    ~MachineControl();  // Stop()
    MachineControl(const MachineControl&) = delete;
    MachineControl& operator=(const MachineControl&) = delete;

    void Start();
    void Stop();

private:
    void Run();
    void Handle(const std::string& line);
    void Answer(const std::string& text);
    void ReadFile(uint64_t size, uint64_t inFlight, const std::string& path);
    void StopBare();

    GameMachine& m_machine;
    const int m_in;
    const int m_out;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_outLock;

    // The bare end and what it received (its handler's thread).
    std::shared_ptr<streamlink::WebRtcPeer> m_bare;
    std::mutex m_bareLock;
    uint64_t m_bareBytes = 0;
    uint64_t m_bareExpect = 0;  // 0: nothing awaited
};

}  // namespace kqservice
