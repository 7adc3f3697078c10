// Texts of the in-game panels' tests written as UTF-8 literals.
#pragma once

#include <QString>

namespace gamesettingtest {

inline QString U(const char* text) { return QString::fromUtf8(text); }

}  // namespace gamesettingtest
