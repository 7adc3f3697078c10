// The session library's version, as KQ_GetVersion gives it and as the
// back-end login and event reports send it.
#pragma once

namespace sdkversion {
constexpr const char* kVersionCode = "2040307";  // wire text fixed by the design
constexpr const char* kVersionName = "2.4.3.7";  // wire text fixed by the design
}  // namespace sdkversion
