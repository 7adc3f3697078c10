// The client's version: code "1050305", name "1.5.3".
#pragma once

#include <string>

std::string GetVersionCode();
std::string GetVersionName();
