/*
 * Turns the service program's argument list into a ServiceOptions and builds its help text and
 * machine keys. Parse walks the arguments once, splits off a value written after "=", and lets the
 * first matching branch consume the argument. Picture and port values go through the two helpers
 * here, which write their outputs only when the whole text is valid. Results gather in a local
 * object that replaces the caller's only after the last argument has passed, so a refused command
 * line leaves the caller's options as they were.
 */
#include "ServiceOptions.h"

namespace kqservice {
namespace {

// Five digits at most keep the sum at 99999 or below, so it cannot overflow before the range test:
// "65536" passes the digit loop and is refused after it. Signs and spaces fail as non-digits,
// while leading zeros pass within the length, so "00080" gives 80.
bool ParsePort(const std::string& text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// "WxH" or "WxH@FPS".
bool ParsePicture(const std::string& text, int& width, int& height, int& fps) {
    // The "@" must stand after the "x", because the height's length is worked out below as at - x
    // - 1. "1280@60x720" has "@" at 4 and "x" at 7 and is refused here.
    const size_t x = text.find('x');
    const size_t at = text.find('@');
    if (x == std::string::npos || (at != std::string::npos && at < x)) return false;
    // Reads one to four digits, so the value stays within 9999 and an empty part, as in "1280x",
    // is refused.
    auto number = [](const std::string& digits, int& out) {
        if (digits.empty() || digits.size() > 4) return false;
        int value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        out = value;
        return true;
    };
    // The rate of 60 stands when the text has no "@" part.
    int w = 0, h = 0, f = 60;
    if (!number(text.substr(0, x), w)) return false;
    // For "1920x1080@60", x is 4 and at is 9, so 4 characters from position 5 give "1080". Without
    // "@" the height runs to the end of the text.
    if (!number(text.substr(x + 1, at == std::string::npos ? std::string::npos : at - x - 1), h)) return false;
    if (at != std::string::npos && !number(text.substr(at + 1), f)) return false;
    if (w < 16 || w > 3840 || h < 16 || h > 2160 || w % 2 || h % 2 || f < 1 || f > 240) return false;
    width = w;
    height = h;
    fps = f;
    return true;
}

}  // namespace

// A flag given twice keeps its last value. Help does not end the walk, so a bad argument after it
// still makes the call fail.
bool ServiceOptions::Parse(const std::vector<std::string>& args, ServiceOptions& options, std::string& error) {
    // Starts from the defaults, not from what the caller's object holds, so a successful parse
    // also resets the fields no argument names.
    ServiceOptions parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        size_t eq = arg.find('=');
        // Only arguments starting with "--" are split, and at the first "=", so
        // "--game-platform=a=b" has the value "a=b".
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // The value after "=", or else the next argument; false, with the
        // error, when there is none.
        auto takeValue = [&](const std::string& needs) {
            // hasValue tells an empty value from a missing one: "--game-platform=" yields an empty
            // text, while a bare "--game-platform" at the end is an error.
            if (hasValue) return true;
            if (i + 1 >= args.size()) {
                error = name + " needs " + needs;
                return false;
            }
            // Moving i on keeps the loop from reading the value as a flag of its own. The next
            // argument is taken whatever it looks like, even if it starts with "--".
            value = args[++i];
            return true;
        };
        if (name == "--help" || name == "-h") {
            parsed.help = true;
            continue;
        }
        // The plain flags compare the whole argument, not the split name, so "--offer-update=1"
        // matches no branch and ends as an unknown argument.
        if (arg == "--offer-update") {
            parsed.offerUpdate = true;
            continue;
        }
        if (arg == "--pre-encode") {
            parsed.preEncode = true;
            continue;
        }
        if (arg == "--control") {
            parsed.control = true;
            continue;
        }
        if (name == "--picture") {
            if (!takeValue("a size such as 1280x720 or 1920x1080@60")) return false;
            if (!ParsePicture(value, parsed.pictureWidth, parsed.pictureHeight, parsed.pictureFps)) {
                error = name + ": not an even size from 16x16 to 3840x2160 at 1 to 240 fps: " + value;
                return false;
            }
            continue;
        }
        if (name == "--game-machines") {
            if (!takeValue("a count")) return false;
            int count = 0;
            bool digits = !value.empty() && value.size() <= 4;
            for (char c : value) {
                if (c < '0' || c > '9')
                    digits = false;
                else
                    count = count * 10 + (c - '0');
            }
            // The digits flag has to be tested along with the count: "12x" leaves 12 in count,
            // which the range alone would accept.
            if (!digits || count < 1 || count > kMaxGameMachines) {
                error = name + ": not a count from 1 to " + std::to_string(kMaxGameMachines) + ": " + value;
                return false;
            }
            parsed.gameMachines = count;
            continue;
        }
        if (name == "--hold-file-games") {
            if (!takeValue("play or download")) return false;
            if (value == "play") {
                parsed.holdFileGames = HoldFileGames::Play;
            } else if (value == "download") {
                parsed.holdFileGames = HoldFileGames::Download;
            } else {
                error = name + ": not play or download: " + value;
                return false;
            }
            continue;
        }
        if (name == "--game-platform") {
            if (!takeValue("a text (\"\" for none)")) return false;
            parsed.gamePlatform = value;
            continue;
        }
        // What reaches this point is a port flag or unknown. The null test comes before a value is
        // taken, so "--port 1" is reported as an unknown argument.
        uint16_t* target = nullptr;
        if (name == "--http-port") target = &parsed.httpPort;
        else if (name == "--https-port") target = &parsed.httpsPort;
        else if (name == "--ws-port") target = &parsed.wsPort;
        if (!target) {
            error = "unknown argument: " + arg;
            return false;
        }
        if (!takeValue("a port number")) return false;
        if (!ParsePort(value, *target)) {
            error = name + ": not a port number: " + value;
            return false;
        }
    }
    options = parsed;
    return true;
}

// The suffix is the index plus one: 0 gives the bare key, 1 gives "-2" and 63 gives "-64". A
// negative index gives the bare key too.
std::string ServiceOptions::GameMachineKey(int i) {
    return i <= 0 ? std::string(kGameMachineKey) : std::string(kGameMachineKey) + "-" + std::to_string(i + 1);
}

std::string ServiceOptions::Usage() {
    // Ports, machine limit and key come from the constants, but the platform and picture defaults
    // are typed into the text and must be changed together with the header. The first "+" joins a
    // literal to a std::string, which makes the whole chain a std::string and lets the plain char
    // pointer kGameMachineKey be added later.
    return "usage: kq_service [--http-port N] [--https-port N] [--ws-port N] [--offer-update]\n"
           "                  [--game-platform TEXT] [--picture WxH[@FPS]] [--pre-encode]\n"
           "                  [--control] [--game-machines N] [--hold-file-games play|download]\n"
           "  Runs the local service on 127.0.0.1 until SIGINT or SIGTERM.\n"
           "  --http-port N   back end over HTTP (default " +
           std::to_string(kDefaultHttpPort) +
           ", 0: any free port)\n"
           "  --https-port N  back end over HTTPS (default " +
           std::to_string(kDefaultHttpsPort) +
           ", 0: any free port)\n"
           "  --ws-port N     message server, ws:// (default " +
           std::to_string(kDefaultWsPort) +
           ", 0: any free port)\n"
           "  --offer-update  offer a newer client version whose installer is a stand-in script\n"
           "  --game-platform TEXT  the game platform of the cloud test game, which offers the in-game\n"
           "                  account assistant (default local-test-platform; \"\" for none)\n"
           "  --picture WxH[@FPS]  the cloud test game's picture (default 1920x1080@60; e.g. 1280x720)\n"
           "  --pre-encode    encode 4 s of that picture once at start (H.264 and H.265) and send them\n"
           "                  over and over on WebRTC links instead of encoding live\n"
           "  --control       take commands for the game machine on standard input (MachineControl.h)\n"
           "  --game-machines N  game machines registered with the message server (default 1, at most " +
           std::to_string(kMaxGameMachines) +
           "):\n"
           "                  keys " +
           kGameMachineKey + ", " + kGameMachineKey + "-2 .. " + kGameMachineKey + "-N\n" +
           "  --hold-file-games play|download  hold back the arcade and H5 test games' play replies\n"
           "                  (answered after 10 s) or their downloads (paused after 8 KiB until\n"
           "                  the service stops), to try a client at that stage of a start\n";
}

}  // namespace kqservice
