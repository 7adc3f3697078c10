// LogExcerpt: what the library logs of a text it received from a peer (the
// message server, the game machine, the back end, the data channel).
//
// Secrets are masked over the whole text first and only then is the text cut
// to a bounded prefix with its length: no peer can fill the disk through the
// log, and a cut that falls inside a secret's value leaves nothing of it. The
// length shown is that of the masked text, which does not tell how long a
// secret was.
#pragma once

#include "tracery.h"

#include <string>

inline std::string LogExcerpt(const std::string& text) { return tracery::Excerpt(tracery::MaskSecrets(text)); }
