/*
 * Drives a GameMachine, and on request a bare WebRTC end, by text commands read from one
 * descriptor, with the answers written to another. Start opens a stop pipe and begins the thread
 * on which Run cuts the input into lines. Handle parses each line and carries it out on that same
 * thread, so a slow command holds back the next one and also Stop, which joins the thread. The
 * bare end reports through callbacks, so its counters have a lock of their own and Answer writes
 * under another.
 */
#include "MachineControl.h"

#include "RecordRing.h"

#include "FileTransPeer.h"
#include "GameMachine.h"
#include "webrtcpeer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace kqservice {
namespace {

using Clock = std::chrono::steady_clock;

// Reads a big-endian number: the bytes 01 02 give 258. The caller must have checked that p holds
// that many bytes; more than 8 would not fit.
uint64_t Big(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// A data reply's offset and data (status 0); false for anything else.
bool ReadDataReply(const std::vector<uint8_t>& m, uint64_t* offset, const uint8_t** data, uint32_t* length) {
    if (m.size() < 7 || m[0] != 0xA3 || m[1] != 0x09 || m[2] != 0x99) return false;
    size_t at = 5 + Big(&m[5], 2) + 2;  // past the transfer id, the path's length and the path
    // After the path come 8 bytes not read here, the offset (8), the status (1) and the data
    // length (4). A path of 10 bytes puts the offset at 25, the status at 33, the length at 34 and
    // the data at 38.
    if (m.size() < at + 8 + 8 + 1 + 4) return false;
    *offset = Big(&m[at + 8], 8);
    if (m[at + 16] != 0) return false;
    *length = static_cast<uint32_t>(Big(&m[at + 17], 4));
    at += 21;
    // The data must fill the rest of the message exactly; the size check above keeps this
    // subtraction from wrapping.
    if (m.size() - at != *length) return false;
    *data = m.data() + at;
    return true;
}

// Takes decimal digits alone, no sign or space. Nineteen digits stay below 2^64 (about 1.8e19), so
// strtoull cannot overflow.
bool Number(const std::string& text, uint64_t* out) {
    if (text.empty() || text.size() > 19) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    *out = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

bool MachineControl::ParseLine(const std::string& line, Command* out) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t space = text.find(' ');
    // Without a space, find gives npos and the whole line becomes the name. A line that starts
    // with a space gets an empty name and is refused like an empty one.
    out->name = text.substr(0, space);
    out->rest = space == std::string::npos ? std::string() : text.substr(space + 1);
    out->words.clear();
    std::istringstream in(out->rest);
    std::string word;
    while (in >> word) out->words.push_back(word);
    return !out->name.empty();
}

MachineControl::MachineControl(GameMachine& machine, int inFd, int outFd)
    : m_machine(machine), m_in(inFd), m_out(outFd) {}

MachineControl::~MachineControl() { Stop(); }

// Does nothing while a thread is held or when the pipe cannot be made. The pipe comes first
// because Run polls its read end.
void MachineControl::Start() {
    if (m_thread.joinable() || ::pipe2(m_stopPipe, O_CLOEXEC) != 0) return;
    m_thread = std::thread(&MachineControl::Run, this);
}

void MachineControl::Stop() {
    if (m_thread.joinable()) {
        const char stop = 1;
        // One byte in the pipe ends Run's poll, which has no timeout.
        if (::write(m_stopPipe[1], &stop, 1) != 1) {}
        m_thread.join();
    }
    // Closed after the join, as Run may poll the pipe until then. The -1 lets Stop run again, as
    // it does when the destructor follows an explicit Stop.
    for (int& fd : m_stopPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    StopBare();
}

void MachineControl::Run() {
    std::string buffer;
    for (;;) {
        pollfd fds[2] = {{m_in, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        char chunk[4096];
        const ssize_t n = ::read(m_in, chunk, sizeof chunk);
        if (n <= 0) return;  // the parent closed its end
        buffer.append(chunk, static_cast<size_t>(n));
        // One read may bring several lines or part of one; the unfinished tail stays in buffer for
        // the next read.
        for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            Handle(line);
        }
        if (buffer.size() > (1 << 20)) buffer.clear();  // no line is that long
    }
}

void MachineControl::Answer(const std::string& text) {
    const std::string line = "control: " + text + "\n";
    // The command thread and the bare end's callbacks both answer, so the lock is held until the
    // whole line is out, short writes included.
    std::lock_guard<std::mutex> lock(m_outLock);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_out, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// A command whose words or numbers do not fit its branch ends as unknown, and so do
// bare-candidate, bare-ready and bare-send while there is no bare end.
void MachineControl::Handle(const std::string& line) {
    Command c;
    if (!ParseLine(line, &c)) return;
    uint64_t a = 0, b = 0;
    if (c.name == "announce-file" && c.words.size() == 1 && Number(c.words[0], &a)) {
        std::string content(a, '\0');
        for (uint64_t i = 0; i < a; ++i) content[i] = static_cast<char>(PatternByte(i));
        const std::string base = "C:\\Users\\gm\\Desktop\\";
        if (m_machine.AnnounceFiles(base, {{"big.bin", false, std::move(content)}})) {
            Answer("announced " + base + "big.bin");
        } else {
            Answer("failed the file was not announced");
        }
    } else if (c.name == "read-file" && c.words.size() >= 3 && Number(c.words[0], &a) && Number(c.words[1], &b) &&
               b > 0) {
        // The path may hold spaces, so it is cut from rest after the second space: "1000 4 C:\a b"
        // has it at 6, which leaves "C:\a b".
        const size_t pathAt = c.rest.find(' ', c.rest.find(' ') + 1);
        ReadFile(a, b, c.rest.substr(pathAt + 1));
    } else if (c.name == "filetrans-count") {
        // The machine keeps a bounded record, which a long transfer fills:
        // a count starts from an empty one, so that "wait-filetrans" with
        // the count + 1 can always be met.
        m_machine.ClearDataReceived();
        Answer("filetrans-count " + std::to_string(m_machine.FileTransReceived().size()));
    } else if (c.name == "wait-filetrans" && c.words.size() == 1 && Number(c.words[0], &a)) {
        if (m_machine.WaitForFileTrans(a)) {
            Answer("filetrans " + std::to_string(a));
        } else {
            Answer("failed not received within 10 s");
        }
    } else if (c.name == "bare-offer" && !c.rest.empty()) {
        StopBare();
        streamlink::WebRtcPeerOptions options;
        options.iceAddresses = {"127.0.0.1"};
        // As a sender that keeps the channel busy without holding all it has
        // to send: about what a paste keeps in flight (16 replies).
        options.sendBacklog = kBareBacklog;
        auto bare = std::make_shared<streamlink::WebRtcPeer>("bare-channel", options);
        // The first message that reaches the target answers and clears it, so there is one answer
        // a command. With 100 expected and messages of 60 bytes, the second gives "bare-received
        // 120".
        bare->SetDataHandler([this](const uint8_t*, size_t n, uint32_t) {
            bool reached = false;
            uint64_t bytes = 0;
            {
                std::lock_guard<std::mutex> lock(m_bareLock);
                m_bareBytes += n;
                if (m_bareExpect != 0 && m_bareBytes >= m_bareExpect) {
                    reached = true;
                    bytes = m_bareBytes;
                    m_bareExpect = 0;
                }
            }
            // Written after m_bareLock is released, so that a slow output does not hold up the
            // counters.
            if (reached) Answer("bare-received " + std::to_string(bytes));
        });
        bare->SetCandidateHandler([this](const std::string& json) { Answer("bare-candidate " + json); });
        std::string answer;
        if (!bare->AcceptOffer(c.rest, &answer)) {
            bare->Stop();
            Answer("failed the offer was not taken");
            return;
        }
        m_bare = bare;
        Answer("bare-answer " + answer);
    } else if (c.name == "bare-candidate" && m_bare) {
        m_bare->AddRemoteCandidate(c.rest);
    } else if (c.name == "bare-ready" && m_bare) {
        // The end's channel may open a moment after the link's.
        const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
        bool sent = false;
        if (m_bare->WaitConnected(10000)) {
            // An empty message is the probe. It is tried at least once, even if connecting used up
            // the time, then every 10 ms until the deadline.
            while (!(sent = m_bare->SendData(nullptr, 0) == 0) && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Answer(sent ? "bare-ready" : "failed the bare channel did not open");
    } else if (c.name == "bare-expect" && c.words.size() == 1 && Number(c.words[0], &a)) {
        std::lock_guard<std::mutex> lock(m_bareLock);
        m_bareBytes = 0;
        m_bareExpect = a;
    } else if (c.name == "bare-send" && m_bare && c.words.size() == 2 && Number(c.words[0], &a) &&
               Number(c.words[1], &b) && b <= (32u << 20)) {
        // One buffer serves all the messages, at most 32 MiB by the check above; each send has its
        // own 60 s.
        const std::vector<uint8_t> message(b, 0x5A);
        for (uint64_t i = 0; i < a; ++i) {
            // Waits for room while the end holds its backlog, woken as the
            // channel takes pieces (never polled).
            if (m_bare->SendDataWaiting(message.data(), message.size(), Clock::now() + std::chrono::seconds(60)) != 0) {
                Answer("failed message " + std::to_string(i) + " not sent");
                return;
            }
        }
        Answer("bare-sent");
    } else if (c.name == "bare-stop") {
        StopBare();
        Answer("bare-stopped");
    } else {
        Answer("failed unknown command");
    }
}

void MachineControl::ReadFile(uint64_t size, uint64_t inFlight, const std::string& path) {
    const uint64_t chunk = FileTransPeer::kReplyMax;
    // Rounded up: one byte more than two chunks takes 3 requests. A size of 0 takes none and
    // answers with 0 bytes read.
    const uint64_t requests = (size + chunk - 1) / chunk;
    // Every reply is read back below: the machine keeps them all for the
    // read, then forgets them and keeps its usual record again.
    using Ring = RecordRing<std::vector<uint8_t>>;
    m_machine.SetRecordLimits(static_cast<size_t>(requests) + Ring::kDefaultMaxRecords,
                              static_cast<size_t>(size) + Ring::kDefaultMaxBytes);
    // A destructor does this so that the early returns below restore the limits too.
    struct Restore {
        GameMachine& machine;
        ~Restore() {
            machine.ClearDataReceived();
            machine.SetRecordLimits(Ring::kDefaultMaxRecords, Ring::kDefaultMaxBytes);
        }
    } restore{m_machine};
    const size_t before = m_machine.FileTransReceived().size();
    std::vector<uint8_t> packet;
    const Clock::time_point start = Clock::now();
    uint64_t sent = 0;
    for (uint64_t answered = 0; answered < requests;) {
        // Keeps the window full: with 2 in flight, requests 0 and 1 go out at once and request 2
        // follows the first reply. An inFlight of 0 would send nothing and wait in vain, so Handle
        // refuses it.
        while (sent < requests && sent - answered < inFlight) {
            FileTransPeer::BuildDataRequest(sent * chunk, 1, path, &packet);
            if (m_machine.SendData(packet) != 0) return Answer("failed request " + std::to_string(sent) + " not sent");
            ++sent;
        }
        if (!m_machine.WaitForFileTrans(before + answered + 1))
            return Answer("failed no reply " + std::to_string(answered) + " within 10 s");
        ++answered;
    }
    // Taken before the bytes are checked, so the check does not count as transfer time.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Every reply holds the file's bytes at its offset.
    const std::vector<std::vector<uint8_t>> replies = m_machine.FileTransReceived();
    uint64_t bytes = 0;
    for (size_t r = before; r < replies.size(); ++r) {
        uint64_t offset = 0;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        if (!ReadDataReply(replies[r], &offset, &data, &length))
            return Answer("failed reply " + std::to_string(r - before) + " refused");
        for (uint32_t i = 0; i < length; ++i) {
            if (data[i] != PatternByte(offset + i))
                return Answer("failed reply " + std::to_string(r - before) + " differs at " + std::to_string(i));
        }
        bytes += length;
    }
    std::ostringstream out;
    out << "read " << bytes << ' ' << seconds;
    Answer(out.str());
}

void MachineControl::StopBare() {
    if (m_bare) m_bare->Stop();
    m_bare.reset();
}

}  // namespace kqservice
