// The signed-in user's in-game settings (T_UserInfo): the record that the
// cloud session widget loads and saves (GameUserConfig) and that the in-game
// settings dialog shows and edits. Plain data; any thread.
#pragma once

// Seven 32-bit integers; a toggle is on only when it is 1.
typedef struct stUserInfo {
    int display_grade = 8;      // picture quality level, 6..10
    int handle_up_time = 300;   // hang-up time in seconds
    int show_network_info = 0;  // network statistics overlay
    int show_picture_info = 0;  // picture statistics overlay
    int display_scale = 2;      // loaded only
    int handle_shock = 1;       // gamepad vibration
    int audio = 1;              // never loaded or saved
} T_UserInfo;

bool operator==(const T_UserInfo& a, const T_UserInfo& b);
inline bool operator!=(const T_UserInfo& a, const T_UserInfo& b) { return !(a == b); }
