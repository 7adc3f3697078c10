/*
 * Answers process lookups by asking for the process list anew on each call, and passes the folder
 * and autostart requests on to the win helpers. Nothing is kept between calls, so an answer may be
 * out of date once it is returned.
 */
#include "other/processfunc.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <vector>

#include "autostart.h"
#include "process.h"
#include "tracery.h"
#include "winpath.h"

std::string GetExecutableDir() { return win::ProgramFolder(); }

int GetProcessIdByName(const char* name) {
    std::vector<win::ProcessEntry> list;
    if (!win::ListProcesses(&list)) {
        LOG_TRACE("CreateToolhelp32Snapshot is error. code = %ld", static_cast<long>(errno));
        return -1;
    }
    // Tested after the listing, so a null name still gives -1 when the list cannot be read, and
    // before the std::string, which must not be built from null.
    if (!name) return 0;
    const std::string wanted(name);
    for (const win::ProcessEntry& p : list) {
        if (p.exeName == wanted) return p.pid;
    }
    return 0;
}

bool IsProcessAlive(int pid) {
    std::vector<win::ProcessEntry> list;
    if (!win::ListProcesses(&list)) {
        LOG_ERROR("CreateToolhelp32Snapshot is error. code = %ld (process %d taken as not alive)",
                  static_cast<long>(errno), pid);
        return false;
    }
    for (const win::ProcessEntry& p : list) {
        if (p.pid == pid) return true;
    }
    return false;
}

void SetAutoRun(bool on) {
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    const QByteArray path = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toUtf8();
    if (!win::SetAutoStart(name.toStdString(), path.toStdString(), on)) {
        LOG_ERROR("SetAutoRun(%d) failed for %s", on ? 1 : 0, name.constData());
    }
}
