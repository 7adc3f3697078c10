// The local service's arcade and H5 back end: "/kqapi/playGame",
// "/kqapi/stopGame" and "/api/shareData" on a BackendServer for the games a
// test registers, and the files they download (built here, served by a
// FileServer).
//
// "/kqapi/playGame" answers, for a registered "game_key":
//  - a scripted failure (SetFailure): that status and msg, no data;
//  - status 200 with data "result": {"sc_id", "game_type", "down_link",
//    "md5", "game_key"} enciphered with AES-256-CBC under the caller's key and
//    IV (CloudGame::EncryptResult). Every reply opens a new session id
//    ("ah-1", "ah-2", ...). The reply's "game_key" is the registered one,
//    which may differ from the key asked for (a hostile back end).
// An unknown key gets status 404, or goes to the other games' handler when
// one is set (SetOtherGames: the local service's cloud games); a request
// without "user_token" 401.
// "/kqapi/stopGame" answers 200 and records the session id and game type;
// with another games' handler set, a stop of a session this object did not
// open goes to that handler instead.
// "/api/shareData" answers the scripted status with the scripted "data"
// (a JSON text, or none).
//
// Thread-safe: the handlers run on the back end's threads; one mutex.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kqservice {

class BackendServer;
class FileServer;
struct RecordedRequest;
struct ScriptedReply;

struct ArcadeH5Game {
    int type = 2;          // 2 arcade, 3 H5
    std::string replyKey;  // the "game_key" of the reply
    std::string downLink;
    std::string md5;
};

// One entry of a zip archive that ZipBytes builds.
struct ZipEntry {
    std::string name;      // as stored in the archive
    std::string content;   // stored without compression
    bool folder = false;   // a folder entry (attribute 0x10)
    bool symlink = false;  // marked as a symbolic link (Unix mode 0120777)
};

class ArcadeH5 {
public:
    ArcadeH5(std::string resultKey, std::string resultIv);

    void Install(BackendServer& backend);

    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;
    // Where play requests for keys not registered here, and stop requests for
    // sessions not opened here, go (both or neither; empty: answered here).
    void SetOtherGames(Handler play, Handler stop);

    // The local service's own test games: "arcade-demo" (type 2, a ROM
    // stand-in for the stand-in emulator) and "h5-demo" (type 3, the H5 test
    // package built with the web-channel script given), their files served
    // by `files` (which must be started) under kTestRomPath and
    // kTestPackagePath.
    static constexpr const char* kTestArcadeKey = "arcade-demo";
    static constexpr const char* kTestH5Key = "h5-demo";
    static constexpr const char* kTestRomPath = "/games/arcade-demo.zip";
    static constexpr const char* kTestPackagePath = "/games/h5-demo.zip";
    // With `holdDownloads`, their files pause after 8 KiB until `files`
    // stops (a start that stays in its download).
    void AddTestGames(FileServer& files, const std::string& channelScript, bool holdDownloads = false);
    // Play replies of the games registered here wait this long (0: none);
    // the wait ends early when the back end stops.
    void SetPlayDelay(std::chrono::milliseconds delay);

    // Registers (or replaces) the game that a play request for `key` starts.
    void SetGame(const std::string& key, ArcadeH5Game game);
    // status 0 ends the scripted failure.
    void SetFailure(int status, const std::string& msg);
    // The shared-data reply: status and the "data" member's JSON text (empty:
    // no "data" member).
    void SetShareData(int status, const std::string& dataJson);

    // (sc_id, game_type) of every stop request, oldest first.
    std::vector<std::pair<std::string, std::string>> Stopped() const;
    std::string LastSession() const;

    // --- wire and file pieces (no I/O) ---
    static std::string PlayResult(const std::string& scId, const ArcadeH5Game& game);
    // A zip archive of stored entries, with CRCs and sizes right.
    static std::string ZipBytes(const std::vector<ZipEntry>& entries);
    // The hexadecimal MD5 of bytes (lower case).
    static std::string Md5Hex(const std::string& bytes);
    // The H5 test game's start page: it loads "qwebchannel.js" beside it,
    // calls h5Obj.GetShareData() and shows the answer in #share (and keeps
    // it in window.shareAnswer); window.game.popup(kind) opens a window.
    static std::string TestGamePage();
    // The test game's package for a key: "<key>/index.html" and
    // "<key>/qwebchannel.js" (the script given).
    static std::string TestGamePackage(const std::string& key, const std::string& channelScript);

private:
    std::string m_key;
    std::string m_iv;
    mutable std::mutex m_mutex;
    std::map<std::string, ArcadeH5Game> m_games;
    std::chrono::milliseconds m_playDelay{0};
    int m_failureStatus = 0;
    std::string m_failureMsg;
    int m_shareStatus = 200;
    std::string m_shareData = "{}";
    int m_sessions = 0;
    std::string m_lastSession;
    std::vector<std::pair<std::string, std::string>> m_stopped;
    std::vector<std::string> m_opened;  // the session ids handed out here
    Handler m_otherPlay;
    Handler m_otherStop;
};

}  // namespace kqservice
