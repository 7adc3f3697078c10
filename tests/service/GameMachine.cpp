/*
 * Plays the game machine's end of a remote play session, with scripted behaviour and a record of
 * what reaches it. Start opens the web socket, OnOpen registers on it, and RecvMsg then handles
 * each incoming message: commands get the replies set beforehand, and an offer from the current
 * client builds the link. StreamLoop sends made or pre-encoded pictures over that link, while
 * ReplyLoop sends file replies that are held back. The script, link, counters and records share
 * m_mutex, and m_cv wakes both the loops and the waiting callers; the file replies have a mutex of
 * their own. Stop must run before a second Start, and it ends both threads before it ends the
 * link.
 */
#include "GameMachine.h"

#include <algorithm>
#include <cstring>

#include "FramePacer.h"

#include "remoteend.h"
#include "rtcsignal.h"
#include "webrtcpeer.h"
#include "streamlink.h"

#include <json/json.h>

#include <memory>
#include <utility>

namespace kqservice {

namespace {

// Accepts only text whose top level is a JSON object. `out` may have been written to even when the
// result is false, so callers use it only on true.
bool ParseObject(const std::string& text, Json::Value* out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // JsonCpp throws, rather than returning false, when the nesting goes past its stack limit. The
    // text comes from the other side, so that has to end as a plain refusal here.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), out, &errors)) return false;
    } catch (const std::exception&) {
        return false;
    }
    // An array or a bare number parses well too, but looking up a member by key in it would throw
    // later.
    return out->isObject();
}

// The empty indentation makes the writer put everything on one line without extra white space.
std::string CompactText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Reads a member leniently: the number 7 gives "7" and true gives "true". A missing key, a null,
// an array or an object gives the empty string, so callers can't tell these apart from an empty
// text.
std::string TextOf(const Json::Value& object, const char* key) {
    if (!object.isObject() || !object.isMember(key)) return "";
    const Json::Value& v = object[key];
    if (v.isString()) return v.asString();
    if (v.isNumeric() || v.isBool()) return v.asString();
    return "";
}

}  // namespace

GameMachine::GameMachine(std::string key) : m_key(std::move(key)) {}

GameMachine::~GameMachine() { Stop(); }

// True only once a register_ack with code 200 has come in. After a false return from a failed
// connection or a time-out the socket object is still held, so Stop has to run before Start can be
// tried again.
bool GameMachine::Start(const std::string& messageServerUrl, const std::string& token,
                        std::chrono::milliseconds timeout) {
    {
        // The registration state is cleared before the socket exists, so an acknowledgement from
        // an earlier run can't satisfy the wait at the end.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_socket) return false;
        m_token = token;
        m_registered = false;
        m_registerCode = 0;
    }
    // Stop leaves this flag set. It must be down before the threads start, or both loops would end
    // at once and WaitUntil would return without waiting.
    m_stop = false;
    m_socket.reset(new CWebSocket(this));
    // The URL is copied so that it can be handed over as a writable buffer with a closing zero.
    std::vector<char> url(messageServerUrl.begin(), messageServerUrl.end());
    url.push_back('\0');
    if (m_socket->WebSocketInitUrl(url.data()) != 0) return false;
    m_streamThread = std::thread(&GameMachine::StreamLoop, this);
    m_replyThread = std::thread(&GameMachine::ReplyLoop, this);
    // A registration answered with another code doesn't cut this short: the wait goes on until the
    // time-out or Stop.
    return WaitUntil(timeout, [&] { return m_registered; });
}

// Can be called again, and by the destructor after an explicit call: each join checks joinable and
// each pointer is checked first. The socket object goes last, because the link's handlers send
// their candidates through it until the link has stopped.
void GameMachine::Stop() {
    {
        // Under the lock, so the stream loop cannot miss it between its
        // check and its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_socket) m_socket->StopWebSocket();
    if (m_streamThread.joinable()) m_streamThread.join();
    {
        // Replies that are not yet due are thrown away. Taking this mutex after m_stop was set
        // also means ReplyLoop is either already waiting, and gets the notification below, or will
        // see the flag on its next check.
        std::lock_guard<std::mutex> lock(m_replyMutex);
        m_pendingReplies.clear();
    }
    m_replyCv.notify_all();
    if (m_replyThread.joinable()) m_replyThread.join();
    HoldReading(false);
    // The link is taken out under the lock but stopped without it, since its data and state
    // handlers lock m_mutex themselves.
    std::shared_ptr<streamlink::GameEnd> link = TakeLink();
    if (link) link->Stop();
    m_socket.reset();
}

// ---------------------------------------------------------------------------
// Script

void GameMachine::SetMonitorCount(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_monitorCount = count;
}

// The reply stands until it is replaced. For the start commands its code also decides whether
// OnStartCommand takes the sender as the client.
void GameMachine::SetReply(const std::string& id, int code, const std::string& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[id] = {code, msg};
}

// With false, Reply stays silent for this id. The command itself is still carried out, so a start
// command can make its sender the client without an answer.
void GameMachine::SetAnswer(const std::string& id, bool answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer[id] = answer;
}

// Queued replies are used up one per command, oldest first, and go before anything set by SetReply
// or SetAnswer. With `answer` false the entry is spent on silence.
void GameMachine::PushReply(const std::string& id, int code, const std::string& msg, bool answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pushedReplies[id].push_back({code, msg, answer});
}

void GameMachine::SetControlVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_controlVersion = version;
}

void GameMachine::SetAckStop(bool ack) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ackStop = ack;
}

// Goes back to the plain bar picture. As encoded loops are matched only for game-like pictures,
// links made after this get none, until a start command with a valid play config sets the size and
// rate again.
void GameMachine::SetPicture(int width, int height, std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_width = width;
    m_height = height;
    m_interval = interval;
    m_gameLike = false;
    m_cv.notify_all();
}

GameMachine::PictureSettings GameMachine::Picture() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    PictureSettings p;
    p.width = m_width;
    p.height = m_height;
    // The interval is held in nanoseconds: 16666666 gives just over 60 frames per second. An
    // interval of zero reports 0 instead of dividing by it.
    p.fps = m_interval.count() > 0 ? 1e9 / static_cast<double>(m_interval.count()) : 0;
    p.gameLike = m_gameLike;
    return p;
}

// Takes the config only as a whole: width, height and fps must all be integers within range, or
// `settings` stays untouched. A width given as the text "1920" is refused.
bool GameMachine::ReadPlayConfig(const std::string& playConfig, PictureSettings* settings) {
    Json::Value c;
    if (!ParseObject(playConfig, &c)) return false;
    // Looking up a missing key gives a null value, which fails the isInt test below, so absence
    // needs no check of its own.
    const Json::Value& w = c["width"];
    const Json::Value& h = c["height"];
    const Json::Value& f = c["fps"];
    if (!w.isInt() || !h.isInt() || !f.isInt()) return false;
    const int width = w.asInt(), height = h.asInt(), fps = f.asInt();
    // Odd sizes are refused because the chroma planes have half the width and half the height of
    // the luma plane.
    if (width < 16 || width > 3840 || height < 16 || height > 2160 || width % 2 || height % 2) return false;
    if (fps < 1 || fps > 240) return false;
    settings->width = width;
    settings->height = height;
    settings->fps = fps;
    settings->gameLike = true;
    return true;
}

// Writes the form that ReadPlayConfig reads. The values aren't checked here, so a caller can also
// build a config that will be refused.
std::string GameMachine::BuildPlayConfig(int width, int height, int fps) {
    Json::Value c(Json::objectValue);
    c["width"] = width;
    c["height"] = height;
    c["fps"] = fps;
    return CompactText(c);
}

// The loops are looked at only when a WebRTC offer is taken up. A link that already exists keeps
// the loop it was given.
void GameMachine::SetEncodedLoops(std::vector<std::shared_ptr<const EncodedLoop>> loops) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loops = std::move(loops);
}

// Switching off leaves the link up; StreamLoop merely treats it as gone. When switched on again
// the link counts as new, so the frame clock, the next-frame number and the encoded loop start
// from the beginning.
void GameMachine::SetStreaming(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streaming = on;
    m_cv.notify_all();
}

// Both values are copied into the peer's options when an offer arrives, so they affect the next
// WebRTC link and not the present one.
void GameMachine::SetAnswerTrouble(int holdMs, bool refuse) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerHoldMs = holdMs;
    m_refuseAnswer = refuse;
}

// Switching the hold on matters only for links made afterwards. Switching it off also releases the
// channel of the present link.
void GameMachine::HoldDataChannel(bool on) {
    std::shared_ptr<streamlink::GameEnd> link;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdChannel = on;
        if (!on) link = m_link;
    }
    // The cast gives null when there is no link or it is of the other kind, and then there is
    // nothing to release.
    if (auto peer = std::dynamic_pointer_cast<streamlink::WebRtcPeer>(link)) peer->ReleaseChannel();
}

// ---------------------------------------------------------------------------
// Inject

std::string GameMachine::BuildReply(const std::string& id, const std::string& from, const std::string& to, int code,
                                    const std::string& msg, const std::string& controlVersion) {
    Json::Value root(Json::objectValue);
    root["id"] = id;
    root["from"] = from;
    root["to"] = to;
    Json::Value body(Json::objectValue);
    body["code"] = code;
    body["msg"] = msg;
    // Without a version the member is left out altogether, rather than sent as an empty text.
    if (!controlVersion.empty()) body["control_version"] = controlVersion;
    root["body"] = body;
    return CompactText(root);
}

// True only if the socket took the whole call with result 0. The length passed on doesn't count
// the closing zero.
bool GameMachine::SendRaw(const std::string& text) {
    if (!m_socket) return false;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    return m_socket->SendToWebSocket(buf.data(), static_cast<int>(text.size())) == 0;
}

bool GameMachine::SendToClient(const std::string& id, int code, const std::string& msg) {
    return SendRaw(BuildReply(id, m_key, Client(), code, msg));
}

// Applies to the next `count` file replies; each takes one off the count, and later ones are no
// longer delayed.
void GameMachine::SetFileReplyDelay(std::chrono::milliseconds delay, size_t count) {
    std::lock_guard<std::mutex> lock(m_replyMutex);
    m_replyDelay = delay;
    m_delayedReplies = count;
}

// Sends at once, or hands the reply to ReplyLoop when it is to be delayed or others are pending.
// The queue is sorted by due time, so a delayed reply can be overtaken: with a delay of 500 ms for
// one reply, the first at 0 ms is due at 500, and a second arriving at 100 ms is due at 100 and
// goes out first.
void GameMachine::QueueFileReply(std::vector<uint8_t> reply) {
    {
        std::lock_guard<std::mutex> lock(m_replyMutex);
        if (m_delayedReplies > 0 && m_replyDelay.count() > 0) {
            --m_delayedReplies;
            m_pendingReplies.emplace(std::chrono::steady_clock::now() + m_replyDelay, std::move(reply));
            // The loop may be asleep until some other due time, so it has to look at the front of
            // the queue again.
            m_replyCv.notify_all();
            return;
        }
        if (!m_pendingReplies.empty()) {
            // Behind the delayed ones that are due first.
            m_pendingReplies.emplace(std::chrono::steady_clock::now(), std::move(reply));
            m_replyCv.notify_all();
            return;
        }
    }
    // Runs after the mutex is released, as SendData may wait for the data channel to open.
    SendData(reply);
}

// Sends pending replies in order of their due time. After each wait it starts over from the top,
// because the queue may have a new front, may have been cleared, or Stop may have been called.
void GameMachine::ReplyLoop() {
    std::unique_lock<std::mutex> lock(m_replyMutex);
    while (!m_stop) {
        if (m_pendingReplies.empty()) {
            m_replyCv.wait(lock, [&] { return m_stop || !m_pendingReplies.empty(); });
            continue;
        }
        const auto due = m_pendingReplies.begin()->first;
        if (std::chrono::steady_clock::now() < due) {
            // Needs no condition: an early wake-up just leads to another look at the clock and the
            // front entry.
            m_replyCv.wait_until(lock, due);
            continue;
        }
        // The reply is taken out of the queue before the mutex is released. Sending may block, and
        // meanwhile QueueFileReply and Stop must be able to lock the queue.
        std::vector<uint8_t> reply = std::move(m_pendingReplies.begin()->second);
        m_pendingReplies.erase(m_pendingReplies.begin());
        lock.unlock();
        SendData(reply);
        lock.lock();
    }
}

// Gives -1 without a link, otherwise the link's own result, which callers here compare with 0 for
// success. The copied pointer keeps the link alive if another thread drops it during the send.
int GameMachine::SendData(const std::vector<uint8_t>& bytes) {
    std::shared_ptr<streamlink::GameEnd> link;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        link = m_link;
    }
    if (!link) return -1;
    // A WebRTC link is up before its data channel opens, and on a busy
    // machine the channel may take a while longer: a message sent meanwhile
    // waits for it, as a game machine's would.
    if (auto peer = std::dynamic_pointer_cast<streamlink::WebRtcPeer>(link)) peer->WaitChannelOpen(kChannelOpenWaitMs);
    return link->SendData(bytes.data(), bytes.size());
}

// Detaches the link and its encoded loop in one step, so StreamLoop can't see one without the
// other. Since the pointer is swapped out, only one of several callers gets the link and stops it;
// the rest get null.
std::shared_ptr<streamlink::GameEnd> GameMachine::TakeLink() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<streamlink::GameEnd> link;
    link.swap(m_link);
    m_linkLoop.reset();
    m_cv.notify_all();
    return link;
}

// Ends a reading hold first, so that a data handler parked in it wakes before its link is stopped.
// A hold set by HoldReading therefore doesn't outlast the link.
void GameMachine::DropLink() {
    HoldReading(false);
    std::shared_ptr<streamlink::GameEnd> link = TakeLink();
    if (link) link->Stop();
}

// While on, each data message is still recorded and announced to waiters, but its handler then
// sleeps: the input observer and the file answer come only after the release.
void GameMachine::HoldReading(bool on) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdReading = on;
    }
    m_cv.notify_all();
}

// While on, RecvMsg sleeps before it records its message, so held messages don't show up in
// Received until the release.
void GameMachine::HoldSignalling(bool on) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdSignalling = on;
    }
    m_cv.notify_all();
}

// ---------------------------------------------------------------------------
// Observe

void GameMachine::SetRecordLimits(size_t maxRecords, size_t maxBytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.SetLimits(maxRecords, maxBytes);
    m_data.SetLimits(maxRecords, maxBytes);
}

// WaitForData and the other counts over data start again from zero after this; the signalling
// messages are kept.
void GameMachine::ClearDataReceived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.Clear();
}

std::vector<GameMachineMessage> GameMachine::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.All();
}

std::vector<GameMachineMessage> GameMachine::ReceivedWithId(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<GameMachineMessage> out;
    m_received.ForEach([&](const GameMachineMessage& m) {
        if (m.id == id) out.push_back(m);
    });
    return out;
}

// The base of the counting waits. `pred` runs with m_mutex held, so it must read the members
// directly: calling a method that locks would deadlock. Whatever it looks at must be changed under
// the same mutex and followed by a notification. When Stop ends the wait, the result is still what
// `pred` says at that moment.
template <typename Pred>
bool GameMachine::WaitUntil(std::chrono::milliseconds timeout, Pred pred) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return pred() || m_stop.load(); }) && pred();
}

// Counts all records with this id that the ring holds at the time, including those that came
// before the call.
bool GameMachine::WaitFor(const std::string& id, size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil(timeout, [&] {
        size_t n = 0;
        m_received.ForEach([&](const GameMachineMessage& m) { n += m.id == id ? 1 : 0; });
        return n >= count;
    });
}

namespace {
// Waits on `cv` until the newest record of `ring` passes `pred`; false once
// `quiet` went by without a record added, or on `stop`. The caller's lock
// guards the ring.
template <typename Record, typename Pred>
bool WaitForNewestRecord(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         const std::atomic<bool>& stop, const RecordRing<Record>& ring,
                         std::chrono::milliseconds quiet, const Pred& pred) {
    const auto passes = [&] {
        const Record* newest = ring.Newest();
        return newest && pred(*newest);
    };
    for (;;) {
        // Read under the same lock that the wait releases, so no record can slip in unnoticed
        // between this count and the wait.
        const size_t seen = ring.Added();
        // Each added record starts the quiet time afresh: with 200 ms of quiet and a record every
        // 150 ms the wait goes on without an overall limit. Only the newest record is tested, so
        // one that is followed by another before this thread wakes is passed over.
        if (!cv.wait_for(lock, quiet, [&] { return passes() || ring.Added() != seen || stop.load(); })) return false;
        // Tested before the stop flag, so a record that passes still counts while the machine is
        // being stopped.
        if (passes()) return true;
        if (stop.load()) return false;
    }
}
}  // namespace

bool GameMachine::WaitForNewest(const std::function<bool(const GameMachineMessage&)>& pred,
                                std::chrono::milliseconds quiet) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return WaitForNewestRecord(lock, m_cv, m_stop, m_received, quiet, pred);
}

std::string GameMachine::Client() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client;
}

bool GameMachine::IsLinkUp() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_link && m_link->IsConnected();
}

// Looks every 2 ms instead of waiting on m_cv, and holds the lock only for each look. The first
// look comes before the time check, so a zero time-out still reports a link that is already up.
bool GameMachine::WaitLinkUp(std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!IsLinkUp()) {
        if (std::chrono::steady_clock::now() > end || m_stop) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

uint64_t GameMachine::FramesSent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_framesSent;
}

// All values are copied in one hold of the lock. StreamLoop updates its counters in one hold as
// well, so a snapshot never shows half of a frame's result.
GameMachine::StreamCounters GameMachine::Stream() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    StreamCounters c;
    c.sent = m_framesSent;
    c.dropped = m_framesDropped;
    c.refused = m_framesRefused;
    c.preEncoded = m_framesPreEncoded;
    c.next = m_nextFrame;
    c.making = m_makingFrame;
    return c;
}

std::vector<std::vector<uint8_t>> GameMachine::DataReceived() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.All();
}

bool GameMachine::WaitForData(size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil(timeout, [&] { return m_data.Size() >= count; });
}

bool GameMachine::WaitForNewestData(const std::function<bool(const std::vector<uint8_t>&)>& pred,
                                    std::chrono::milliseconds quiet) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return WaitForNewestRecord(lock, m_cv, m_stop, m_data, quiet, pred);
}

namespace {
// Tells the kind by the first two bytes, and wants at least one byte after them.
bool IsFileTrans(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xA3 && bytes[1] == 0x09;
}
bool IsDrive(const std::vector<uint8_t>& bytes) { return bytes.size() >= 3 && bytes[0] == 0xA3 && bytes[1] == 0x0C; }
}  // namespace

// False both when no packet could be built from the text and when it could not be sent.
bool GameMachine::AnnounceText(const std::string& utf8) {
    std::vector<uint8_t> packet;
    return FileTransPeer::BuildTextAnnounce(utf8, &packet) && SendData(packet) == 0;
}

bool GameMachine::AnnounceFiles(const std::string& base, const std::vector<FileTransPeer::RemoteFile>& files,
                                bool keepEarlier) {
    std::vector<uint8_t> packet;
    if (!FileTransPeer::BuildFileAnnounce(base, files, &packet)) return false;
    // Done before the announcement goes out: the other side may ask for file data as soon as it
    // has it, and the answer is looked up in what is served here.
    m_fileTrans.Serve(base, files, keepEarlier);
    return SendData(packet) == 0;
}

// Tells only whether the request was sent. The data comes back as ordinary messages, to be found
// with WaitForFileTrans and FileTransReceived.
bool GameMachine::RequestFileData(const std::string& path, uint64_t offset, uint16_t transferId) {
    std::vector<uint8_t> packet;
    FileTransPeer::BuildDataRequest(offset, transferId, path, &packet);
    return SendData(packet) == 0;
}

std::vector<std::vector<uint8_t>> GameMachine::FileTransReceived() const {
    std::vector<std::vector<uint8_t>> out;
    // DataReceived returns a copy, which lives until the loop ends, so moving the entries out of
    // it leaves the records as they were.
    for (std::vector<uint8_t>& bytes : DataReceived())
        if (IsFileTrans(bytes)) out.push_back(std::move(bytes));
    return out;
}

std::vector<std::vector<uint8_t>> GameMachine::DriveReceived() const {
    std::vector<std::vector<uint8_t>> out;
    for (std::vector<uint8_t>& bytes : DataReceived())
        if (IsDrive(bytes)) out.push_back(std::move(bytes));
    return out;
}

bool GameMachine::WaitForDrive(size_t count, std::chrono::milliseconds timeout) const {
    // Goes through the ring directly: DriveReceived would lock m_mutex a second time inside the
    // wait.
    return WaitUntil(timeout, [&] {
        size_t n = 0;
        m_data.ForEach([&](const std::vector<uint8_t>& bytes) { n += IsDrive(bytes) ? 1 : 0; });
        return n >= count;
    });
}

bool GameMachine::WaitForFileTrans(size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil(timeout, [&] {
        size_t n = 0;
        m_data.ForEach([&](const std::vector<uint8_t>& bytes) { n += IsFileTrans(bytes) ? 1 : 0; });
        return n >= count;
    });
}

size_t GameMachine::LinksMade() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_linksMade;
}

void GameMachine::TestPicture(uint32_t timestampMs, int width, int height, std::vector<uint8_t>* y,
                              std::vector<uint8_t>* u, std::vector<uint8_t>* v) {
    // Vertical bars 8 pixels wide that move right with the time, over a
    // gradient from top to bottom. Rows differ only by the gradient, so
    // each is the bar row plus its row number; the chroma rows are one
    // gradient across (u) and one value each (v).
    const uint32_t shift = timestampMs / 10;
    const int cw = width / 2, ch = height / 2;
    y->resize(static_cast<size_t>(width) * height);
    u->resize(static_cast<size_t>(cw) * ch);
    v->resize(u->size());
    std::vector<uint8_t> bars(static_cast<size_t>(width));
    // The shift grows by one every 10 ms. After 80 ms it is 8, which swaps light and dark bars,
    // and after 160 ms the row is the same as at the start.
    for (int c = 0; c < width; ++c) bars[c] = ((c + shift) / 8) % 2 ? 200 : 40;
    for (int r = 0; r < height; ++r) {
        uint8_t* row = y->data() + static_cast<size_t>(r) * width;
        const uint8_t add = static_cast<uint8_t>(r & 0xFF);
        // The sum wraps at 256: a light bar of 200 in row 100 gives 300, stored as 44.
        for (int c = 0; c < width; ++c) row[c] = static_cast<uint8_t>(bars[c] + add);
    }
    for (int c = 0; c < cw; ++c) (*u)[c] = static_cast<uint8_t>((c * 4 + shift) & 0xFF);
    // Only the first u row is computed; the others are copies of it.
    for (int r = 1; r < ch; ++r) std::memcpy(u->data() + static_cast<size_t>(r) * cw, u->data(), cw);
    for (int r = 0; r < ch; ++r) {
        // Once the shift exceeds the rest, the unsigned subtraction wraps around, and the mask
        // still leaves the right low byte.
        std::memset(v->data() + static_cast<size_t>(r) * cw, static_cast<uint8_t>((r * 4 + 255 - shift) & 0xFF), cw);
    }
}

namespace {

// The seven segments (a to g, bit 0 to 6) of the digits 0 to 9.
const uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Clips the rectangle to the plane, so one that is partly or wholly outside is allowed and an
// empty one draws nothing. The plane must already hold stride * rows bytes.
void FillRect(std::vector<uint8_t>* plane, int stride, int rows, int x0, int y0, int w, int h, uint8_t value) {
    const int x1 = std::min(stride, x0 + w), y1 = std::min(rows, y0 + h);
    for (int r = std::max(0, y0); r < y1; ++r) {
        for (int c = std::max(0, x0); c < x1; ++c) (*plane)[static_cast<size_t>(r) * stride + c] = value;
    }
}

// One digit, `size` pixels tall, with its top left at (x, y).
void DrawDigit(std::vector<uint8_t>* plane, int stride, int rows, int x, int y, int size, int digit) {
    // The strokes are an eighth of the height thick, but at least 2 pixels. A size of 108 gives a
    // digit 54 wide with strokes of 13.
    const int t = std::max(2, size / 8), w = size / 2;
    const int half = size / 2;
    const uint8_t on = 235;
    const uint8_t bits = kSegments[digit % 10];
    // Each set bit draws one stroke: the digit 1 has the bits 0x06, so only b and c are drawn, the
    // two on the right side.
    if (bits & 0x01) FillRect(plane, stride, rows, x, y, w, t, on);                    // a
    if (bits & 0x02) FillRect(plane, stride, rows, x + w - t, y, t, half, on);         // b
    if (bits & 0x04) FillRect(plane, stride, rows, x + w - t, y + half, t, half, on);  // c
    if (bits & 0x08) FillRect(plane, stride, rows, x, y + size - t, w, t, on);         // d
    if (bits & 0x10) FillRect(plane, stride, rows, x, y + half, t, half, on);          // e
    if (bits & 0x20) FillRect(plane, stride, rows, x, y, t, half, on);                 // f
    if (bits & 0x40) FillRect(plane, stride, rows, x, y + half - t / 2, w, t, on);     // g
}

}  // namespace

// Paints from back to front: tiles and stripes, colours, ball, clock. Later parts simply overwrite
// earlier ones, so their order matters. The picture depends only on the arguments, and the planes
// are resized to fit, which lets the caller reuse the same buffers for frame after frame.
void GameMachine::GamePicture(uint32_t timestampMs, int width, int height, std::vector<uint8_t>* y,
                              std::vector<uint8_t>* u, std::vector<uint8_t>* v) {
    const int cw = width / 2, ch = height / 2;
    y->resize(static_cast<size_t>(width) * height);
    u->resize(static_cast<size_t>(cw) * ch);
    v->resize(u->size());
    const int tile = std::max(8, height / 18);   // 60 px at 1080 rows
    // One step every 8 ms, so the ramp of 64 steps comes round every 512 ms.
    const uint32_t drift = timestampMs / 8;      // the tiles' shading drifts
    const int stripesTop = height - height / 6;  // the stripe band at the bottom
    // Tile rows: grid lines every `tile` pixels; between them a checker of
    // two tile shades and a diagonal ramp that drifts with the time. A row is
    // fixed by its tile row's parity and its ramp phase (row + drift, 64
    // steps), so the 128 possible rows are made once and copied: making the
    // picture must cost far less than encoding it.
    std::vector<uint8_t> rows(static_cast<size_t>(128) * width);
    for (int parity = 0; parity < 2; ++parity) {
        for (int phase = 0; phase < 64; ++phase) {
            uint8_t* row = rows.data() + static_cast<size_t>(parity * 64 + phase) * width;
            for (int c = 0; c < width; ++c) {
                const int checker = ((c / tile + parity) & 1) ? 40 : 0;
                // The brightest tile value is 50 + 40 + 63 = 153, which fits in a byte and stays
                // below the 220 of the grid lines.
                row[c] = c % tile == 0 ? 220 : static_cast<uint8_t>(50 + checker + ((c + phase) & 63));
            }
        }
    }
    // Four blocks of vertical stripes 1, 2, 3 and 4 pixels wide.
    std::vector<uint8_t> stripes(static_cast<size_t>(width));
    for (int c = 0; c < width; ++c) {
        // At a width of 1920 each block covers 480 columns: column 960 falls in block 2, whose
        // stripes are 3 pixels wide.
        const int block = std::min(3, c * 4 / width);
        stripes[c] = ((c / (block + 1)) % 2) ? 230 : 25;
    }
    for (int r = 0; r < height; ++r) {
        uint8_t* row = y->data() + static_cast<size_t>(r) * width;
        // Tested before the grid line: with 1080 rows the band starts at row 900, which is also a
        // multiple of the tile size 60.
        if (r >= stripesTop) {
            std::memcpy(row, stripes.data(), width);
        } else if (r % tile == 0) {
            std::memset(row, 220, width);
        } else {
            // The row and the drift are folded into the phase, to which the prepared rows add the
            // column. Equal values therefore lie along diagonals.
            const int parity = (r / tile) & 1, phase = static_cast<int>((r + drift) & 63);
            std::memcpy(row, rows.data() + static_cast<size_t>(parity * 64 + phase) * width, width);
        }
    }
    // Chroma: each tile its own colour; u turns with the time.
    for (int r = 0; r < ch; ++r) {
        uint8_t* ur = u->data() + static_cast<size_t>(r) * cw;
        uint8_t* vr = v->data() + static_cast<size_t>(r) * cw;
        // A chroma row stands for two luma rows, hence the doubling before the division by the
        // tile size.
        const int ty = (2 * r) / tile;
        // A row in the same tile row as the one above has the same colours and is copied. With
        // tiles of 60, chroma rows 0 to 29 share one computation and row 30 is worked out anew.
        if (r > 0 && (2 * (r - 1)) / tile == ty) {
            std::memcpy(ur, ur - cw, cw);
            std::memcpy(vr, vr - cw, cw);
            continue;
        }
        for (int c = 0; c < cw; ++c) {
            const int tx = (2 * c) / tile;
            // The values stay between 80 and 175. The time adds one step every 40 ms, so the 96
            // steps come round after 3840 ms.
            ur[c] = static_cast<uint8_t>(128 + ((tx * 37 + ty * 11 + timestampMs / 40) % 96) - 48);
            vr[c] = static_cast<uint8_t>(128 + ((ty * 29 + tx * 7) % 96) - 48);
        }
    }
    // The ball: across and back every four seconds, bobbing up and down.
    const int size = std::max(8, height / 8);
    const uint32_t phase = timestampMs % 4000;
    const int travel = std::max(1, width - size);
    // The phase rises to 2000 and falls back, so the ball reverses without a jump. At 1920 by 1080
    // the ball is 135 wide and travels 1785 pixels: 892 at 1000 ms, 1785 at 2000 ms and 892 again
    // at 3000 ms.
    const int bx = static_cast<int>((phase < 2000 ? phase : 4000 - phase) * static_cast<uint32_t>(travel) / 2000);
    const uint32_t bob = timestampMs % 1000;
    // Chosen so that the ball's lowest position ends at the stripes: with 1080 rows it is 900 -
    // 135 - 270 = 495, which puts the ball's top at 765 at most and its bottom at 900.
    const int span = std::max(1, stripesTop - size - height / 4);
    const int by = height / 4 + static_cast<int>((bob < 500 ? bob : 1000 - bob) * static_cast<uint32_t>(span) / 500);
    FillRect(y, width, height, bx, by, size, size, 16);
    // Inset by 2 pixels on each side, which leaves a dark edge round the bright square.
    FillRect(y, width, height, bx + 2, by + 2, size - 4, size - 4, 245);
    FillRect(u, cw, ch, bx / 2, by / 2, size / 2, size / 2, 60);
    FillRect(v, cw, ch, bx / 2, by / 2, size / 2, size / 2, 220);
    // The clock: seconds (three digits) and milliseconds (three digits).
    const int digit = std::max(10, height / 10);
    const int step = digit * 3 / 4;
    // A dark box behind the digits keeps them readable on the moving tiles. With 1080 rows it is
    // 594 by 135, and the last digit ends at column 512.
    FillRect(y, width, height, 0, 0, step * 7 + digit / 4, digit + digit / 4, 16);
    // The seconds start again from 0 after 1000, so 83456 ms shows as 083 and 456.
    const uint32_t seconds = timestampMs / 1000 % 1000, millis = timestampMs % 1000;
    const int digits[6] = {static_cast<int>(seconds / 100),    static_cast<int>(seconds / 10 % 10),
                           static_cast<int>(seconds % 10),     static_cast<int>(millis / 100),
                           static_cast<int>(millis / 10 % 10), static_cast<int>(millis % 10)};
    for (int i = 0; i < 6; ++i) {
        // The milliseconds are moved right by half a step, which makes the gap for the dot drawn
        // after the loop.
        const int x = digit / 8 + i * step + (i >= 3 ? step / 2 : 0);
        DrawDigit(y, width, height, x, digit / 8, digit, digits[i]);
    }
    FillRect(y, width, height, digit / 8 + 3 * step, digit / 8 + digit - digit / 8, digit / 8, digit / 8, 235);
}

// ---------------------------------------------------------------------------
// Socket callbacks (the socket's reader thread)

int GameMachine::OnOpen() {
    // Registers as soon as the connection is open. The result arrives later as a register_ack in
    // RecvMsg, which wakes Start.
    Json::Value reg(Json::objectValue);
    reg["id"] = "register";
    reg["type"] = "gs";
    reg["uid"] = m_key;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reg["token"] = m_token;
    }
    SendRaw(CompactText(reg));
    return 0;
}

int GameMachine::OnClose() { return 0; }

int GameMachine::OnError(std::string) { return 0; }

// Records each message and wakes the waiters before acting on it. A caller that WaitFor lets go
// may therefore run before the reply to that message has been sent. Text that is not a JSON object
// gives -1 and isn't recorded.
int GameMachine::RecvMsg(std::string text) {
    Json::Value root;
    if (!ParseObject(text, &root)) return -1;
    GameMachineMessage m;
    m.id = TextOf(root, "id");
    m.from = TextOf(root, "from");
    m.text = text;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_holdSignalling || m_stop; });
        m_received.Add(m, m.id.size() + m.from.size() + m.text.size());
        if (m.id == "register_ack") {
            // A missing code, or one that isn't an integer, counts as 0 and thus as not
            // registered.
            m_registerCode = root.isMember("code") && root["code"].isInt() ? root["code"].asInt() : 0;
            m_registered = m_registerCode == 200;
        }
        m_cv.notify_all();
    }
    if (m.id == "register_ack" || m.id == "ping_ack") return 0;

    if (m.id == "start_game" || m.id == "takePlayGame" || m.id == "reconPlayGame") {  // wire text fixed by the design
        OnStartCommand(m.id, m.from, TextOf(root, "play_config"));
    } else if (m.id == "rtc_sdp") {
        const Json::Value& body = root["body"];
        if (!body.isObject()) return 0;
        // The description may come as plain text or as a nested object. A nested one is written
        // back to text, so OnRtcSdp gets a string either way.
        const std::string sdp =
            body.isMember("sdp") && !body["sdp"].isString() ? CompactText(body["sdp"]) : TextOf(body, "sdp");
        OnRtcSdp(m.from, CompactText(body), TextOf(body, "type"), sdp);
    } else if (m.id == "stop_game") {
        // A stop from anyone but the current client is ignored: it gets no answer and the link
        // stays.
        if (m.from != Client()) return 0;
        // The answer goes out at once, as the client's stop expects it while
        // it still listens on this game's socket; the link's end follows
        // (telling the PC's link, which may take a round trip).
        bool ack;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ack = m_ackStop;
        }
        if (ack) {
            Json::Value reply(Json::objectValue);
            reply["id"] = "stop_game_ack";
            reply["from"] = m_key;
            reply["to"] = m.from;
            SendRaw(CompactText(reply));
        }
        // Locks m_mutex itself, so it has to run before the lock below is taken. Clearing the
        // client afterwards means that offers from the former client are ignored until a new start
        // command.
        DropLink();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_client.clear();
    } else if (m.id == "restart_game" || m.id == "set_rate_level" || m.id == "set_hang_up_timer" ||
               m.id == "manual_save") {
        // These commands are only answered; nothing in the machine's state changes.
        Reply(m.id, m.from);
    } else if (m.id == "monitor") {
        const std::string opt = TextOf(root, "opt");
        if (opt == "get") {
            Json::Value reply(Json::objectValue);
            reply["id"] = "monitor";
            reply["from"] = m_key;
            reply["to"] = m.from;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The count as a top-level "monitor", no body: wire text fixed by the design.
                reply["monitor"] = m_monitorCount;
            }
            SendRaw(CompactText(reply));
        } else if (opt == "set") {
            Reply(m.id, m.from);
        }
    }
    return 0;
}

// Looks for the answer in a fixed order: a queued reply, silence set by SetAnswer, the standing
// reply, then 200 with "success". If a single 500 is queued for an id with nothing else set, the
// first command gets 500 and the second gets 200.
void GameMachine::Reply(const std::string& id, const std::string& to) {
    int code = 200;
    std::string msg = "success";
    std::string version;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto pushed = m_pushedReplies.find(id);
        if (pushed != m_pushedReplies.end() && !pushed->second.empty()) {
            // Copied, because the entry is removed before its values are used.
            const PushedReply next = pushed->second.front();
            pushed->second.pop_front();
            if (!next.answer) return;
            code = next.code;
            msg = next.msg;
        } else {
            auto answer = m_answer.find(id);
            if (answer != m_answer.end() && !answer->second) return;
            auto reply = m_replies.find(id);
            if (reply != m_replies.end()) {
                code = reply->second.first;
                msg = reply->second.second;
            }
        }
        // Wire text fixed by the design.
        if (id == "start_game" || id == "takePlayGame" || id == "reconPlayGame") version = m_controlVersion;
    }
    // Sent after the lock is released, so a slow send doesn't hold up the other threads.
    SendRaw(BuildReply(id, m_key, to, code, msg, version));
}

// Decides whose game it is. The same client starting again keeps its link, while another sender
// ends the earlier client's link before its own command is answered.
void GameMachine::OnStartCommand(const std::string& id, const std::string& from, const std::string& playConfig) {
    std::string previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        previous = m_client;
    }
    if (!previous.empty() && previous != from) {
        // Another device takes the game: the previous client is told and
        // loses its link.
        SendRaw(BuildReply("taken_away", m_key, previous, 200, "taken away"));
        DropLink();
    }
    bool accepted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto reply = m_replies.find(id);
        // Judged by the standing reply from SetReply, where having none counts as 200.
        accepted = reply == m_replies.end() || reply->second.first == 200;
        if (accepted) m_client = from;
        PictureSettings asked;
        // A missing or refused config doesn't refuse the start: the present picture size and rate
        // just stay.
        if (accepted && ReadPlayConfig(playConfig, &asked)) {
            m_width = asked.width;
            m_height = asked.height;
            // The fraction is cut off: 60 frames per second become 16666666 ns. OnRtcSdp works out
            // a loop's interval with the same expression, so that the two can be compared for
            // equality.
            m_interval = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / asked.fps));
            m_gameLike = true;
        }
    }
    Reply(id, from);
}

void GameMachine::OnRtcSdp(const std::string& from, const std::string& bodyText, const std::string& type,
                           const std::string& sdpText) {
    // Offers and candidates count only from the client accepted by a start command.
    if (from != Client()) return;
    if (type == "offer") {
        // A new offer is a new link: the earlier one ends.
        DropLink();
        // Called for each data message from the link. It records the message and notifies before
        // it may sleep in the hold, so waiters see the data even while reading is held.
        auto onData = [this](const uint8_t* data, size_t size, uint32_t) {
            std::function<void(const InputPacket&)> observer;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_data.Add(std::vector<uint8_t>(data, data + size), size);
                // Copied so that it can be called without the lock: the observer may then use the
                // methods of this object, which lock m_mutex.
                observer = m_inputObserver;
                m_cv.notify_all();
                m_cv.wait(lock, [this] { return !m_holdReading || m_stop; });
            }
            InputPacket packet;
            if (observer && DecodeInputPacket(std::vector<uint8_t>(data, data + size), &packet)) observer(packet);
            // Data requests for announced files are answered on this thread.
            std::vector<uint8_t> reply;
            if (m_fileTrans.Answer(std::vector<uint8_t>(data, data + size), &reply)) QueueFileReply(std::move(reply));
        };
        auto sendCandidate = [this, from](const std::string& candidate) {
            Json::Value sdp;
            // A candidate that isn't a JSON object is dropped without a message.
            if (!ParseObject(candidate, &sdp)) return;
            Json::Value c(Json::objectValue);
            c["id"] = "rtc_sdp";
            c["from"] = m_key;
            c["to"] = from;
            Json::Value body(Json::objectValue);
            body["type"] = "candidate";
            body["sdp"] = sdp;
            c["body"] = body;
            SendRaw(CompactText(c));
        };
        // False when the answer isn't a JSON object or could not be sent; the callers then give up
        // the new link.
        auto sendAnswer = [this, from](const std::string& answer) {
            Json::Value answerBody;
            if (!ParseObject(answer, &answerBody)) return false;
            Json::Value msg(Json::objectValue);
            msg["id"] = "rtc_sdp";
            msg["from"] = m_key;
            msg["to"] = from;
            msg["body"] = answerBody;
            return SendRaw(CompactText(msg));
        };
        // The stream loop waits for the link to come up (or go down) on this
        // signal instead of looking every frame interval: its first frame
        // goes as soon as the link is up. The lock is taken so that the loop
        // cannot miss the change between its look and its wait.
        auto onState = [this](int) {
            { std::lock_guard<std::mutex> lock(m_mutex); }
            m_cv.notify_all();
        };
        std::shared_ptr<streamlink::GameEnd> end;
        std::shared_ptr<const EncodedLoop> loop;
        streamlink::rtcsignal::SessionDescription offer;
        if (streamlink::rtcsignal::ParseDescription(bodyText, "offer", &offer)) {
            // A WebRTC offer: a webrtcbin peer answers. Its candidates
            // trickle from its own thread; they wait until the answer has gone.
            streamlink::WebRtcPeerOptions options;
            options.iceAddresses = {"127.0.0.1"};
            // The peer answers H.265 only to an offer of H.265 alone.
            const bool h265 = offer.offersH265 && !offer.offersH264;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // A loop fits only if codec, size and rate all match the present picture. There is
                // no early exit, so the last match in the list is used.
                for (const auto& l : m_loops) {
                    if (l && !l->Frames().empty() && l->H265() == h265 && l->Width() == m_width &&
                        l->Height() == m_height && m_gameLike &&
                        std::chrono::nanoseconds(static_cast<int64_t>(1e9 / l->Fps())) == m_interval) {
                        loop = l;
                    }
                }
            }
            options.encodedInput = loop != nullptr;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                options.answerHoldMs = m_answerHoldMs;
                options.refuseAnswer = m_refuseAnswer;
                options.holdChannel = m_holdChannel;
            }
            auto peer = std::make_shared<streamlink::WebRtcPeer>(m_key, options);
            // The handlers are set before AcceptOffer, since the peer may call them from its own
            // thread from then on.
            peer->SetDataHandler(onData);
            peer->SetStateHandler(onState);
            // Holds a mutex, a flag telling that the answer has gone, and the candidates that came
            // before it. It is shared because the peer's handler can still be called after this
            // function has returned.
            auto early = std::make_shared<std::pair<std::mutex, std::pair<bool, std::vector<std::string>>>>();
            peer->SetCandidateHandler([early, sendCandidate](const std::string& candidate) {
                {
                    std::lock_guard<std::mutex> lock(early->first);
                    if (!early->second.first) {
                        early->second.second.push_back(candidate);
                        return;
                    }
                }
                sendCandidate(candidate);
            });
            std::string answer;
            if (!peer->AcceptOffer(bodyText, &answer)) {
                // No answer could be made: the PC's link is told at once by an
                // answer without a description, which it refuses (a link
                // failure), instead of waiting out its time-out in silence.
                peer->Stop();
                sendAnswer("{\"type\":\"answer\",\"sdp\":\"\"}");  // wire text fixed by the design
                return;
            }
            if (!sendAnswer(answer)) {
                peer->Stop();
                return;
            }
            if (loop && peer->Codec() != (loop->H265() ? "H265" : "H264")) loop.reset();
            std::vector<std::string> waiting;
            {
                std::lock_guard<std::mutex> lock(early->first);
                // The flag is set and the list emptied in one hold of the lock, so each candidate
                // is either in the list or sent by the handler, and none is lost or sent twice.
                early->second.first = true;
                waiting.swap(early->second.second);
            }
            for (const std::string& candidate : waiting) sendCandidate(candidate);
            end = peer;
        } else {
            auto link = std::make_shared<streamlink::RemoteEnd>(m_key);
            link->SetDataHandler(onData);
            link->SetStateHandler(onState);
            std::string answer;
            if (!link->AcceptOffer(bodyText, &answer)) return;
            if (!sendAnswer(answer)) return;
            // These candidates follow the answer, as for the other kind of link, and only then
            // does the link start to connect.
            for (const std::string& candidate : link->LocalCandidates()) sendCandidate(candidate);
            link->Connect();
            end = link;
        }
        bool release = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The link becomes visible to StreamLoop and SendData only here, after the answer has
            // been sent; a link given up earlier is never seen by them.
            m_link = end;
            m_linkLoop = loop;
            ++m_linksMade;
            // The hold ended while this link was being made.
            release = !m_holdChannel;
        }
        m_cv.notify_all();
        if (auto peer = std::dynamic_pointer_cast<streamlink::WebRtcPeer>(end); peer && release) peer->ReleaseChannel();
    } else {
        std::shared_ptr<streamlink::GameEnd> link;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            link = m_link;
        }
        // Without a link the candidate is dropped.
        if (link) link->AddRemoteCandidate(sdpText);
    }
}

// ---------------------------------------------------------------------------
// The picture stream

void GameMachine::StreamLoop() {
    // Frames follow the clock (FramePacer): the work of making and sending a
    // frame does not slow the rate, and a frame that is late when its
    // successor is already due is dropped rather than sent in a burst. The
    // clock starts when a link is up; a new rate goes on from the next due
    // frame's time and timestamp.
    using Clock = FramePacer::Clock;
    std::vector<uint8_t> y, u, v;
    std::shared_ptr<streamlink::GameEnd> streaming;  // the link the pacer below belongs to
    std::unique_ptr<FramePacer> pacer;
    std::chrono::nanoseconds pacedInterval{0};  // the interval asked for when the pacer was made
    size_t loopNext = 0;  // the next frame of an encoded stretch: one after the other, whatever was dropped
    // Each round copies the settings under the lock, makes and sends at most one frame without it,
    // and then sleeps until there is a reason to go on.
    while (!m_stop) {
        std::shared_ptr<streamlink::GameEnd> link;
        int width, height;
        std::chrono::nanoseconds interval;
        bool gameLike;
        bool connected;
        std::shared_ptr<const EncodedLoop> loop;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            interval = m_interval;
            width = m_width;
            height = m_height;
            gameLike = m_gameLike;
            // With streaming off the link stays null here, so the change is handled below just
            // like a link that has gone.
            if (m_streaming) link = m_link;
            loop = m_linkLoop;
            if (link != streaming) {
                streaming = link;
                pacer.reset();
                loopNext = 0;
                // Reset only for a new link, so the number of the last stream can still be read
                // after its link has ended.
                if (link) m_nextFrame = 0;
            }
            connected = link && link->IsConnected();
            m_makingFrame = connected;
        }
        Clock::time_point wake{};
        if (connected) {
            if (!pacer) {
                pacer = std::make_unique<FramePacer>(Clock::now(), interval);
            } else if (interval != pacedInterval) {
                pacer = std::make_unique<FramePacer>(pacer->Due(), interval, pacer->TimestampMs(pacer->Next()));
            }
            pacedInterval = interval;
            const FramePacer::Frame frame = pacer->Take(Clock::now());
            bool sent;
            if (loop) {
                // Each frame of the stretch refers to the ones before it:
                // a late frame drops a due time, never a frame of the stretch.
                const EncodedLoop::Frame& f = loop->Frames()[loopNext % loop->Frames().size()];
                // The cast holds because a loop is attached only to a link made as a WebRtcPeer,
                // and both pointers were read in the same hold of the lock.
                auto* peer = static_cast<streamlink::WebRtcPeer*>(link.get());
                sent = peer->SendEncoded(f.bytes.data(), f.bytes.size(), f.key) == 0;
                // After a refusal the same frame is tried again at the next due time, so the
                // receiver gets no gap in the stretch.
                if (sent) ++loopNext;
            } else {
                if (gameLike) {
                    GamePicture(frame.timestampMs, width, height, &y, &u, &v);
                } else {
                    TestPicture(frame.timestampMs, width, height, &y, &u, &v);
                }
                sent = link->SendFrame(kRtcFormatI420, width, height, frame.timestampMs, y.data(), u.data(),
                                       v.data()) == 0;
            }
            // The lock is taken again only now: making and sending a picture takes a while, and
            // the socket and data handlers need the mutex meanwhile.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (sent) {
                ++m_framesSent;
                if (loop) ++m_framesPreEncoded;
            } else {
                ++m_framesRefused;
            }
            m_framesDropped += frame.dropped;
            m_nextFrame = pacer->Next();
            m_makingFrame = false;
            m_cv.notify_all();
            wake = pacer->Due();
        } else {
            // Not connected yet: the clock starts once it is.
            pacer.reset();
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (link && connected) {
            // Only a stop ends this wait early. A new link, size or rate is picked up when the
            // next frame is due, and a due time already past returns at once.
            m_cv.wait_until(lock, wake, [&] { return m_stop.load(); });
        } else if (link) {
            // Until the link's state changes (its handler notifies), another
            // link replaces it, or streaming is switched off.
            m_cv.wait(lock, [&] { return m_stop.load() || link->IsConnected() || !m_streaming || m_link != link; });
        } else {
            // Nothing to stream: sleep until a link comes or streaming is
            // switched back on (both notify).
            m_cv.wait(lock, [&] { return m_stop.load() || (m_streaming && m_link); });
        }
    }
}

// ---------------------------------------------------------------------------
// Input packets

namespace {
// The two-byte values in the packets have the high byte first.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
}  // namespace

// Recognises a packet by its kind, the byte after it and its exact size. The second byte must be
// the packet's size less one, modulo 256: 11 for a mouse packet of 12 bytes, 43 for a text of 300.
// `out` is written only on success.
bool GameMachine::DecodeInputPacket(const std::vector<uint8_t>& bytes, InputPacket* out) {
    const size_t n = bytes.size();
    if (n < 3 || bytes[1] != static_cast<uint8_t>((n - 1) & 0xFF)) return false;
    InputPacket p;
    p.bytes = bytes;
    p.sequence = bytes[0];
    p.length = bytes[1];
    p.kind = bytes[2];
    const uint8_t* b = bytes.data();
    // A packet of only three bytes has no such byte; 0xFF stands in for it and matches none of the
    // shapes below.
    const uint8_t sub = n > 3 ? b[3] : 0xFF;
    if ((p.kind == 2 || p.kind == 7) && sub == 8 && n == 12) {
        p.type = InputPacket::Mouse;
        // Mouse, keyboard and game pad each have a second kind, 5 above the first, with the same
        // layout, which marks a resend.
        p.resend = p.kind == 7;
        p.x = static_cast<int16_t>(Be16(b + 4));
        p.y = static_cast<int16_t>(Be16(b + 6));
        p.relativex = static_cast<int8_t>(b[8]);
        p.relativey = static_cast<int8_t>(b[9]);
        p.btn = b[10];
        p.wheel = static_cast<int8_t>(b[11]);
    } else if ((p.kind == 1 || p.kind == 6) && sub == 1 && n >= 8 && (n - 5) % 3 == 0 && b[n - 1] == 0xFF) {
        p.type = InputPacket::Keyboard;
        p.resend = p.kind == 6;
        // Four leading bytes, three per key and a closing 0xFF: 11 bytes hold two keys, at 4 and
        // 7. The bound keeps the closing byte from being read as part of a key.
        for (size_t i = 4; i + 3 <= n - 1; i += 3) p.keys.emplace_back(Be16(b + i), b[i + 2]);
    } else if ((p.kind == 3 || p.kind == 8) && sub == 2 && n == 17) {
        p.type = InputPacket::GamePad;
        p.resend = p.kind == 8;
        p.player = b[4];
        p.wButtons = Be16(b + 5);
        p.lt = b[7];
        p.rt = b[8];
        p.lx = static_cast<int16_t>(Be16(b + 9));
        p.ly = static_cast<int16_t>(Be16(b + 11));
        p.rx = static_cast<int16_t>(Be16(b + 13));
        p.ry = static_cast<int16_t>(Be16(b + 15));
    } else if (p.kind == 0 && sub == 0 && p.sequence == 1 && n >= 7 && (n - 7) % 5 == 0) {
        p.type = InputPacket::Touch;
        p.touchA = b[4];
        p.touchBits = b[5];
        // Points take five bytes each from byte 6 on. The size test leaves one more byte at the
        // end, which isn't read: 12 bytes hold one point, and 7 hold none.
        for (size_t i = 6; i + 5 <= n; i += 5) p.points.emplace_back(b[i], Be16(b + i + 1), Be16(b + i + 3));
    } else if (p.sequence == 1) {
        // Has to come after the other shapes: any packet with sequence 1 that fits none of them is
        // taken as text, even an empty one.
        p.type = InputPacket::Text;
        p.text.assign(bytes.begin() + 3, bytes.end());
    } else {
        return false;
    }
    *out = std::move(p);
    return true;
}

// Takes effect with the next data message; a handler already under way uses the copy it made. The
// observer runs on the thread that delivers the data, and an empty function switches it off.
void GameMachine::SetInputObserver(std::function<void(const InputPacket&)> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputObserver = std::move(observer);
}

// Decodes the recorded messages afresh on each call, in the order the ring gives them. Messages
// that aren't input packets are left out, and those removed by ClearDataReceived are gone here
// too.
std::vector<InputPacket> GameMachine::InputPackets() const {
    std::vector<InputPacket> out;
    for (const std::vector<uint8_t>& bytes : DataReceived()) {
        InputPacket p;
        if (DecodeInputPacket(bytes, &p)) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace kqservice
