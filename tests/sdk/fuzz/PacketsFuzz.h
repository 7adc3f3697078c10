// Fuzz bodies for the texts this area reads from outside: the streaming
// link's statistics text and the back end's reply to a report post. Shared by
// the fuzz program and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

// Feeds the bytes as a statistics text 30 times to a fresh session's
// statistics (so a report and a service information are built) and checks
// that every text produced is one line of JSON.
void FuzzStatsText(const uint8_t* data, size_t size);

// Reads the bytes as a back-end reply.
void FuzzServiceReply(const uint8_t* data, size_t size);
