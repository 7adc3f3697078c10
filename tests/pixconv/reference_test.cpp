// The CPU reference against expectations of its own: hand-computed pixels of
// both colour matrices, the documented float formulas over the colour cube,
// libyuv's BGRA-to-I420 on the same pictures, and resizes of small pictures
// computed by hand.
#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "PixconvLayout.h"
#include "PixconvPictures.h"
#include "PixconvReference.h"
#include "nppformulas.h"

using namespace pixconv;
using pixconvtest::Frame;
using pixconvtest::MakeFrame;

namespace {

struct ColourCase {
    int r, g, b;
    int y, u, v;     // YUV (4:2:0 matrix)
    int yy, cb, cr;  // YCbCr (4:4:4 matrix)
};

// Worked out from the documented float formulas, rounded to nearest
// (no case lies on a half).
const ColourCase kColours[] = {
    {0, 0, 0, 0, 128, 128, 16, 128, 128},          {255, 255, 255, 255, 128, 128, 235, 128, 128},
    {128, 128, 128, 128, 128, 128, 126, 128, 128}, {255, 0, 0, 76, 91, 255, 82, 90, 240},  // V 284.8 clamps
    {0, 255, 0, 150, 54, 0, 145, 54, 34},                                                  // V -3.3 clamps
    {0, 0, 254, 29, 239, 103, 41, 240, 110},       {201, 100, 60, 126, 96, 194, 124, 95, 175},
    {30, 180, 220, 140, 167, 32, 136, 168, 59},
};

std::vector<uint8_t> SolidFrame(int w, int h, int r, int g, int b) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < f.size(); i += 4) {
        f[i] = static_cast<uint8_t>(b);
        f[i + 1] = static_cast<uint8_t>(g);
        f[i + 2] = static_cast<uint8_t>(r);
        f[i + 3] = 0x55;
    }
    return f;
}

}  // namespace

TEST(PixconvReferenceColour, HandComputedPixelsOfBothMatrices) {
    for (const ColourCase& c : kColours) {
        SCOPED_TRACE(testing::Message() << "rgb " << c.r << "," << c.g << "," << c.b);
        // A 2 x 2 solid picture: every sample of both outputs is the colour's.
        std::vector<uint8_t> f = SolidFrame(2, 2, c.r, c.g, c.b);
        std::vector<uint8_t> i420(6, 0xAB), i444(12, 0xAB);
        ASSERT_EQ(0, ReferenceRgbToYUV420AndScale(f.data(), 16, 8, 2, 2, i420.data(), 2, 1, 2, 2));
        EXPECT_EQ(
            (std::vector<uint8_t>{uint8_t(c.y), uint8_t(c.y), uint8_t(c.y), uint8_t(c.y), uint8_t(c.u), uint8_t(c.v)}),
            i420);
        ASSERT_EQ(0, ReferenceRgbToI444AndScale(f.data(), 16, 8, 2, 2, i444.data(), 2, 2));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(c.yy, i444[i]);
            EXPECT_EQ(c.cb, i444[4 + i]);
            EXPECT_EQ(c.cr, i444[8 + i]);
        }
    }
}

TEST(PixconvReferenceColour, ChromaOfABlockIsTakenFromItsMeanColour) {
    // Red, green, blue and white average to grey (127.5 each): U = V = 128.
    const uint8_t block[16] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
    std::vector<uint8_t> out(6, 0);
    ASSERT_EQ(0, ReferenceRgbToYUV420AndScale(block, 16, 8, 2, 2, out.data(), 2, 1, 2, 2));
    EXPECT_EQ((std::vector<uint8_t>{76, 150, 29, 255, 128, 128}), out);

    // On an odd edge the block holds fewer pixels: a 3 x 1 picture of black,
    // black, red has chroma (black+black)/2 and red alone.
    const uint8_t row[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0};
    std::vector<uint8_t> oddY(3, 0xAB), oddU(2, 0xAB), oddV(2, 0xAB);
    ReferenceBgrToYuv420(row, 12, 3, 1, oddY.data(), 3, oddU.data(), oddV.data(), 2);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 76}), oddY);
    EXPECT_EQ((std::vector<uint8_t>{128, 91}), oddU);
    EXPECT_EQ((std::vector<uint8_t>{128, 255}), oddV);
}

TEST(PixconvReferenceColour, FixedPointFollowsTheFloatFormulasOverTheColourCube) {
    // Within 1 everywhere, and exact wherever the float value is not within
    // 1/64 of a half (the 16-bit coefficients move a value by < 0.005).
    int worst = 0;
    for (int r = 0; r < 256; r += 3) {
        for (int g = 0; g < 256; g += 3) {
            for (int b = 0; b < 256; b += 3) {
                const double values[6] = {
                    0.299 * r + 0.587 * g + 0.114 * b,        -0.147 * r - 0.289 * g + 0.436 * b + 128,
                    0.615 * r - 0.515 * g - 0.100 * b + 128,  0.257 * r + 0.504 * g + 0.098 * b + 16,
                    -0.148 * r - 0.291 * g + 0.439 * b + 128, 0.439 * r - 0.368 * g - 0.071 * b + 128,
                };
                const int fixed[6] = {nppf::YuvY(r, g, b), nppf::YuvU(r, g, b, 0), nppf::YuvV(r, g, b, 0),
                                      nppf::YccY(r, g, b), nppf::YccCb(r, g, b),   nppf::YccCr(r, g, b)};
                for (int k = 0; k < 6; ++k) {
                    const double clamped = std::min(255.0, std::max(0.0, values[k]));
                    const int rounded = static_cast<int>(std::floor(clamped + 0.5));
                    const int diff = std::abs(fixed[k] - rounded);
                    worst = std::max(worst, diff);
                    const double frac = clamped - std::floor(clamped);
                    if (std::fabs(frac - 0.5) > 1.0 / 64) {
                        ASSERT_EQ(rounded, fixed[k]) << "formula " << k << " rgb " << r << "," << g << "," << b;
                    }
                }
            }
        }
    }
    EXPECT_LE(worst, 1);
}

namespace {

struct LibyuvCase {
    int width, height;
};

}  // namespace

// libyuv's ARGBToI420 (BGRA bytes in memory) uses the studio-range matrix,
// which is the YCbCr matrix of our 4:4:4 output, and the same 2 x 2 mean for
// chroma. Our 4:2:0 output uses the full-range YUV matrix; the two are
// affine images of each other:
//   Y' = 16 + Y * 219 / 255,  Cb - 128 = (U - 128) * 0.4955 / 0.492,
//   Cr - 128 = (V - 128) * 0.6262 / 0.877.
// Rounding (ours, libyuv's 8-bit coefficients and its pairwise averages)
// keeps them within 2 of each other; V is compared where it is not clamped.
TEST(PixconvReferenceColour, AgreesWithLibyuvI420OnTheSamePictures) {
    const LibyuvCase cases[] = {{64, 48}, {34, 18}, {2, 2}, {66, 2}, {640, 360}};
    for (const LibyuvCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Frame f = MakeFrame(c.width, c.height, 0, static_cast<unsigned>(c.width * 7 + c.height));
        I420Layout layout;
        ASSERT_EQ(0, I420LayoutFor(c.width, c.height, &layout));
        const int cw = layout.chromaWidth;
        std::vector<uint8_t> ours(layout.totalBytes), ycc(static_cast<size_t>(c.width) * c.height * 3);
        ASSERT_EQ(0, ReferenceRgbToYUV420AndScale(f.bytes.data(), f.len(), f.step, c.width, c.height, ours.data(),
                                                  c.width, cw, c.width, c.height));
        ASSERT_EQ(0, ReferenceRgbToI444AndScale(f.bytes.data(), f.len(), f.step, c.width, c.height, ycc.data(), c.width,
                                                c.height));
        std::vector<uint8_t> y(layout.yBytes), u(layout.chromaBytes), v(layout.chromaBytes);
        ASSERT_EQ(0, libyuv::ARGBToI420(f.bytes.data(), static_cast<int>(f.step), y.data(), c.width, u.data(), cw,
                                        v.data(), cw, c.width, c.height));

        int worstY = 0, worstU = 0, worstV = 0, worstStudioY = 0;
        for (int64_t i = 0; i < layout.yBytes; ++i) {
            worstStudioY = std::max(worstStudioY, std::abs(int(ycc[i]) - int(y[i])));
            const double mapped = 16 + ours[i] * 219.0 / 255.0;
            worstY = std::max(worstY, static_cast<int>(std::ceil(std::fabs(mapped - y[i]) - 1e-9)));
        }
        for (int64_t i = 0; i < layout.chromaBytes; ++i) {
            const int ou = ours[layout.uOffset + i], ov = ours[layout.vOffset + i];
            const double mu = 128 + (ou - 128) * (0.4955 / 0.492);
            worstU = std::max(worstU, static_cast<int>(std::ceil(std::fabs(mu - u[i]) - 1e-9)));
            if (ov > 0 && ov < 255) {
                const double mv = 128 + (ov - 128) * (0.6262 / 0.877);
                worstV = std::max(worstV, static_cast<int>(std::ceil(std::fabs(mv - v[i]) - 1e-9)));
            }
        }
        EXPECT_LE(worstStudioY, 1);
        EXPECT_LE(worstY, 2);
        EXPECT_LE(worstU, 2);
        EXPECT_LE(worstV, 2);
    }
}

TEST(PixconvReferenceResize, LinearOfSmallKnownPictures) {
    // One row 0, 255 doubled: centres fall at -0.25 (clamped), 0.25, 0.75,
    // 1.25 (clamped).
    const uint8_t two[8] = {0, 0, 0, 0, 255, 255, 255, 255};
    uint8_t four[16] = {};
    ReferenceResizeLinear(two, 8, 2, 1, four, 16, 4, 1);
    const uint8_t expectUp[16] = {0, 0, 0, 0, 64, 64, 64, 64, 191, 191, 191, 191, 255, 255, 255, 255};
    EXPECT_EQ(0, memcmp(expectUp, four, 16));

    // 0, 100, 200, 250 halved: centres at 0.5 and 2.5.
    const uint8_t row[16] = {0, 1, 2, 3, 100, 101, 102, 103, 200, 201, 202, 203, 250, 251, 252, 253};
    uint8_t half[8] = {};
    ReferenceResizeLinear(row, 16, 4, 1, half, 8, 2, 1);
    const uint8_t expectDown[8] = {50, 51, 52, 53, 225, 226, 227, 228};
    EXPECT_EQ(0, memcmp(expectDown, half, 8));

    // 2 x 2 to 3 x 3: corners keep their values (clamped), the middle is the
    // mean of all four, edges the mean of two.
    const uint8_t square[16] = {0, 0, 0, 0, 40, 40, 40, 40, 80, 80, 80, 80, 200, 200, 200, 200};
    uint8_t nine[36] = {};
    ReferenceResizeLinear(square, 8, 2, 2, nine, 12, 3, 3);
    const int expect[9] = {0, 20, 40, 40, 80, 120, 80, 140, 200};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(expect[i], nine[i * 4]) << "pixel " << i;
}

TEST(PixconvReferenceResize, LinearPositionsHoldForTheLargestSizes) {
    // Worked out with unbounded integers: floor((2d + 1) * src * 65536 /
    // (2 dst)) - 32768, clamped to 0 .. (src - 1) * 65536.
    EXPECT_EQ(43690, nppf::LinearPos(0, 7, 3));
    EXPECT_EQ(65536, nppf::LinearPos(3, 2, 4));  // clamped to the last pixel
    EXPECT_EQ(1618172700400LL, nppf::LinearPos(12345678, (1 << 29) - 3, (1 << 28) + 5));
    EXPECT_EQ(35184371957760LL, nppf::LinearPos((1 << 29) - 1, (1 << 29) - 1, 1 << 29));
}

TEST(PixconvReferenceResize, LanczosOfSmallKnownPictures) {
    struct Case {
        std::vector<int> src;
        int dst;
        std::vector<int> expect;  // Lanczos3, worked out in double precision
    };
    const Case cases[] = {
        // Step up 2x: ringing below 0 and above 255 is clamped.
        {{0, 0, 255, 255}, 8, {8, 0, 0, 54, 201, 255, 255, 247}},
        // Step down 2x: the window widens to 6 source pixels a side.
        {{0, 0, 255, 255}, 2, {14, 241}},
        {{10, 200, 30, 90, 250, 0}, 3, {84, 114, 115}},
    };
    for (const Case& c : cases) {
        const int sw = static_cast<int>(c.src.size());
        std::vector<uint8_t> src(sw * 4), dst(c.dst * 4, 0xAB);
        for (int i = 0; i < sw; ++i) {
            for (int k = 0; k < 4; ++k) src[i * 4 + k] = static_cast<uint8_t>(c.src[i]);
        }
        ReferenceResizeLanczos(src.data(), sw * 4, sw, 1, dst.data(), c.dst * 4, c.dst, 1);
        for (int i = 0; i < c.dst; ++i) {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(c.expect[i], dst[i * 4 + k]) << "pixel " << i << " of " << sw;
        }
    }
    // A flat picture stays flat whatever the sizes (the weights sum to 1).
    std::vector<uint8_t> flat(7 * 5 * 4, 77), out(3 * 11 * 4, 0);
    ReferenceResizeLanczos(flat.data(), 28, 7, 5, out.data(), 12, 3, 11);
    for (uint8_t b : out) ASSERT_EQ(77, b);
}

TEST(PixconvReferenceResize, PlaneScalingOfSmallKnownPlanes) {
    // 2 x 2 to 4 x 4, texture positions 0.25, 0.75, 1.25, 1.75 (pixel
    // centres at .5): weights 0, 0.25, 0.75, 1 after clamping.
    const uint8_t plane[4] = {0, 100, 200, 255};
    uint8_t out[16] = {};
    ReferenceScalePlane(plane, 2, 2, 2, out, 4, 4, 4, 1);
    const uint8_t expect[16] = {0, 25, 75, 100, 50, 72, 117, 139, 150, 167, 200, 216, 200, 214, 241, 255};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(expect[i], out[i]) << "sample " << i;

    // Interleaved UV: each channel scaled on its own.
    const uint8_t uv[8] = {0, 255, 100, 155, 200, 55, 255, 0};
    uint8_t uvOut[32] = {};
    ReferenceScalePlane(uv, 4, 2, 2, uvOut, 8, 4, 4, 2);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(expect[i], uvOut[i * 2]);
        EXPECT_EQ(255 - expect[i], uvOut[i * 2 + 1]);
    }
}

TEST(PixconvReferenceResize, OddPlaneSizesScaleChromaToHalfRoundedUp) {
    // 1281 x 721 to 641 x 361: chroma 641 x 361 to 321 x 181, and not a byte
    // more is written.
    const int sw = 1281, sh = 721, dw = 641, dh = 361;
    std::vector<uint8_t> sy(sw * sh, 90), su(641 * 361, 60), sv(641 * 361, 200);
    const int guard = 64;
    std::vector<uint8_t> dy(dw * dh + guard, 0xEE), du(321 * 181 + guard, 0xEE), dv(321 * 181 + guard, 0xEE);
    ReferenceScaleYUV420(dy.data(), du.data(), dv.data(), dw, 321, dw, dh, sy.data(), su.data(), sv.data(), sw, 641, sw,
                         sh, false);
    for (int i = 0; i < dw * dh; ++i) ASSERT_EQ(90, dy[i]);
    for (int i = 0; i < 321 * 181; ++i) {
        ASSERT_EQ(60, du[i]);
        ASSERT_EQ(200, dv[i]);
    }
    for (int i = 0; i < guard; ++i) {
        EXPECT_EQ(0xEE, dy[dw * dh + i]);
        EXPECT_EQ(0xEE, du[321 * 181 + i]);
        EXPECT_EQ(0xEE, dv[321 * 181 + i]);
    }
}

TEST(PixconvReferenceOperations, FullHdI420PlanesLieWhereTheLayoutSays) {
    const int w = 1920, h = 1080;
    std::vector<uint8_t> f = SolidFrame(w, h, 201, 100, 60);
    std::vector<uint8_t> out(w * h * 3 / 2 + 16, 0xEE);
    ASSERT_EQ(
        0, ReferenceRgbToYUV420AndScale(f.data(), static_cast<int>(f.size()), w * 4, w, h, out.data(), w, w / 2, w, h));
    EXPECT_EQ(126, out[0]);
    EXPECT_EQ(126, out[w * h - 1]);
    EXPECT_EQ(96, out[w * h]);
    EXPECT_EQ(96, out[w * h * 5 / 4 - 1]);
    EXPECT_EQ(194, out[w * h * 5 / 4]);
    EXPECT_EQ(194, out[w * h * 3 / 2 - 1]);
    EXPECT_EQ(0xEE, out[w * h * 3 / 2]);
}

TEST(PixconvReferenceOperations, PaddedRowsConvertLikePackedOnes) {
    struct Case {
        int sw, sh, dw, dh;
    };
    const Case cases[] = {{32, 16, 32, 16}, {31, 17, 31, 17}, {32, 16, 48, 24}, {37, 23, 16, 9}, {37, 23, 16, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const Frame padded = MakeFrame(c.sw, c.sh, 12, 5);
        const Frame packed = pixconvtest::Unpadded(padded);
        // 4:2:0 output only at even sizes; the other outputs at every size.
        if (c.dw % 2 == 0 && c.dh % 2 == 0) {
            I420Layout layout;
            ASSERT_EQ(0, I420LayoutFor(c.dw, c.dh, &layout));
            std::vector<uint8_t> a(layout.totalBytes), b(layout.totalBytes);
            ASSERT_EQ(0, ReferenceRgbToYUV420AndScale(padded.bytes.data(), padded.len(), padded.step, c.sw, c.sh,
                                                      a.data(), c.dw, layout.chromaWidth, c.dw, c.dh));
            ASSERT_EQ(0, ReferenceRgbToYUV420AndScale(packed.bytes.data(), packed.len(), packed.step, c.sw, c.sh,
                                                      b.data(), c.dw, layout.chromaWidth, c.dw, c.dh));
            EXPECT_EQ(a, b);
        }
        std::vector<uint8_t> p(c.dw * c.dh * 3), q(c.dw * c.dh * 3);
        ASSERT_EQ(0, ReferenceRgbToI444AndScale(padded.bytes.data(), padded.len(), padded.step, c.sw, c.sh, p.data(),
                                                c.dw, c.dh));
        ASSERT_EQ(0, ReferenceRgbToI444AndScale(packed.bytes.data(), packed.len(), packed.step, c.sw, c.sh, q.data(),
                                                c.dw, c.dh));
        EXPECT_EQ(p, q);
        std::vector<uint8_t> r(c.dw * c.dh * 4), s(c.dw * c.dh * 4);
        ASSERT_EQ(
            0, ReferenceScaleRGBA(padded.bytes.data(), padded.len(), padded.step, c.sw, c.sh, r.data(), 0, c.dw, c.dh));
        ASSERT_EQ(
            0, ReferenceScaleRGBA(packed.bytes.data(), packed.len(), packed.step, c.sw, c.sh, s.data(), 0, c.dw, c.dh));
        EXPECT_EQ(r, s);
    }
}

// A caller gives exactly the n * 3 / 2 bytes the interface names. An odd
// destination width or height has no 4:2:0 layout in that length (its
// chroma planes would need whole rows and columns more), so it is refused
// with the size error and nothing is written; each buffer is allocated at
// its exact length so that the sanitizer build sees any write past it.
TEST(PixconvReferenceOperations, OddDestinationSizesAreRefusedWithoutWriting) {
    struct Case {
        int sw, sh, dw, dh;
    };
    const Case cases[] = {{1280, 721, 1280, 721}, {1280, 720, 1280, 721}, {1281, 720, 1281, 720},
                          {10, 6, 5, 3},          {2, 2, 1, 1},           {1281, 721, 640, 360}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const Frame f = MakeFrame(c.sw, c.sh, 0, 9);
        const size_t n = size_t(c.dw) * c.dh;
        std::vector<uint8_t> out(n * 3 / 2, 0xEE);
        const int rc = ReferenceRgbToYUV420AndScale(f.bytes.data(), f.len(), f.step, c.sw, c.sh, out.data(), c.dw,
                                                    (c.dw + 1) / 2, c.dw, c.dh);
        if (c.dw % 2 == 0 && c.dh % 2 == 0) {
            EXPECT_EQ(0, rc);
            continue;
        }
        EXPECT_EQ(kPixconvBadSize, rc);
        EXPECT_EQ(std::vector<uint8_t>(n * 3 / 2, 0xEE), out);
    }
}

// The conversion itself keeps whole chroma blocks on an odd edge: a 5 x 3
// picture converted directly writes its Y, U and V planes of 5 x 3, 3 x 2
// and 3 x 2 and nothing after them.
TEST(PixconvReferenceOperations, OddEdgesOfTheConversionWriteExactlyTheirPlanes) {
    const Frame f = MakeFrame(5, 3, 0, 9);
    std::vector<uint8_t> y(15 + 4, 0xEE), u(6 + 4, 0xEE), v(6 + 4, 0xEE);
    ReferenceBgrToYuv420(f.bytes.data(), f.step, 5, 3, y.data(), 5, u.data(), v.data(), 3);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(0xEE, y[15 + i]);
        EXPECT_EQ(0xEE, u[6 + i]);
        EXPECT_EQ(0xEE, v[6 + i]);
    }
}

TEST(PixconvReferenceOperations, ScaleRgbaWithEqualSizesCopiesTheRows) {
    const Frame f = MakeFrame(7, 5, 8, 3);
    const Frame packed = pixconvtest::Unpadded(f);
    std::vector<uint8_t> out(7 * 5 * 4, 0);
    ASSERT_EQ(0, ReferenceScaleRGBA(f.bytes.data(), f.len(), f.step, 7, 5, out.data(), 0, 7, 5));
    EXPECT_EQ(packed.bytes, out);
}
