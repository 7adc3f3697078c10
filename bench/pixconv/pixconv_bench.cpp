// BGRA to I420 at 1920 x 1080: the CPU reference's time per megapixel beside
// libyuv's ARGBToI420 on the same frames (and their ratio), then the
// library's kernels per frame where a CUDA device exists. Prints figures;
// never fails on timing. Optional argument: frames per measurement.
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "PixconvReference.h"
#ifdef PIXCONV_BENCH_DEVICE
#include "pixconv.h"
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// Returns the mean seconds per call, not a median, so one slow frame shifts the figure. The body
// runs frames + 1 times, with index 0 used for both the untimed call and the first timed one.
// frames must be above zero because it is the divisor.
template <typename F>
double SecondsPerFrame(int frames, F&& body) {
    body(0);  // warm caches and pages
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) body(i);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count() / frames;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and max lifts that and negative counts to 1,
    // which keeps the division in SecondsPerFrame defined.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int step = kWidth * 4, len = step * kHeight;
    const double megapixels = kWidth * kHeight / 1e6;
    // Two different frames, alternated, so nothing is cached across calls.
    std::vector<std::vector<uint8_t>> src(2, std::vector<uint8_t>(len));
    // The fixed seed gives every run the same pixels, so figures from separate runs compare.
    std::mt19937 rng(7);
    for (auto& f : src) {
        // A left-to-right ramp plus noise of 0 to 31, wrapped to a byte: column 300 with noise 5
        // is 305, stored as 49. The four bytes of a pixel share the ramp value but draw their own
        // noise.
        for (int i = 0; i < len; ++i) f[i] = static_cast<uint8_t>((i / 4 % kWidth) + (rng() & 31));
    }
    // I420 takes 1.5 bytes per pixel: 2,073,600 for Y, then 518,400 each for U and V, back to back
    // in one buffer.
    std::vector<uint8_t> out(kWidth * kHeight * 3 / 2);
    uint8_t* y = out.data();
    uint8_t* u = y + kWidth * kHeight;
    uint8_t* v = u + kWidth * kHeight / 4;

    const double ref = SecondsPerFrame(frames, [&](int i) {
        pixconv::ReferenceRgbToYUV420AndScale(src[i & 1].data(), len, step, kWidth, kHeight, out.data(), kWidth,
                                              kWidth / 2, kWidth, kHeight);
    });
    const double yuv = SecondsPerFrame(frames, [&](int i) {
        libyuv::ARGBToI420(src[i & 1].data(), step, y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
    });
    printf("BGRA to I420, %dx%d, %d frames each\n", kWidth, kHeight, frames);
    printf("  CPU reference      %8.3f ms/megapixel  %8.3f ms/frame\n", ref * 1e3 / megapixels, ref * 1e3);
    printf("  libyuv ARGBToI420  %8.3f ms/megapixel  %8.3f ms/frame\n", yuv * 1e3 / megapixels, yuv * 1e3);
    printf("  ratio reference / libyuv: %.1f\n", ref / yuv);

#ifdef PIXCONV_BENCH_DEVICE
    if (!IsSupportCuda()) {
        printf("  kernels: no CUDA device, not measured\n");
        return 0;
    }
    const int slot = RgbToYuvInit(kWidth, kHeight);
    if (slot < 0) {
        printf("  kernels: no slot (%d), not measured\n", slot);
        return 0;
    }
    // Collects nonzero results from both measurements, warm-up calls included, and is read only
    // after both, so a failure in either marks both lines.
    int failed = 0;
    const double same = SecondsPerFrame(frames, [&](int i) {
        failed |= RgbToYUV420AndScale(slot, src[i & 1].data(), len, step, kWidth, kHeight, out.data(), kWidth,
                                      kWidth / 2, kWidth, kHeight);
    });
    const double scaled = SecondsPerFrame(frames, [&](int i) {
        // The 1280x720 result needs 1,382,400 bytes, so it fits in the full-size buffer.
        failed |=
            RgbToYUV420AndScale(slot, src[i & 1].data(), len, step, kWidth, kHeight, out.data(), 1280, 640, 1280, 720);
    });
    RgbToYuvUnInit(slot);
    printf("  kernels RgbToYUV420AndScale 1920x1080          %8.3f ms/frame (copies included)%s\n", same * 1e3,
           failed ? " FAILED" : "");
    printf("  kernels RgbToYUV420AndScale 1920x1080->1280x720 %8.3f ms/frame%s\n", scaled * 1e3,
           failed ? " FAILED" : "");
#else
    printf("  kernels: pixconv not built (no CUDA compiler)\n");
#endif
    return 0;
}
