// The launch record: everything about one game launch.
//
// The portal fills one per launch request and passes it by value to the view
// it opens; every view and in-game panel keeps a copy of its own, and what a
// view writes into its copy (session id, game type, start parameters, download
// link and checksum, process id) is seen by nothing else.
//
// Texts are 8-bit strings: the device fields hold local-code-page text, the
// values taken from the page and the portal's own texts are UTF-8. The record
// is a plain value: copies are member by member, `sdk_handle` is copied as a
// plain pointer and never owned. It travels only through direct connections
// and copies, never through a queued connection.
#pragma once

#include <cstdint>
#include <string>

// The launch kind.
enum E_GAMECLOUD_TYPE {
    E_GAMECLOUD_PLAY = 0,   // play (or the start page with its countdown when isAuto is set)
    E_GAMECLOUD_RECON = 1,  // reconnect to the user's running session
    E_GAMECLOUD_TAKE = 2,   // take over a session running elsewhere
};

typedef struct stGameCloudParam {
    std::string as_url;         // the back end's "as" base URL
    std::string spare_text;     // no meaning of its own
    std::string os;             // device field "os"
    std::string sn;             // device serial
    std::string model;          // device field "model" (also sent as "model_name")
    std::string version_code;   // program version code
    std::string version_name;   // program version name
    std::string manufacturer;   // device field "manufacturer"
    std::string pixel;          // screen size sent to the back end
    std::string user_token;     // the signed-in user's login token
    std::string game_key;       // key of the game; a cloud play reply replaces it
    std::string room_id;        // room of the launch
    std::string room_user_id;   // user within the room
    std::string device_id;      // the user's device id from the user-info reply
    std::string save_time;      // cloud save to start from (its time stamp)
    std::string save_from;      // origin of that cloud save
    std::string archive_id;     // cloud save to load (sent only when not empty)
    std::string save_enable;    // whether the session saves to the cloud
    std::string cpu;            // device processor text
    std::string sc_id;          // session id
    std::string play_queue_id;  // queue entry of the launch
    std::string game_platform;  // game platform of the game-account assistant
    std::string gs_level;       // game-machine level requested (sent only when not empty)
    std::string down_link;      // download URL of the game file (arcade ROM or H5 package)
    std::string md5;            // expected MD5 of the game file
    int64_t process_id = 0;     // process id of the emulator started for this launch
    int game_type = 0;          // 1 cloud, 2 arcade, 3 H5
    int enable_restart = 0;     // whether the back end allows a restart
    std::string start_param;    // start parameters of a cloud session
    int display_grade = 0;      // picture quality level
    int spare_int1 = 0;         // no meaning of their own
    int spare_int2 = 0;
    int spare_int3 = 0;
    int spare_int4 = 0;
    std::string resolution;     // a resolution name
    int spare_int5 = 0;         // no meaning of its own
    bool isAuto = false;        // start through the start page and its 30-second countdown
    int launch_kind = 0;        // the E_GAMECLOUD_TYPE of the launch
    void* sdk_handle = nullptr; // the session library's handle (owned by the portal)
} T_GameCloudParam;
