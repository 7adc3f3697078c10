// The local service's game machine: the remote end of one cloud game.
//
// It connects to the message server (a CWebSocket client), registers there
// with type "gs" under its key ("gl_key"), and answers what a session sends
// it through the relay:
//  - "start_game", "takePlayGame", "reconPlayGame": the start acknowledgement
//    (code 200 and "control_version" "2.0" unless scripted otherwise); the
//    sender becomes the machine's client. A take-over by another device first
//    tells the previous client "taken_away" (code 200) and ends its link.
//    A "play_config" that asks for a picture (ReadPlayConfig) sets the
//    stream's size and rate and switches to the game-like picture
//    (GamePicture); any other play_config leaves the picture as it was;
//  - "rtc_sdp" offer: the streaming link's far end takes it, sends the answer
//    and its candidates back as "rtc_sdp" and connects; "rtc_sdp" candidates
//    are handed to the far end. The offer picks the far end: a WebRTC offer
//    gets a webrtcbin peer (streamlink::WebRtcPeer: H.264 of the test
//    picture, an Opus tone, the data channel; ICE on 127.0.0.1 only), the
//    raw transport's offer the loopback end (streamlink::RemoteEnd);
//  - "restart_game", "set_rate_level", "set_hang_up_timer", "manual_save":
//    a reply with the same id (code 200 unless scripted);
//  - "stop_game": ends the link and, unless switched off, answers
//    "stop_game_ack";
//  - "monitor": "get" is answered with the monitor count (SetMonitorCount),
//    "set" with a reply of id "monitor" (code 200 unless scripted under
//    "monitor");
//  - "set_handle_enable", "mousemode", "runas" and "uniltrans" are recorded.
// Every data-channel message of its client is recorded as received and, when
// it reads as one, decoded as an input packet (DecodeInputPacket).
// While the link is up it streams a moving test picture (I420, see
// TestPicture; encoded as H.264 on a WebRTC link). It announces text and files on a test's request, answers the
// client's data requests for the files it announced, and asks the client for
// its files (FileTransPeer). On a test's request it sends data-channel messages and any
// server-side message to its client. It records the messages and the
// data-channel messages it receives: the latest RecordRing::kDefaultMaxRecords
// of each within RecordRing::kDefaultMaxBytes unless SetRecordLimits says
// otherwise, so a game that runs for hours holds no more than that.
//
// All members are thread-safe. Handlers run on the socket's and the link's
// threads; Stop() joins them all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "EncodedLoop.h"
#include "FileTransPeer.h"
#include "RecordRing.h"
#include "websocket.h"

namespace streamlink {
class GameEnd;
}

namespace kqservice {

// One input packet of the client as the game machine reads it. Multi-byte
// fields are big-endian on the wire.
struct InputPacket {
    enum Type { Mouse, Keyboard, GamePad, Touch, Text };
    Type type = Text;
    uint8_t sequence = 0;
    uint8_t length = 0;  // the length byte
    uint8_t kind = 0;    // 2 mouse, 1/6 keyboard, 3/8 gamepad, 0 touch, the text's type byte
    bool resend = false;
    std::vector<uint8_t> bytes;
    // mouse
    int16_t x = 0, y = 0;
    int8_t relativex = 0, relativey = 0;
    uint8_t btn = 0;
    int8_t wheel = 0;
    // keyboard: (virtual key, down)
    std::vector<std::pair<uint16_t, uint8_t>> keys;
    // gamepad
    uint8_t player = 0;
    uint16_t wButtons = 0;
    uint8_t lt = 0, rt = 0;
    int16_t lx = 0, ly = 0, rx = 0, ry = 0;
    // touch: the two header bytes and each point's (bits, x, y)
    uint8_t touchA = 0, touchBits = 0;
    std::vector<std::tuple<uint8_t, uint16_t, uint16_t>> points;
    // text
    std::string text;
};

struct GameMachineMessage {
    std::string id;
    std::string from;
    std::string text;  // as received
};

class GameMachine : private CWebSocketImpl {
public:
    // The longest SendData waits for a WebRTC link's data channel to open.
    static constexpr int kChannelOpenWaitMs = 30000;

    explicit GameMachine(std::string key);
    ~GameMachine() override;  // Stop()

    GameMachine(const GameMachine&) = delete;
    GameMachine& operator=(const GameMachine&) = delete;

    // Connects to the message server and registers; true once "register_ack"
    // with code 200 came back within the time-out.
    bool Start(const std::string& messageServerUrl, const std::string& token = "gs-token",
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Ends the link, the stream and the connection.
    void Stop();
    const std::string& Key() const { return m_key; }

    // ---- script
    // The code and msg of the reply to a command id ("start_game",
    // "takePlayGame", "reconPlayGame", "restart_game", "set_rate_level",
    // "set_hang_up_timer", "manual_save"); 200 "success" by default.
    void SetReply(const std::string& id, int code, const std::string& msg = "success");
    // Off: the command id gets no reply at all.
    void SetAnswer(const std::string& id, bool answer);
    // The reply to the next message of that command id only, taken before
    // the standing script above: code and msg, or with `answer` off no reply
    // at all. Several are taken in the order they were pushed (a machine
    // that accepts one quality change and refuses the next).
    void PushReply(const std::string& id, int code, const std::string& msg = "success", bool answer = true);
    // The start acknowledgement's "control_version"; empty: left out.
    void SetControlVersion(const std::string& version);
    // Whether "stop_game" is answered with "stop_game_ack" (default on).
    void SetAckStop(bool ack);
    // Picture size (even) and the time between frames; the plain test
    // picture (TestPicture).
    void SetPicture(int width, int height, std::chrono::milliseconds interval);
    // The size and frame rate of the stream now, and whether it is the
    // game-like picture.
    struct PictureSettings {
        int width = 0;
        int height = 0;
        double fps = 0;
        bool gameLike = false;
    };
    PictureSettings Picture() const;
    // Stretches of the game-like picture encoded beforehand (EncodedLoop),
    // one per codec. A WebRTC link whose codec and picture (size, rate, the
    // game-like picture) match one of them is sent its frames over and over,
    // one at each due time, instead of pictures encoded live; other links
    // are encoded live as before.
    void SetEncodedLoops(std::vector<std::shared_ptr<const EncodedLoop>> loops);
    // Streaming on or off (default on).
    void SetStreaming(bool on);
    // How the next WebRTC links' answers go (WebRtcPeerOptions): webrtcbin's
    // reply taken no sooner than `holdMs` after the request, or refused.
    void SetAnswerTrouble(int holdMs, bool refuse);
    // On: the data channels of the next WebRTC links wait before they open
    // (WebRtcPeerOptions::holdChannel) while the media flows. Off: the
    // current link's channels go on opening, and later links' open at once.
    void HoldDataChannel(bool on);
    // The count "monitor" "get" is answered with (default 2).
    void SetMonitorCount(int count);

    // ---- clipboard and file transfer (module 9), as a game machine does it
    // Announces text (UTF-8) to the client; false when it is not valid UTF-8
    // or there is no link.
    bool AnnounceText(const std::string& utf8);
    // Announces files and folders under base (kind 0) and from then on
    // answers the client's data requests for those files on its own, as
    // every data request is answered (refused for a path it does not have).
    // With keepEarlier the files announced before stay served too (a game
    // machine that still answers for a list the client replaced).
    bool AnnounceFiles(const std::string& base, const std::vector<FileTransPeer::RemoteFile>& files,
                       bool keepEarlier = false);
    // Asks the client for a piece of a file it announced (a data request);
    // the reply is recorded like every other message.
    bool RequestFileData(const std::string& path, uint64_t offset, uint16_t transferId);
    // Data requests of the client answered so far.
    size_t FileDataRequests() const { return m_fileTrans.DataRequests(); }
    size_t FileDataRequestsFor(const std::string& path) const { return m_fileTrans.DataRequestsFor(path); }
    size_t FileDataRequestsFor(const std::string& path, uint64_t offset) const {
        return m_fileTrans.DataRequestsFor(path, offset);
    }
    // The replies to the next `count` data requests leave `delay` after their
    // request (a slow game machine); later ones at once again. Replies are
    // sent in the order they fall due, by a thread of the machine's own, so
    // requests keep arriving meanwhile.
    void SetFileReplyDelay(std::chrono::milliseconds delay, size_t count = SIZE_MAX);

    // ---- inject
    // {"id":<id>,"from":<key>,"to":<client>,"body":{"code":<code>,"msg":<msg>}}
    bool SendToClient(const std::string& id, int code, const std::string& msg);
    // Any text to the message server.
    bool SendRaw(const std::string& text);
    // One data-channel message on the link; the link's SendData result (-1
    // when there is no link). On a WebRTC link that is up it first waits for
    // the data channel to open (kChannelOpenWaitMs at most).
    int SendData(const std::vector<uint8_t>& bytes);
    // Ends the link from this side (the session sees it drop).
    void DropLink();
    // While on, the link's data handler waits (on the link's thread) after
    // recording each message, so a raw link's end reads nothing more from
    // its socket and the client's sends back up; off lets it go on. A link
    // that ends, and Stop, let it go too.
    void HoldReading(bool on);
    // While on, each message from the message server waits (on the socket's
    // thread) before it is recorded or answered: a game machine that reads
    // its signalling late. Off lets them go on, in order; Stop lets them go.
    void HoldSignalling(bool on);

    // ---- observe
    // How many messages and how many data-channel messages are kept (each
    // at least one) and the bytes each record may hold; the oldest go first.
    // The waits below count what is kept.
    void SetRecordLimits(size_t maxRecords, size_t maxBytes);
    // Forgets the data-channel messages kept so far.
    void ClearDataReceived();
    std::vector<GameMachineMessage> Received() const;
    std::vector<GameMachineMessage> ReceivedWithId(const std::string& id) const;
    bool WaitFor(const std::string& id, size_t count,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until the newest message kept passes `pred`, looked at as each
    // one arrives (nothing is copied: a flood is not slowed by the waiter).
    // Gives up once no message has arrived for `quiet`: a long flood on a
    // busy machine may take longer than that, a lost message never passes.
    bool WaitForNewest(const std::function<bool(const GameMachineMessage&)>& pred,
                       std::chrono::milliseconds quiet = std::chrono::seconds(10)) const;
    // The device serial of the current client; empty when none.
    std::string Client() const;
    bool IsLinkUp() const;
    bool WaitLinkUp(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    uint64_t FramesSent() const;
    // The stream's frame clock (FramePacer): frame N of a link is due at the
    // link's start + N x the interval and carries that time as its timestamp;
    // a frame the stream got to after its successor was due is dropped.
    struct StreamCounters {
        uint64_t sent = 0;     // frames the link took, since the machine started
        uint64_t dropped = 0;  // frames passed over because they were late
        uint64_t refused = 0;  // frames made that the link did not take
        uint64_t preEncoded = 0;  // of those sent, frames of an encoded stretch (SetEncodedLoops)
        uint64_t next = 0;     // the next frame's index on the latest link streamed
        bool making = false;   // a frame is being made or sent just now
    };
    StreamCounters Stream() const;
    std::vector<std::vector<uint8_t>> DataReceived() const;
    bool WaitForData(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The same as WaitForNewest for the data-channel messages.
    bool WaitForNewestData(const std::function<bool(const std::vector<uint8_t>&)>& pred,
                           std::chrono::milliseconds quiet = std::chrono::seconds(10)) const;
    size_t LinksMade() const;
    // The received data-channel messages of the clipboard and file-transfer
    // module (0xA3 0x09 ...), in order.
    std::vector<std::vector<uint8_t>> FileTransReceived() const;
    bool WaitForFileTrans(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The received replies of the drive-redirection module (0xA3 0x0C ...),
    // in order: the answers to drive requests sent with SendData.
    std::vector<std::vector<uint8_t>> DriveReceived() const;
    bool WaitForDrive(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The received data-channel messages that read as input packets, in order.
    std::vector<InputPacket> InputPackets() const;
    // Called with every received data-channel message that reads as an input
    // packet, on the link's thread, as it arrives (empty: none). It must not
    // call back into the machine.
    void SetInputObserver(std::function<void(const InputPacket&)> observer);
    // Reads one data-channel message as an input packet: mouse (kind 2),
    // keyboard (1, resent 6), gamepad (3, resent 8), touch (0) by their
    // layouts, else a text packet (sequence 1, the type byte as kind). False
    // when the length byte does not match the size or a layout is broken.
    static bool DecodeInputPacket(const std::vector<uint8_t>& bytes, InputPacket* out);

    // The test picture of the frame sent at `timestampMs`: I420 planes of a
    // width x height picture whose bars move with the time.
    static void TestPicture(uint32_t timestampMs, int width, int height, std::vector<uint8_t>* y,
                            std::vector<uint8_t>* u, std::vector<uint8_t>* v);
    // The picture of a start that asked for one: coloured tiles with one-pixel
    // grid lines, stripes of 1 to 4 pixels (where picture quality shows), a
    // ball that crosses the screen every two seconds, and the stream's clock
    // (seconds and milliseconds) in large digits at the top left.
    static void GamePicture(uint32_t timestampMs, int width, int height, std::vector<uint8_t>* y,
                            std::vector<uint8_t>* u, std::vector<uint8_t>* v);
    // Reads a start command's "play_config" text: a JSON object with
    // "width" and "height" (even, 16 to 3840 by 16 to 2160) and "fps" (1 to
    // 240). False, with *settings untouched, for any other text.
    static bool ReadPlayConfig(const std::string& playConfig, PictureSettings* settings);
    // The play_config text that asks for that picture.
    static std::string BuildPlayConfig(int width, int height, int fps);

    static std::string BuildReply(const std::string& id, const std::string& from, const std::string& to, int code,
                                  const std::string& msg, const std::string& controlVersion = "");

private:
    int RecvMsg(std::string text) override;
    int OnOpen() override;
    int OnClose() override;
    int OnError(std::string text) override;

    void Reply(const std::string& id, const std::string& to);
    void OnStartCommand(const std::string& id, const std::string& from, const std::string& playConfig);
    void OnRtcSdp(const std::string& from, const std::string& bodyText, const std::string& type,
                  const std::string& sdpText);
    std::shared_ptr<streamlink::GameEnd> TakeLink();
    void StreamLoop();
    void ReplyLoop();
    void QueueFileReply(std::vector<uint8_t> reply);
    template <typename Pred>
    bool WaitUntil(std::chrono::milliseconds timeout, Pred pred) const;

    const std::string m_key;
    std::unique_ptr<CWebSocket> m_socket;
    std::string m_token;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_registered = false;
    int m_registerCode = 0;
    std::map<std::string, std::pair<int, std::string>> m_replies;
    std::map<std::string, bool> m_answer;
    struct PushedReply {
        int code;
        std::string msg;
        bool answer;
    };
    std::map<std::string, std::deque<PushedReply>> m_pushedReplies;
    std::string m_controlVersion = "2.0";  // wire text fixed by the design
    int m_monitorCount = 2;
    bool m_ackStop = true;
    int m_width = 64;
    int m_height = 48;
    std::chrono::nanoseconds m_interval{std::chrono::milliseconds(20)};
    bool m_gameLike = false;
    bool m_streaming = true;
    int m_answerHoldMs = 0;
    bool m_refuseAnswer = false;
    bool m_holdChannel = false;
    std::string m_client;
    RecordRing<GameMachineMessage> m_received;
    RecordRing<std::vector<uint8_t>> m_data;
    FileTransPeer m_fileTrans;
    std::function<void(const InputPacket&)> m_inputObserver;
    bool m_holdReading = false;  // under m_mutex
    bool m_holdSignalling = false;  // under m_mutex
    std::shared_ptr<streamlink::GameEnd> m_link;
    std::vector<std::shared_ptr<const EncodedLoop>> m_loops;
    std::shared_ptr<const EncodedLoop> m_linkLoop;  // the stretch m_link is sent; null: encoded live
    size_t m_linksMade = 0;
    uint64_t m_framesSent = 0;
    uint64_t m_framesDropped = 0;
    uint64_t m_framesRefused = 0;
    uint64_t m_framesPreEncoded = 0;
    uint64_t m_nextFrame = 0;
    bool m_makingFrame = false;

    std::atomic<bool> m_stop{false};
    std::thread m_streamThread;

    // Delayed data replies by the time they fall due.
    std::mutex m_replyMutex;
    std::condition_variable m_replyCv;
    std::multimap<std::chrono::steady_clock::time_point, std::vector<uint8_t>> m_pendingReplies;
    std::chrono::milliseconds m_replyDelay{0};
    size_t m_delayedReplies = 0;
    std::thread m_replyThread;
};

}  // namespace kqservice
