// What the files of the portal view (GameWeb, split by concern over
// gameweb*.cpp) share: the wait step of its workers, the table of views whose
// library callback may still arrive, the log writers of the wire pieces'
// lines and forms, the sealing of a secret before it is stored, and the log's
// excerpt of a text from the page. Defined
// in gameweb.cpp.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include <QString>

#include "view/gameframe/portalwire.h"

namespace gamewebshared {

extern std::atomic<int> g_stepMs;
extern std::mutex g_liveMutex;
extern std::set<void*> g_liveViews;

void LogLines(const PortalWire::LogLines& lines);
void LogForm(const char* head, const char* tail, const PortalWire::Form& form);
std::string ProtectText(const std::string& plain);
// What the log gets of a text from the page (an argument of the bridge, a
// key in it): its secrets masked, then an excerpt of bounded size.
std::string PageExcerpt(const QString& text);

}  // namespace gamewebshared
