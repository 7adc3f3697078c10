// Command line of the local service program (kq_service).
//
//   kq_service [--http-port N] [--https-port N] [--ws-port N] [--offer-update]
//              [--game-platform TEXT] [--picture WxH[@FPS]] [--pre-encode] [--control]
//              [--game-machines N] [--hold-file-games play|download] [--help]
//
// Every listener binds 127.0.0.1 only. The ports default to fixed values so
// that the README's run command and a hand-made client configuration agree
// on them; 0 picks a free port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kqservice {

struct ServiceOptions {
    static constexpr uint16_t kDefaultHttpPort = 18080;
    static constexpr uint16_t kDefaultHttpsPort = 18443;
    static constexpr uint16_t kDefaultWsPort = 18090;

    uint16_t httpPort = kDefaultHttpPort;
    uint16_t httpsPort = kDefaultHttpsPort;
    uint16_t wsPort = kDefaultWsPort;  // the message server (ws://)
    bool help = false;
    bool offerUpdate = false;  // the back end offers a newer version with the stand-in installer
    // The game platform the portal page names for its cloud test game (which
    // offers the in-game account assistant); empty: none.
    std::string gamePlatform = "local-test-platform";
    // The picture the cloud test game's start parameters ask of the game
    // machine: even sizes from 16 x 16 to 3840 x 2160, 1 to 240 frames a
    // second (60 when "@FPS" is left out).
    int pictureWidth = 1920;
    int pictureHeight = 1080;
    int pictureFps = 60;
    // The game machine encodes four seconds of that picture once, at start,
    // and sends them over and over on WebRTC links (EncodedLoop), so that its
    // own encoder does not limit the rate (benchmarks of the client).
    bool preEncode = false;
    // The program that started the service drives the game machine through
    // standard input (MachineControl): benchmarks with the game machine in a
    // process of its own.
    bool control = false;
    // Game machines registered with the message server (1 to
    // kMaxGameMachines): the first under kGameMachineKey, the others under
    // GameMachineKey(i), for clients that run many games at once (soaks).
    static constexpr int kMaxGameMachines = 1024;
    static constexpr const char* kGameMachineKey = "local-game-machine";
    int gameMachines = 1;
    // The key of game machine i (0: kGameMachineKey, then
    // "local-game-machine-2", "local-game-machine-3", ...).
    static std::string GameMachineKey(int i);

    // What of the arcade and H5 test games the service holds back, so that a
    // client can be tried (closed, quit, stopped) at that stage of a start:
    // nothing, the play reply (answered after 10 s) or the game's file
    // (its download pauses after 8 KiB until the service stops).
    enum class HoldFileGames { None, Play, Download };
    HoldFileGames holdFileGames = HoldFileGames::None;

    // Reads the arguments after the program name. False with `error` set on
    // an unknown flag, a missing value or a port outside 0..65535.
    static bool Parse(const std::vector<std::string>& args, ServiceOptions& options, std::string& error);
    static std::string Usage();
};

}  // namespace kqservice
