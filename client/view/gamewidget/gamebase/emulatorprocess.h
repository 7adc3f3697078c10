// The emulator processes that the arcade views started, by process id.
//
// An arcade view starts the emulator (posix_spawn through win::StartProcess,
// never a shell) and records its id with the executable file it resolved to.
// The view asks hasEnded once a second and ends its own emulator when it goes
// (end); the portal ends what is still running when the client quits
// (endAll). A process is ended only after its
// executable file is checked to be the one recorded, so an id that the
// system has given to another program is never signalled. Ended processes
// are reaped (they are this process's children) and forgotten.
//
// Threads: every function may run on any thread; the record is guarded by one
// mutex, which is never held while waiting for a process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class EmulatorProcess {
public:
    // Starts `program` with `args` in `workDir`; true with the id, which is
    // then recorded.
    static bool start(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                      int64_t* pid);
    // True when the recorded process has ended (it is then reaped and
    // forgotten), or when the id is not one this class started and no
    // process with it runs. False for 0 and for a process that runs.
    static bool hasEnded(int64_t pid);
    // Ends the recorded process `pid` if it still runs the recorded
    // executable and waits (bounded) for it to go; true when it was ended
    // here. An id this class did not record is never signalled.
    static bool end(int64_t pid);
    // Ends every recorded process as end() does; returns how many were ended.
    static int endAll();
    // The ids recorded and not yet seen ending.
    static std::vector<int64_t> running();
};
