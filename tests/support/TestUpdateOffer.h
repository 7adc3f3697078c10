// The update offer that tests open the updater's pages with: a newer version
// with a title and a few lines of notes, as a player would see it offered.
// It names no installer: a test that downloads one sets `version_url` to its
// own file server.
//
// Threads: any. The offer returned is the caller's own copy.
#pragma once

#include "other/updateinfo.h"

namespace testsupport {

T_UPDATE TestUpdateOffer();

}  // namespace testsupport
