// linkjson: the JSON helpers shared by the link's text readers and builders
// (the loopback SDP-shaped texts, the WebRTC signalling texts, the statistics
// text).
//
// Pure functions: no I/O, no shared state; any thread may call them.
#pragma once

#include <json/json.h>

#include <string>

namespace streamlink {

// Parses `text` strictly (no comments, no trailing data, nesting at most 32
// deep) into `root`. True only for a whole, well-formed JSON object; a reader
// failure or an over-deep text is false, never an exception.
bool ParseJsonObject(const std::string& text, Json::Value* root);

// The body of a JSON string literal for `s`: quotes and backslashes escaped,
// CR, LF and tab as \r, \n, \t, other control characters as \u00XX. Bytes
// from 0x80 up pass unchanged.
std::string JsonEscaped(const std::string& s);

}  // namespace streamlink
