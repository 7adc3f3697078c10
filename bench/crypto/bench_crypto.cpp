// Throughput of MD5 and DES-ECB (the library's exported functions) beside
// OpenSSL's libcrypto doing the same work in this process, on the same 64 MiB
// buffer in memory: no process start, no file reading on either side. Each
// figure is the best of three rounds. Prints figures and ratios only; the exit
// status is 0 whatever the timings are.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "Des.h"
#include "Md5.h"

namespace {

// 67,108,864 bytes. The size must stay a multiple of DES's 8-byte block, because padding is off,
// and within the range of int, because the lengths are cast to int and unsigned int.
const size_t kSize = 64u << 20;
// Both DES sides take this one key; the comparison of the cipher texts depends on that.
const unsigned char kKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};

using Clock = std::chrono::steady_clock;

// Keeps the shortest of the three times, since other load on the machine can only lengthen a
// round. The work runs three times, so it has to give the same result when repeated.
double BestOfThree(const std::function<void()>& work) {
    double best = 1e9;
    for (int round = 0; round < 3; round++) {
        Clock::time_point start = Clock::now();
        work();
        double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (s < best) {
            best = s;
        }
    }
    return best;
}

// Decimal megabytes, not MiB: the buffer counts as 67.1 MB, so 0.5 s gives 134.2 MB/s. A time of
// zero gives 0 instead of a division by zero.
double MBps(double seconds) {
    return seconds > 0 ? kSize / 1e6 / seconds : 0;
}

void Line(const char* what, double seconds) {
    std::printf("  %-42s %9.1f MB/s\n", what, MBps(seconds));
}

void Ratio(const char* what, double ours, double theirs) {
    std::printf("  %-42s %9.2f   (above 1: ours is slower)\n", what, theirs > 0 ? ours / theirs : 0);
}

// OpenSSL's DES-ECB without padding, in place of the library's function.
bool OpensslDes(bool encrypt, unsigned char* out, const unsigned char* in, size_t length) {
    // The fetch returns null when no loaded provider offers the cipher. The check of both pointers
    // below covers that, and both free functions accept null, so every outcome can share one exit.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bool ok = cipher && ctx && EVP_CipherInit_ex2(ctx, cipher, kKey, nullptr, encrypt ? 1 : 0, nullptr) == 1;
    if (ok) {
        // With padding on, encrypting whole blocks would add 8 more bytes, running past an output
        // buffer of exactly the input's length.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int written = 0;
        int tail = 0;
        ok = EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(length)) == 1 &&
             EVP_CipherFinal_ex(ctx, out + written, &tail) == 1 && static_cast<size_t>(written + tail) == length;
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return ok;
}

}  // namespace

int main() {
    std::vector<unsigned char> input(kSize);
    // The xorshift state must start nonzero: from zero, every shift and xor would give zero again
    // and the buffer would be constant.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < kSize; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        input[i] = static_cast<unsigned char>(x);
    }
    std::printf("Input: %zu MiB of pseudo-random bytes in memory; both sides run in this process\n"
                "on the same buffer (best of three rounds each).\n\n",
                kSize >> 20);

    unsigned char ours[16] = {0};
    unsigned char theirs[16] = {0};
    double md5Ours = BestOfThree([&] {
        // A fresh context each round, so that no round continues the digest of the one before.
        MD5_CTX context;
        MD5Init(&context);
        MD5Update(&context, input.data(), static_cast<unsigned int>(input.size()));
        MD5Final(&context, ours);
    });
    double md5Theirs = BestOfThree([&] {
        unsigned int length = 0;
        EVP_Digest(input.data(), input.size(), theirs, &length, EVP_md5(), nullptr);
    });
    std::printf("MD5\n");
    Line("MD5Init/Update/Final (ours)", md5Ours);
    Line("OpenSSL EVP_Digest MD5", md5Theirs);
    Ratio("time ours / OpenSSL", md5Ours, md5Theirs);
    std::printf("  %-42s %s\n", "digests match", std::memcmp(ours, theirs, 16) == 0 ? "yes" : "NO");

    std::vector<unsigned char> cipher(kSize);
    std::vector<unsigned char> plain(kSize);
    // The cipher text left here is the input of the decryption below and is later compared with
    // OpenSSL's.
    double encOurs = BestOfThree([&] {
        des_ecb_encrypt(cipher.data(), input.data(), static_cast<unsigned int>(input.size()), kKey);
    });
    double decOurs = BestOfThree([&] {
        des_ecb_decrypt(plain.data(), cipher.data(), static_cast<unsigned int>(cipher.size()), kKey);
    });
    std::printf("\nDES-ECB\n");
    Line("des_ecb_encrypt (ours)", encOurs);
    Line("des_ecb_decrypt (ours)", decOurs);
    // Has to be checked before the OpenSSL part, which decrypts into the same plain buffer.
    std::printf("  %-42s %s\n", "round trip", plain == input ? "ok" : "WRONG");

    // Single DES lives in OpenSSL 3's legacy provider.
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider by name switches off OpenSSL's automatic fallback to the default one, so
    // that one is loaded by name too.
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    std::vector<unsigned char> theirCipher(kSize);
    // An untimed trial run decides whether there is anything to compare; without the legacy
    // provider it is not even tried.
    bool available = legacy != nullptr && OpensslDes(true, theirCipher.data(), input.data(), kSize);
    if (available) {
        // Each timed call also fetches the cipher and sets up a context, a cost spread over the
        // whole 64 MiB.
        double encTheirs = BestOfThree([&] { OpensslDes(true, theirCipher.data(), input.data(), kSize); });
        double decTheirs = BestOfThree([&] { OpensslDes(false, plain.data(), theirCipher.data(), kSize); });
        Line("OpenSSL EVP DES-ECB encrypt", encTheirs);
        Line("OpenSSL EVP DES-ECB decrypt", decTheirs);
        Ratio("encrypt time ours / OpenSSL", encOurs, encTheirs);
        Ratio("decrypt time ours / OpenSSL", decOurs, decTheirs);
        std::printf("  %-42s %s\n", "cipher texts match", theirCipher == cipher ? "yes" : "NO");
    } else {
        std::printf("  OpenSSL DES-ECB: not available (no legacy provider)\n");
    }
    if (standard) OSSL_PROVIDER_unload(standard);
    if (legacy) OSSL_PROVIDER_unload(legacy);
    return 0;
}
