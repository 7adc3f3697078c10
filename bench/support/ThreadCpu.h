// Where a process's CPU goes over a span: its user + system time in all
// (every thread, the ended ones too) and per thread, read from the kernel's
// task statistics (/proc/PID/stat and /proc/PID/task/TID/stat), with the
// threads grouped by name (the trailing numbers and separators of a name
// taken off, so "llvmpipe-0" .. "llvmpipe-7" are one group).
//
//   bench::CpuSnapshot before = bench::CpuSnapshot::Of(pid);
//   ... the span ...
//   bench::CpuSpan span(before, bench::CpuSnapshot::Of(pid));
//   span.TotalMs();           // the process's CPU over the span, in ms
//   span.Groups();            // {name, ms, threads} sorted by ms, largest first
//
// The first thread is "main thread", whatever its name.
// A thread that started and ended inside the span is in the total but in
// no group: `UngroupedMs()` gives that part (total less the groups).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// The fields of a /proc stat line after the command name, which may hold
// spaces and parentheses: [0] is the state, [1] the parent, [11] utime,
// [12] stime, [13] cutime, [14] cstime (fields 3, 4 and 14 to 17 of
// proc(5)). Empty when the line is not one.
inline std::vector<std::string> StatFields(const std::string& line, std::string* name = nullptr) {
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    std::vector<std::string> out;
    if (open == std::string::npos || close == std::string::npos || close < open) return out;
    if (name) *name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    while (rest >> field) out.push_back(field);
    return out;
}

namespace cpu_detail {

// The name and the user + system ticks of a /proc stat file; false when
// it cannot be read (the task is gone).
inline bool ReadStat(const std::string& path, std::string* name, long long* ticks) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    const std::vector<std::string> fields = StatFields(line, name);
    if (fields.size() <= 12) return false;
    *ticks = std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str());
    return true;
}

inline double TicksToMs(long long ticks) {
    static const long hz = sysconf(_SC_CLK_TCK);
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(hz > 0 ? hz : 100);
}

// "llvmpipe-3" -> "llvmpipe", "queue0:src" stays, "Chrome_ChildIOT" stays.
inline std::string GroupName(std::string name) {
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-' ||
                             name.back() == '_' || name.back() == ':' || name.back() == '.'))
        name.pop_back();
    return name.empty() ? "(numbered)" : name;
}

}  // namespace cpu_detail

struct CpuSnapshot {
    struct Thread {
        std::string name;
        long long ticks = 0;
    };
    bool valid = false;
    long long processTicks = 0;
    std::map<int, Thread> threads;

    // `pid` 0: this process.
    static CpuSnapshot Of(long pid = 0) {
        CpuSnapshot s;
        const std::string base = pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid);
        s.valid = cpu_detail::ReadStat(base + "/stat", nullptr, &s.processTicks);
        if (!s.valid) return s;
        if (DIR* dir = opendir((base + "/task").c_str())) {
            while (dirent* e = readdir(dir)) {
                if (e->d_name[0] == '.') continue;
                Thread t;
                const int tid = std::atoi(e->d_name);
                if (!cpu_detail::ReadStat(base + "/task/" + e->d_name + "/stat", &t.name, &t.ticks)) continue;
                // The process's first thread (a Qt program's GUI thread)
                // apart from the threads that took its name.
                if (tid == (pid == 0 ? static_cast<long>(getpid()) : pid)) t.name = "main thread";
                s.threads[tid] = t;
            }
            closedir(dir);
        }
        return s;
    }
};

class CpuSpan {
public:
    struct Group {
        std::string name;
        double ms = 0;
        int threads = 0;
    };

    CpuSpan(const CpuSnapshot& before, const CpuSnapshot& after) : m_valid(before.valid && after.valid) {
        if (!m_valid) return;
        m_totalMs = cpu_detail::TicksToMs(after.processTicks - before.processTicks);
        std::map<std::string, Group> groups;
        for (const auto& [tid, t] : after.threads) {
            const auto was = before.threads.find(tid);
            const long long ticks = t.ticks - (was == before.threads.end() ? 0 : was->second.ticks);
            Group& g = groups[cpu_detail::GroupName(t.name)];
            g.name = cpu_detail::GroupName(t.name);
            g.ms += cpu_detail::TicksToMs(ticks);
            g.threads += 1;
        }
        // Threads there at the start and gone at the end: their time up to
        // the end is in the total only.
        for (const auto& [name, g] : groups) {
            m_groups.push_back(g);
            m_groupedMs += g.ms;
        }
        std::sort(m_groups.begin(), m_groups.end(), [](const Group& a, const Group& b) { return a.ms > b.ms; });
    }

    bool Valid() const { return m_valid; }
    double TotalMs() const { return m_totalMs; }
    double UngroupedMs() const { return std::max(0.0, m_totalMs - m_groupedMs); }
    const std::vector<Group>& Groups() const { return m_groups; }

    // "name×threads ms/s, ..." for the groups over `seconds`, the largest
    // first, those under `floorMsPerS` summed as "others".
    std::string GroupsPerSecond(double seconds, double floorMsPerS = 5) const {
        std::string out;
        double others = 0;
        int otherThreads = 0;
        char item[160];
        for (const Group& g : m_groups) {
            const double perS = g.ms / seconds;
            if (perS < floorMsPerS) {
                others += perS;
                otherThreads += g.threads;
                continue;
            }
            std::snprintf(item, sizeof item, "%s%s x%d %.0f", out.empty() ? "" : ", ", g.name.c_str(), g.threads, perS);
            out += item;
        }
        std::snprintf(item, sizeof item, "%sothers (%d threads) %.0f", out.empty() ? "" : ", ", otherThreads, others);
        out += item;
        if (UngroupedMs() > 0) {
            std::snprintf(item, sizeof item, ", threads ended in the span %.0f", UngroupedMs() / seconds);
            out += item;
        }
        return out;
    }

private:
    bool m_valid = false;
    double m_totalMs = 0;
    double m_groupedMs = 0;
    std::vector<Group> m_groups;
};

// The X server of this process's display (DISPLAY ":N" read against the
// command lines of the Xvfb / Xorg processes); 0 when none is found.
inline long DisplayServerPid() {
    const char* display = std::getenv("DISPLAY");
    if (!display || display[0] != ':') return 0;
    std::string number = display + 1;
    number = number.substr(0, number.find('.'));
    long found = 0;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* e = readdir(dir)) {
            if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
            std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
            std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<std::string> args;
            std::stringstream split(cmd);
            std::string arg;
            while (std::getline(split, arg, '\0')) args.push_back(arg);
            if (args.empty()) continue;
            const std::string prog = args[0].substr(args[0].rfind('/') + 1);
            if (prog != "Xvfb" && prog != "Xorg" && prog != "X") continue;
            if (std::find(args.begin(), args.end(), ":" + number) != args.end()) {
                found = std::atol(e->d_name);
                break;
            }
        }
        closedir(dir);
    }
    return found;
}

}  // namespace bench
