// What the files of the portal view (GameWeb, split by concern over
// gameweb*.cpp) share: the wait step of its workers, the table of views whose
// library callback may still arrive, the log writers of the wire pieces'
// lines and forms, and the sealing of a secret before it is stored. Defined
// in gameweb.cpp.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "view/gameframe/portalwire.h"

namespace gamewebshared {

extern std::atomic<int> g_stepMs;
extern std::mutex g_liveMutex;
extern std::set<void*> g_liveViews;

void LogLines(const PortalWire::LogLines& lines);
void LogForm(const char* head, const char* tail, const PortalWire::Form& form);
std::string ProtectText(const std::string& plain);

}  // namespace gamewebshared
