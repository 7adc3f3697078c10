// The folders of the signed-in player "player_1", all in the test's own
// temporary folder `tmp`: the data protection's keys ("protect"), the
// program's configuration ("conf") and the player's settings ("data"), with
// the process's lock folder. Going away, it sets the data protection's
// folder back.
//
// Header only; the test's own thread; one at a time (the folders are the
// whole process's settings).
#pragma once

#include "../../../support/TempDir.h"
#include "LockFolder.h"
#include "config/config.h"
#include "dataprotection.h"

namespace gamesettingtest {

struct PlayerFolders {
    PlayerFolders() {
        testsupport::TestLockFolder();
        win::DataProtection::SetFolder(tmp / "protect");
        Config::instance().initConf(tmp / "conf");
        Config::instance().initUserConf("player_1", tmp / "data");
    }
    ~PlayerFolders() { win::DataProtection::SetFolder(""); }
    PlayerFolders(const PlayerFolders&) = delete;
    PlayerFolders& operator=(const PlayerFolders&) = delete;

    testsupport::TempDir tmp;
};

}  // namespace gamesettingtest
