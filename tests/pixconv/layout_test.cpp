// The picture checks every operation starts with: hostile sizes, steps,
// lengths and odd sizes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <utility>

#include "PixconvLayout.h"
#include "PixconvReference.h"

using namespace pixconv;

TEST(PixconvLayout, PictureBytesRefusesWhatDoesNotFit) {
    // The expected value is either a byte count or an error code, because PictureBytes returns
    // both through one 64-bit result.
    struct Case {
        int w, h, bpp;
        int64_t expect;
    };
    // INT_MAX bytes is the largest size accepted, as the INT_MAX x 1 x 1 case shows. Around that
    // limit, 23170 * 23170 * 4 is 2147395600 and fits, while 23171 * 23171 * 4 is 2147580964 and
    // does not.
    const Case cases[] = {
        {1920, 1080, 4, 1920LL * 1080 * 4},
        {1, 1, 1, 1},
        {0, 10, 4, kPixconvBadSize},
        {10, 0, 4, kPixconvBadSize},
        {-1, 10, 4, kPixconvBadSize},
        {10, INT_MIN, 4, kPixconvBadSize},
        {65536, 65536, 4, kPixconvBadSize},      // 2^34: wraps to 0 in 32 bits
        {46341, 46341, 1, kPixconvBadSize},      // just over INT_MAX pixels
        {23170, 23170, 4, 23170LL * 23170 * 4},  // just under
        {23171, 23171, 4, kPixconvBadSize},
        {INT_MAX, 1, 1, INT_MAX},
        {INT_MAX, 1, 4, kPixconvBadSize},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expect, PictureBytes(c.w, c.h, c.bpp)) << c.w << "x" << c.h << "x" << c.bpp;
    }
}

TEST(PixconvLayout, BgraFrameChecks) {
    // A single byte stands in for frames of up to INT_MAX claimed bytes, so the check has to
    // decide from the numbers alone and must not read the picture.
    const unsigned char byte = 0;
    const void* p = &byte;
    struct Case {
        const void* frame;
        int64_t len;
        uint64_t step;
        int w, h;
        int expect;
    };
    // The last row needs no padding, so the shortest valid length is step * (h - 1) + w * 4: 80 *
    // 7 + 64 = 624 passes and 623 fails. A length of 2^33 is refused although it is more than
    // enough, since it does not fit an int. In the last case the step does not fit an int either,
    // yet the size error is expected, so the width has to be checked before the step.
    const Case cases[] = {
        {p, 16 * 4 * 8, 64, 16, 8, 0},
        {p, 80 * 7 + 64, 80, 16, 8, 0},  // padded rows, last row unpadded
        {p, 80 * 7 + 63, 80, 16, 8, kPixconvBadLength},
        {p, 16 * 4 * 8 - 1, 64, 16, 8, kPixconvBadLength},
        {p, 16 * 4 * 8, 63, 16, 8, kPixconvBadStep},  // a row does not fit its step
        {p, 16 * 4 * 8, 0, 16, 8, kPixconvBadStep},
        {p, INT_MAX, 1ULL << 40, 16, 8, kPixconvBadStep},  // step beyond an int
        {p, INT_MAX, UINT64_MAX, 16, 8, kPixconvBadStep},
        {p, INT_MAX, 1 << 20, 16, 4096, kPixconvBadSize},  // step * height past INT_MAX
        {p, -1, 64, 16, 8, kPixconvBadLength},
        {p, 1LL << 33, 64, 16, 8, kPixconvBadLength},
        {nullptr, 512, 64, 16, 8, kPixconvNullPointer},
        {p, 512, 64, 0, 8, kPixconvBadSize},
        {p, 512, 64, 16, -8, kPixconvBadSize},
        {p, INT_MAX, 1ULL << 31, 1 << 29, 1, kPixconvBadSize},  // width * 4 past INT_MAX
    };
    // These cases carry no names, so the index identifies the one that failed.
    int i = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.expect, CheckBgraFrame(c.frame, c.len, c.step, c.w, c.h)) << "case " << i;
        ++i;
    }
}

// The packed layout fills exactly n * 3 / 2 bytes; an odd width or height
// has none that fits (its chroma planes would need ceil(w / 2) x ceil(h / 2)
// samples each) and is refused.
TEST(PixconvLayout, I420LayoutOfEvenSizesAndRefusalOfOddOnes) {
    struct Case {
        int w, h;
        int cw, ch;
        int64_t v, total;
    };
    // For 2 x 2 the four Y bytes come first, U is byte 4 and V is byte 5, 6 in total. The 1280 x
    // 722 and 642 x 2 rows show that only the picture's own sides must be even; a chroma side may
    // be odd, such as 361 or 321.
    const Case cases[] = {
        {1920, 1080, 960, 540, 1920 * 1080 * 5 / 4, 1920 * 1080 * 3 / 2},
        {2, 2, 1, 1, 5, 6},
        {1280, 722, 640, 361, 1280 * 722 * 5 / 4, 1280 * 722 * 3 / 2},
        {642, 2, 321, 1, 642 * 2 * 5 / 4, 642 * 2 * 3 / 2},
    };
    for (const Case& c : cases) {
        I420Layout l;
        // Stops the test on failure, because the checks below read the layout this call fills in.
        ASSERT_EQ(0, I420LayoutFor(c.w, c.h, &l)) << c.w << "x" << c.h;
        EXPECT_EQ(c.cw, l.chromaWidth);
        EXPECT_EQ(c.ch, l.chromaHeight);
        EXPECT_EQ(int64_t(c.w) * c.h, l.uOffset);
        EXPECT_EQ(c.v, l.vOffset);
        EXPECT_EQ(c.total, l.totalBytes);
        EXPECT_GE(l.vOffset, l.uOffset + l.chromaBytes);  // planes never overlap
        EXPECT_EQ(int64_t(c.w) * c.h * 3 / 2, l.totalBytes);
    }
    I420Layout l;
    // Covers an odd width alone, an odd height alone and both together, since either one is enough
    // for a refusal.
    for (const auto& odd : {std::pair<int, int>{1, 1}, {5, 3}, {1280, 721}, {1281, 720}, {641, 361}}) {
        EXPECT_EQ(kPixconvBadSize, I420LayoutFor(odd.first, odd.second, &l)) << odd.first << "x" << odd.second;
    }
    EXPECT_EQ(kPixconvBadSize, I420LayoutFor(0, 4, &l));
    // The 1.6 billion pixels would still fit an int, but the 2.4 billion bytes with chroma do not,
    // so the limit has to apply to the total.
    EXPECT_EQ(kPixconvBadSize, I420LayoutFor(40000, 40000, &l));  // total past INT_MAX
}

// The steps must equal the packed ones: the Y step is the width and the chroma step is half the
// width rounded up, so 5 goes with 5 and 3. Larger steps are refused just like smaller ones.
TEST(PixconvLayout, I420StepsMustDescribeThePackedPlanes) {
    EXPECT_EQ(0, CheckI420Steps(1920, 1920, 960));
    EXPECT_EQ(0, CheckI420Steps(5, 5, 3));  // steps alone; the odd width is the layout's to refuse
    EXPECT_EQ(kPixconvBadStep, CheckI420Steps(5, 5, 2));           // w / 2 truncated would leave a column out
    EXPECT_EQ(kPixconvBadStep, CheckI420Steps(1920, 2048, 1024));  // would write past a plane
    EXPECT_EQ(kPixconvBadStep, CheckI420Steps(1920, 1920, 0));
    // Cut to 32 bits, this step would be 1920 and look right, so it has to be compared at its full
    // 64 bits.
    EXPECT_EQ(kPixconvBadStep, CheckI420Steps(1920, 1920 + (1ULL << 32), 960));  // no 32-bit wrap
    // Both steps match a width of 0, so the width needs a check of its own.
    EXPECT_EQ(kPixconvBadSize, CheckI420Steps(0, 0, 0));
}

TEST(PixconvLayout, ReferenceOperationsRefuseHostileArgumentsWithoutWriting) {
    std::vector<unsigned char> src(64 * 4 * 8, 1);
    std::vector<unsigned char> out(64 * 8 * 4, 0xEE);
    const int len = static_cast<int>(src.size());
    struct Case {
        const char* what;
        int rc;
        int expect;
    };
    // As the array is built, each call runs against the same output buffer. The I444 overflow case
    // has 900 million pixels, which fit an int, but 2.7 billion bytes, which do not. The odd
    // destination gets the right steps for its width, 7 and 4, so its size is the reason for the
    // refusal.
    const Case cases[] = {
        {"short length", ReferenceRgbToYUV420AndScale(src.data(), len - 1, 256, 64, 8, out.data(), 64, 32, 64, 8),
         kPixconvBadLength},
        {"null source", ReferenceRgbToYUV420AndScale(nullptr, len, 256, 64, 8, out.data(), 64, 32, 64, 8),
         kPixconvNullPointer},
        {"null output", ReferenceRgbToYUV420AndScale(src.data(), len, 256, 64, 8, nullptr, 64, 32, 64, 8),
         kPixconvNullPointer},
        {"wide Y step", ReferenceRgbToYUV420AndScale(src.data(), len, 256, 64, 8, out.data(), 128, 32, 64, 8),
         kPixconvBadStep},
        {"short chroma step", ReferenceRgbToYUV420AndScale(src.data(), len, 256, 64, 8, out.data(), 8, 3, 8, 4),
         kPixconvBadStep},
        {"odd destination", ReferenceRgbToYUV420AndScale(src.data(), len, 256, 64, 8, out.data(), 7, 4, 7, 3),
         kPixconvBadSize},
        {"huge destination",
         ReferenceRgbToYUV420AndScale(src.data(), len, 256, 64, 8, out.data(), 65536, 32768, 65536, 65536),
         kPixconvBadSize},
        {"I444 zero size", ReferenceRgbToI444AndScale(src.data(), len, 256, 64, 8, out.data(), 0, 8), kPixconvBadSize},
        {"I444 overflow", ReferenceRgbToI444AndScale(src.data(), len, 256, 64, 8, out.data(), 30000, 30000),
         kPixconvBadSize},
        {"I444 short step", ReferenceRgbToI444AndScale(src.data(), len, 200, 64, 8, out.data(), 64, 8),
         kPixconvBadStep},
        {"RGBA overflow", ReferenceScaleRGBA(src.data(), len, 256, 64, 8, out.data(), 0, 65536, 65536),
         kPixconvBadSize},
        {"RGBA negative", ReferenceScaleRGBA(src.data(), len, 256, 64, 8, out.data(), 0, -4, 8), kPixconvBadSize},
        {"RGBA null", ReferenceScaleRGBA(src.data(), len, 256, 64, 8, nullptr, 0, 32, 8), kPixconvNullPointer},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expect, c.rc) << c.what;
    // Checked once after all the calls, so it covers every refusal above.
    for (unsigned char b : out) ASSERT_EQ(0xEE, b);
}
