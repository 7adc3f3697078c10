// A stand-in for the ping program, for tests of the network check (CI has no
// network). It takes the ping program's arguments ("-c" count "-W" seconds
// host), writes them one per line to the file named by KQ_PING_ARGS_FILE when
// that is set, and answers as the environment scripts it:
//   KQ_PING_REPLIES  number of reply lines (default: the count)
//   KQ_PING_STYLE    "linux" (default), "windows" or "chinese" reply lines
//   KQ_PING_EXIT     exit code (default 0 with replies, 1 without)
//   KQ_PING_HANG     when "1": after the banner, wait until killed; when
//                    "closed": after the banner, close the output, then
//                    wait until killed
//   KQ_PING_PID_FILE file to write the program's process id to, before the
//                    banner (a test ends a program it left behind)
//   KQ_PING_PAUSE_MS pause before each reply, as the real program waits
//                    between its requests (default none)
// The banner, every reply and the statistics are written and flushed one by
// one, so a reader sees them in separate chunks.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    int count = 4;
    std::string host = argc > 1 ? argv[argc - 1] : "";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "-c") count = std::atoi(argv[i + 1]);
    }
    const char* repliesText = std::getenv("KQ_PING_REPLIES");
    int replies = repliesText ? std::atoi(repliesText) : count;
    const char* styleText = std::getenv("KQ_PING_STYLE");
    std::string style = styleText ? styleText : "linux";
    const char* exitText = std::getenv("KQ_PING_EXIT");
    int exitCode = exitText ? std::atoi(exitText) : (replies > 0 ? 0 : 1);

    const char* pidFile = std::getenv("KQ_PING_PID_FILE");
    if (pidFile && *pidFile) {
        FILE* f = std::fopen(pidFile, "w");
        if (f) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
        }
    }
    std::printf("PING %s (127.0.0.1) 56(84) bytes of data.\n", host.c_str());
    std::fflush(stdout);
    // The arguments are written after the banner: a test that sees the file
    // knows the banner is already in the pipe (a cancel that follows at once
    // still finds it in the output).
    const char* argsFile = std::getenv("KQ_PING_ARGS_FILE");
    if (argsFile && *argsFile) {
        FILE* f = std::fopen(argsFile, "w");
        if (f) {
            for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
            std::fclose(f);
        }
    }
    const char* hang = std::getenv("KQ_PING_HANG");
    if (hang && std::string(hang) == "1") {
        for (;;) pause();
    }
    if (hang && std::string(hang) == "closed") {
        std::fclose(stdout);
        for (;;) pause();
    }
    const char* pauseText = std::getenv("KQ_PING_PAUSE_MS");
    const long pauseMs = pauseText ? std::atol(pauseText) : 0;
    for (int i = 0; i < replies; ++i) {
        if (pauseMs > 0) usleep(static_cast<useconds_t>(pauseMs) * 1000);
        if (style == "windows") {
            std::printf("Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\n");
        } else if (style == "chinese") {
            std::printf("\xE6\x9D\xA5\xE8\x87\xAA 127.0.0.1 \xE7\x9A\x84\xE5\x9B\x9E\xE5\xA4\x8D: bytes=32 time<1ms TTL=128\n");
        } else {
            std::printf("64 bytes from 127.0.0.1: icmp_seq=%d ttl=64 time=0.05 ms\n", i + 1);
        }
        std::fflush(stdout);
    }
    std::printf("\n--- %s ping statistics ---\n%d packets transmitted, %d received\n", host.c_str(), count, replies);
    std::fflush(stdout);
    return exitCode;
}
