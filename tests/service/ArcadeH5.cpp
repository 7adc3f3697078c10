/*
 * Answers a test backend's play, stop and share-data requests for a set of registered games, and
 * builds the downloads those games point to in memory. A play request looks up its game_key, opens
 * a numbered session and replies with an encrypted result that carries the download link and its
 * MD5; a stop request is recorded by session id. Games and sessions not known here can be passed
 * on to the handlers from SetOtherGames. The request handlers and the setters share their state
 * under m_mutex, so replies can be changed between requests.
 */
#include "ArcadeH5.h"

#include <Poco/MD5Engine.h>
#include <json/json.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "BackendServer.h"
#include "CloudGame.h"
#include "FileServer.h"
#include "PortalSite.h"

namespace kqservice {

namespace {

void Put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
// Low half first, so the whole value is little-endian whatever the host's order: 0x04034b50
// becomes the bytes 50 4b 03 04, the "PK" mark of a zip entry.
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace

ArcadeH5::ArcadeH5(std::string resultKey, std::string resultIv)
    : m_key(std::move(resultKey)), m_iv(std::move(resultIv)) {}

// The handlers capture this, so the object must outlive their use by the backend.
void ArcadeH5::Install(BackendServer& backend) {
    backend.ClearScript("/kqapi/playGame");
    backend.ClearScript("/kqapi/stopGame");
    backend.ClearScript("/api/shareData");
    backend.SetHandler("/kqapi/playGame", [this](const RecordedRequest& request) {
        // Checked before the failure setting: a play without a user_token gets 401 even while
        // SetFailure is in force.
        if (PortalSite::FormField(request.body, "user_token").empty()) {
            return ScriptedReply::Json(CloudGame::StatusReply(401, "not signed in"));
        }
        const std::string key = PortalSite::FormField(request.body, "game_key");
        std::unique_lock<std::mutex> lock(m_mutex);
        // A non-zero status fails every signed-in play, including those that would otherwise go to
        // the other handler.
        if (m_failureStatus != 0) return ScriptedReply::Json(CloudGame::StatusReply(m_failureStatus, m_failureMsg));
        auto it = m_games.find(key);
        if (it == m_games.end()) {
            if (!m_otherPlay) return ScriptedReply::Json(CloudGame::StatusReply(404, "no such game"));
            // Copied and then called without the lock, so the other handler may be slow or call
            // back into this object without a deadlock, and a concurrent SetOtherGames cannot
            // replace it mid-call.
            Handler other = m_otherPlay;
            lock.unlock();
            return other(request);
        }
        m_lastSession = "ah-" + std::to_string(++m_sessions);
        // Remembered so that the stop handler can tell this object's sessions from those of the
        // other games.
        m_opened.push_back(m_lastSession);
        const std::string result = CloudGame::EncryptResult(PlayResult(m_lastSession, it->second), m_key, m_iv);
        if (result.empty()) return ScriptedReply::Json(CloudGame::StatusReply(500, "no result key"));
        ScriptedReply reply = ScriptedReply::Json(CloudGame::PlayReply(result));
        // Only a successful play is delayed; the error replies above return without it.
        reply.delay = m_playDelay;
        return reply;
    });
    backend.SetHandler("/kqapi/stopGame", [this](const RecordedRequest& request) {
        const std::string scId = PortalSite::FormField(request.body, "sc_id");
        std::unique_lock<std::mutex> lock(m_mutex);
        // Without another stop handler every stop is recorded here, even one with an unknown
        // session id.
        if (m_otherStop && std::find(m_opened.begin(), m_opened.end(), scId) == m_opened.end()) {
            Handler other = m_otherStop;
            lock.unlock();
            return other(request);
        }
        m_stopped.emplace_back(scId, PortalSite::FormField(request.body, "game_type"));
        return ScriptedReply::Json(CloudGame::StatusReply(200, "success"));
    });
    backend.SetHandler("/api/shareData", [this](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string body = "{\"status\":" + std::to_string(m_shareStatus) + ",\"msg\":\"success\"";
        // Spliced in as raw JSON, so it must already be valid: status 200 with [1] gives
        // {"status":200,"msg":"success","data":[1]}. An empty text leaves the data key out.
        if (!m_shareData.empty()) body += ",\"data\":" + m_shareData;
        body += "}";
        return ScriptedReply::Json(body);
    });
}

// Either handler may be empty: unknown games then get 404, and unknown sessions are recorded as
// stopped here.
void ArcadeH5::SetOtherGames(Handler play, Handler stop) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_otherPlay = std::move(play);
    m_otherStop = std::move(stop);
}

void ArcadeH5::AddTestGames(FileServer& files, const std::string& channelScript, bool holdDownloads) {
    // Serves the bytes at the path and offers them as the game of that key.
    auto offer = [&](const std::string& key, int type, const char* path, const std::string& bytes) {
        ServedFile served;
        served.content = std::make_shared<const std::string>(bytes);
        served.hold = holdDownloads;
        served.holdAfter = 8192;
        files.SetFile(path, served);
        ArcadeH5Game game;
        game.type = type;
        game.downLink = files.Url(path);
        // Taken from the same bytes that are served, so the link and its checksum agree.
        game.md5 = Md5Hex(bytes);
        // Registered after the file is set, so a play reply does not name a link that has yet to
        // be served. SetGame takes m_mutex itself, so this must run without it.
        SetGame(key, game);
    };
    // The stand-in emulator does not read its ROM: any bytes do, as long as
    // the download and its MD5 check are real.
    offer(kTestArcadeKey, 2, kTestRomPath, "local stand-in arcade ROM\n" + std::string(64 * 1024, 'R'));
    offer(kTestH5Key, 3, kTestPackagePath, TestGamePackage(kTestH5Key, channelScript));
}

void ArcadeH5::SetGame(const std::string& key, ArcadeH5Game game) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A caller can preset replyKey to make the play result name a different game from the one
    // requested.
    if (game.replyKey.empty()) game.replyKey = key;
    m_games[key] = std::move(game);
}

void ArcadeH5::SetPlayDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_playDelay = delay;
}

// Status 0 turns the failure off again.
void ArcadeH5::SetFailure(int status, const std::string& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failureStatus = status;
    m_failureMsg = msg;
}

void ArcadeH5::SetShareData(int status, const std::string& dataJson) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shareStatus = status;
    m_shareData = dataJson;
}

std::vector<std::pair<std::string, std::string>> ArcadeH5::Stopped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

std::string ArcadeH5::LastSession() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastSession;
}

std::string ArcadeH5::PlayResult(const std::string& scId, const ArcadeH5Game& game) {
    Json::Value result(Json::objectValue);
    result["sc_id"] = scId;
    result["game_type"] = game.type;
    result["down_link"] = game.downLink;
    result["md5"] = game.md5;
    result["game_key"] = game.replyKey;
    return Compact(result);
}

// Writes an uncompressed zip: each entry's header, name and bytes go to out while its directory
// record gathers in central, which is appended at the end. Names and contents are written as
// given. Counts and name lengths must fit 16 bits, sizes and offsets 32. No entries gives just the
// 22-byte end record.
std::string ArcadeH5::ZipBytes(const std::vector<ZipEntry>& entries) {
    std::string out;
    std::string central;
    for (const ZipEntry& e : entries) {
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
        const uint32_t size = static_cast<uint32_t>(e.content.size());
        // Taken before the header is written, since the directory must point at the header's
        // start. After a first entry named "k/" with no content, the next offset is 30 + 2 = 32.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        Put32(out, 0x04034b50);
        Put16(out, 10);    // version needed
        Put16(out, 0);     // flags
        Put16(out, 0);     // stored
        Put16(out, 0);     // time
        // Month 1 shifted left by 5 plus day 1 is 0x21; the year bits count from 1980.
        Put16(out, 0x21);  // date (1980-01-01)
        Put32(out, crc);
        // Compressed and uncompressed size, equal because the entry is stored.
        Put32(out, size);
        Put32(out, size);
        Put16(out, static_cast<uint32_t>(e.name.size()));
        Put16(out, 0);
        out += e.name;
        out += e.content;

        uint32_t external = e.folder ? 0x10 : 0;
        // The upper 16 bits hold the Unix mode, here a symbolic link with 0777 permissions, and
        // the entry's content is the link's target. Readers look there because the record below
        // says it was made by Unix. This replaces the folder bit.
        if (e.symlink) external = 0120777u << 16;
        Put32(central, 0x02014b50);
        Put16(central, (3 << 8) | 20);  // made by Unix
        Put16(central, 10);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0x21);
        Put32(central, crc);
        Put32(central, size);
        Put32(central, size);
        Put16(central, static_cast<uint32_t>(e.name.size()));
        Put16(central, 0);  // extra
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        Put32(central, external);
        Put32(central, offset);
        central += e.name;
    }
    // Must be read before central is appended, as the end record needs where the directory starts.
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    // Entries on this disk, then in total; a single-part archive has the same number in both.
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

std::string ArcadeH5::Md5Hex(const std::string& bytes) {
    Poco::MD5Engine md5;
    md5.update(bytes.data(), bytes.size());
    return Poco::DigestEngine::digestToHex(md5.digest());
}

std::string ArcadeH5::TestGamePage() {
    return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>H5 test game</title>
<script src="qwebchannel.js"></script></head>
<body style="background:#204080;color:#fff">
<h1>H5 test game</h1><div id="share">waiting</div>
<script>
window.shareAnswer = null;
window.game = {
  ready: false,
  popup: function(kind) {
    if (kind === 'dialog') return window.open('index.html?dialog', 'dlg', 'width=200,height=100') !== null;
    return window.open('index.html?tab', '_blank') !== null;
  }
};
new QWebChannel(qt.webChannelTransport, function(channel) {
  window.game.ready = true;
  channel.objects.h5Obj.GetShareData(function(answer) {
    window.shareAnswer = answer;
    document.getElementById('share').textContent = answer;
  });
});
</script></body></html>
)";
}

// Everything sits under a folder named after the key, and the script lies beside the page because
// index.html loads it by relative name.
std::string ArcadeH5::TestGamePackage(const std::string& key, const std::string& channelScript) {
    return ZipBytes({{key + "/", "", true, false},
                     {key + "/index.html", TestGamePage(), false, false},
                     {key + "/qwebchannel.js", channelScript, false, false}});
}

}  // namespace kqservice
