// The steps of the program's start-up that main() runs (and tests run one by
// one): the second-instance mutex, the leftover render process, the style
// sheets, the crash callback and the readings of the start-up settings.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

#include "crashrpt.h"

// The crash reporter's callback: does nothing and returns true.
CrBool CrashCallback(void* context);

// The leftover render process of this program: a process of the current user
// whose executable file is the program folder's file of the given name (the
// render-process link) and whose parent is not a running instance of this
// program. Returns its process id, or 0 when there is none.
int OpenProcessByName(const std::string& exeName);
// Ends a process found by OpenProcessByName; true when it was signalled.
bool TerminateOpenedProcess(int process);

// True when another instance holds the instance mutex "SkyloomMutex"; it then
// brings the window titled "Vellmar漫游" to the front. Otherwise this process
// takes the mutex and keeps it until it ends. A mutex that cannot be taken for
// another reason (its lock folder is not a private folder of this user) is no
// other instance: false, with the reason in *error when error is given (for
// main to log once logging is set up).
bool CheckInstanceMutex(std::string* error = nullptr);

// Raises and activates the top-level window with this title, when the window
// system shows one. True when such a window was found.
bool BringWindowToFront(const QString& title);

// The application style sheet: the files the index lists, one a line, read
// from folder + line (simplified) and joined in order; lines whose files can't
// be opened are skipped; empty when the index can't be opened.
QString ReadStyleSheets(const QString& indexPath, const QString& folder);
// Builds the style sheet as above and applies it to the whole application.
void LoadStyleSheets(const QString& indexPath, const QString& folder);

// False on a system older than Windows 7 (version 6.1), which the program
// refuses to run on.
bool IsWindowsVersionSupported();

// Checked before the application object is made, which aborts the process
// without a display: empty when the program can show its windows (the
// platform plug-in in use is not the X one, as QT_QPA_PLATFORM or the
// "-platform" argument may say, or the X display can be reached); otherwise
// the message that tells the user that the program needs an X display.
std::string MissingDisplayMessage(int argc, char** argv);

// True when the command line asks to start in the tray: at least one argument
// after the program path, and the first of them is exactly "MIN".
bool StartInTray(const QStringList& arguments);
// The web engine's own switches (QTWEBENGINE_CHROMIUM_FLAGS): one process
// for the pages, and peer connections that send nothing over UDP unless a
// proxy carries it. No page of the program uses peer connections (the game
// streams through the session library); a page that makes one anyway (an
// H5 game) can then send no datagram to any host it names.
const char* WebEngineFlags();
// [Other] proxy: a decimal integer (text that is no number reads as 0); true
// (use the system proxy settings) when it is not 0.
bool UseSystemProxy(const std::string& value);
// [Other] log_level as C atoi reads it ("abc" gives 0).
int LogLevelFromSetting(const std::string& value);
