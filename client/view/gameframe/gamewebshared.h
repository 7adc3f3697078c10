// What the files of the portal view (GameWeb, split by concern over
// gameweb*.cpp) share: the wait step of its workers, the tickets of the
// library logins whose reports may still arrive, the log writers of the wire
// pieces' lines and forms, the sealing of a secret before it is stored, and
// the log's excerpt of a text from the page. Defined in gameweb.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <QString>

#include "view/gameframe/portalwire.h"

namespace gamewebshared {

extern std::atomic<int> g_stepMs;
// The library's login reports: each KQ_SdkInit gets a ticket of its own as
// its user pointer (a number, never dereferenced), which the library hands
// back with that init's events; the view it belongs to is looked up here
// under the lock. A view's tickets are removed before it releases the
// handle, a ticket once it has reported.
extern std::mutex g_liveMutex;
extern std::map<std::uintptr_t, void*> g_loginTickets;
// A new ticket of `view` (under g_liveMutex); never 0, never given twice.
std::uintptr_t NewLoginTicket(void* view);

void LogLines(const PortalWire::LogLines& lines);
void LogForm(const char* head, const char* tail, const PortalWire::Form& form);
std::string ProtectText(const std::string& plain);
// What the log gets of a text from the page (an argument of the bridge, a
// key in it): its secrets masked, then an excerpt of bounded size.
std::string PageExcerpt(const QString& text);

}  // namespace gamewebshared
