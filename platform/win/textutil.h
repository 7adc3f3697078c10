// Small text and file helpers shared by the layer's /proc and sysfs readers
// and the program's settings files.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace win {

// The text without leading and trailing blanks, tabs and line ends.
inline std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The whole file into *text; false when it cannot be opened.
inline bool ReadTextFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    *text = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace win
