// Throughput of MD5 and DES-ECB (the library's exported functions) beside
// md5sum, "openssl dgst -md5" and "openssl enc -des-ecb" on the same 64 MiB
// input. The outside tools are timed as whole processes reading a cached file,
// so their figures include process start. Prints figures and ratios only; the
// exit status is 0 whatever the timings are.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Des.h"
#include "HexConv.h"
#include "Md5.h"

extern char** environ;

namespace {

const size_t kSize = 64u << 20;
const unsigned char kKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
const char* kKeyHex = "133457799bbcdff1";

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double MBps(double seconds) {
    return seconds > 0 ? kSize / 1e6 / seconds : 0;
}

// Runs argv without a shell; stdout goes to outFile ("" for /dev/null).
// Returns the exit status (-1 when it could not start) and the wall time.
int Run(const std::vector<std::string>& args, const std::string& outFile, double* seconds) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    Clock::time_point start = Clock::now();
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *seconds = Seconds(start);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Line(const char* what, double seconds, double ours) {
    std::printf("  %-38s %9.1f MB/s   ours/this = %.2f\n", what, MBps(seconds), ours > 0 ? seconds / ours : 0);
}

}  // namespace

int main() {
    std::vector<unsigned char> input(kSize);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < kSize; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        input[i] = static_cast<unsigned char>(x);
    }
    char folder[] = "/tmp/bench_crypto_XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 0;
    }
    const std::string dir = folder;
    const std::string inFile = dir + "/input.bin";
    {
        std::ofstream out(inFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(input.data()), input.size());
    }

    // MD5: best of three.
    double md5Seconds = 1e9;
    std::string md5Hex;
    for (int round = 0; round < 3; round++) {
        Clock::time_point start = Clock::now();
        MD5_CTX context;
        MD5Init(&context);
        MD5Update(&context, input.data(), static_cast<unsigned int>(input.size()));
        unsigned char digest[16];
        MD5Final(&context, digest);
        double s = Seconds(start);
        if (s < md5Seconds) {
            md5Seconds = s;
        }
        char hex[32];
        hex2str(digest, 16, hex, 0);
        md5Hex.assign(hex, 32);
    }

    // DES-ECB encryption: best of three.
    std::vector<unsigned char> cipher(kSize);
    double desSeconds = 1e9;
    for (int round = 0; round < 3; round++) {
        Clock::time_point start = Clock::now();
        des_ecb_encrypt(cipher.data(), input.data(), static_cast<unsigned int>(input.size()), kKey);
        double s = Seconds(start);
        if (s < desSeconds) {
            desSeconds = s;
        }
    }
    std::vector<unsigned char> plain(kSize);
    Clock::time_point decStart = Clock::now();
    des_ecb_decrypt(plain.data(), cipher.data(), static_cast<unsigned int>(cipher.size()), kKey);
    double decSeconds = Seconds(decStart);

    std::printf("Input: %zu MiB of pseudo-random bytes\n\n", kSize >> 20);
    std::printf("MD5\n  %-38s %9.1f MB/s\n", "MD5Init/Update/Final (ours)", MBps(md5Seconds));
    double s = 0;
    const std::string md5Out = dir + "/md5sum.txt";
    if (Run({"md5sum", inFile}, md5Out, &s) == 0) {
        Line("md5sum (whole process)", s, md5Seconds);
        std::string text = ReadFile(md5Out);
        std::printf("  %-38s %s\n", "digest matches md5sum", text.compare(0, 32, md5Hex) == 0 ? "yes" : "NO");
    } else {
        std::printf("  md5sum: not available\n");
    }
    if (Run({"openssl", "dgst", "-md5", inFile}, "", &s) == 0) {
        Line("openssl dgst -md5 (whole process)", s, md5Seconds);
    } else {
        std::printf("  openssl dgst -md5: not available\n");
    }

    std::printf("\nDES-ECB\n  %-38s %9.1f MB/s\n", "des_ecb_encrypt (ours)", MBps(desSeconds));
    std::printf("  %-38s %9.1f MB/s   round trip %s\n", "des_ecb_decrypt (ours)", MBps(decSeconds),
                plain == input ? "ok" : "WRONG");
    const std::string desOut = dir + "/openssl.bin";
    std::vector<std::string> encArgs = {"openssl", "enc", "-des-ecb", "-K", kKeyHex, "-nopad", "-in", inFile,
                                        "-out", desOut};
    std::vector<std::string> withProviders = encArgs;
    withProviders.insert(withProviders.end(), {"-provider", "legacy", "-provider", "default"});
    if (Run(withProviders, "", &s) == 0 || Run(encArgs, "", &s) == 0) {
        Line("openssl enc -des-ecb (whole process)", s, desSeconds);
        std::string theirs = ReadFile(desOut);
        bool same = theirs.size() == cipher.size() && std::memcmp(theirs.data(), cipher.data(), cipher.size()) == 0;
        std::printf("  %-38s %s\n", "cipher text matches openssl", same ? "yes" : "NO");
    } else {
        std::printf("  openssl enc -des-ecb: not available (no legacy provider?)\n");
    }

    unlink(inFile.c_str());
    unlink(md5Out.c_str());
    unlink(desOut.c_str());
    rmdir(dir.c_str());
    return 0;
}
