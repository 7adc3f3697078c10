// The stand-in emulator that the arcade tests start as "arcade/arcade.exe".
// It writes what it was started with into "emulator-record.txt" in its
// working folder (written whole under another name, then renamed, so a
// reader never sees half of it):
//   pid=<its process id>
//   cwd=<its working folder>
//   arg=<each argument, in order>
// and then waits until a signal ends it.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    char cwd[PATH_MAX] = {0};
    if (getcwd(cwd, sizeof cwd) == nullptr) return 2;
    std::string text = "pid=" + std::to_string(getpid()) + "\ncwd=" + cwd + "\n";
    for (int i = 1; i < argc; ++i) text += std::string("arg=") + argv[i] + "\n";
    FILE* f = std::fopen("emulator-record.txt.part", "w");
    if (f == nullptr) return 3;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    if (std::rename("emulator-record.txt.part", "emulator-record.txt") != 0) return 4;
    for (;;) pause();
}
