// Per-pixel formulas of our NPP stand-in (nppi.h), shared by its CUDA
// kernels and by pixconv's CPU reference so that both round the same way.
//
// Header only, no state: every function is a pure computation on its
// arguments and may run on any thread, on the host or on the device.
// Pointers handed in are read only within the picture they describe.
//
// Colour conversion (8-bit BGR in, alpha ignored), fixed point with 16
// fraction bits, rounded half up and clamped to 0..255:
//  - YUV (nppiBGRToYUV420_8u_AC4P3R):
//      Y = 0.299 R + 0.587 G + 0.114 B
//      U = -0.147 R - 0.289 G + 0.436 B + 128   (= 0.492 (B - Y) + 128)
//      V =  0.615 R - 0.515 G - 0.100 B + 128   (= 0.877 (R - Y) + 128)
//    U and V of a 4:2:0 sample are taken from the mean B, G and R of the
//    pixels of its 2 x 2 block that lie inside the picture (4, 2 or 1 of
//    them on odd edges).
//  - YCbCr (nppiBGRToYCbCr_8u_AC4P3R), studio range:
//      Y  =  0.257 R + 0.504 G + 0.098 B + 16
//      Cb = -0.148 R - 0.291 G + 0.439 B + 128
//      Cr =  0.439 R - 0.368 G - 0.071 B + 128
//  Each coefficient row of a chroma value sums to exactly 0, so grey gives
//  exactly 128.
//
// Resizing (nppiResize_8u_C4R), pixel centres mapped onto pixel centres:
// destination pixel d samples the source at (d + 0.5) * src / dst - 0.5,
// edges clamped:
//  - linear: bilinear between the four neighbours, positions and weights in
//    16.16 fixed point, integer arithmetic only (bit-exact everywhere);
//  - Lanczos: Lanczos3 window, widened by the scale factor when shrinking
//    (so that every source pixel contributes), weights normalised to 1,
//    float arithmetic, rounded to nearest. Host and device may differ by 1
//    in a sample (sinf and fused multiply-add differ).
#pragma once

#include <math.h>
#include <stdint.h>

#ifdef __CUDACC__
#define NPPF_HD __host__ __device__ __forceinline__
#else
#define NPPF_HD inline
#endif

namespace nppf {

NPPF_HD int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// 16.16 coefficients; each row of a chroma value sums to 0.
// clang-format off
enum : int {
    kYuvYR = 19595, kYuvYG = 38470, kYuvYB = 7471,
    kYuvUR = -9634, kYuvUG = -18940, kYuvUB = 28574,
    kYuvVR = 40305, kYuvVG = -33751, kYuvVB = -6554,
    kYccYR = 16843, kYccYG = 33030, kYccYB = 6423,
    kYccCbR = -9699, kYccCbG = -19071, kYccCbB = 28770,
    kYccCrR = 28770, kYccCrG = -24117, kYccCrB = -4653,
};
// clang-format on

// One value of an affine colour row from sums of `1 << shift` pixels
// (shift 0, 1 or 2): round(coefficients . mean + offset).
NPPF_HD int Row(int cr, int cg, int cb, int offset, int sumR, int sumG, int sumB, int shift) {
    const int total = 16 + shift;
    const int acc = cr * sumR + cg * sumG + cb * sumB + (offset << total) + (1 << (total - 1));
    // acc may be negative for out-of-range chroma: divide rounding down.
    return Clamp255(acc >= 0 ? acc >> total : -((-acc + (1 << total) - 1) >> total));
}

NPPF_HD int YuvY(int r, int g, int b) { return Row(kYuvYR, kYuvYG, kYuvYB, 0, r, g, b, 0); }
NPPF_HD int YuvU(int sr, int sg, int sb, int shift) { return Row(kYuvUR, kYuvUG, kYuvUB, 128, sr, sg, sb, shift); }
NPPF_HD int YuvV(int sr, int sg, int sb, int shift) { return Row(kYuvVR, kYuvVG, kYuvVB, 128, sr, sg, sb, shift); }
NPPF_HD int YccY(int r, int g, int b) { return Row(kYccYR, kYccYG, kYccYB, 16, r, g, b, 0); }
NPPF_HD int YccCb(int r, int g, int b) { return Row(kYccCbR, kYccCbG, kYccCbB, 128, r, g, b, 0); }
NPPF_HD int YccCr(int r, int g, int b) { return Row(kYccCrR, kYccCrG, kYccCrB, 128, r, g, b, 0); }

// The U and V samples of the 4:2:0 block whose top-left pixel is (2 cx, 2 cy)
// of a BGRA picture of width x height.
NPPF_HD void YuvChroma(const uint8_t* src, long long step, int width, int height, int cx, int cy, int* u, int* v) {
    const int x0 = 2 * cx, y0 = 2 * cy;
    const int nx = (x0 + 1 < width) ? 2 : 1;
    const int ny = (y0 + 1 < height) ? 2 : 1;
    int sr = 0, sg = 0, sb = 0;
    for (int j = 0; j < ny; ++j) {
        const uint8_t* row = src + (y0 + j) * step + x0 * 4;
        for (int i = 0; i < nx; ++i) {
            sb += row[i * 4 + 0];
            sg += row[i * 4 + 1];
            sr += row[i * 4 + 2];
        }
    }
    int count = nx * ny;
    int shift = 0;
    if (count == 4) {
        shift = 2;
    } else if (count == 2) {
        shift = 1;
    }
    *u = YuvU(sr, sg, sb, shift);
    *v = YuvV(sr, sg, sb, shift);
}

// Source position (16.16) of destination index d for the linear filter,
// clamped to 0 .. (src - 1).
NPPF_HD long long LinearPos(int d, int srcSize, int dstSize) {
    // floor((2d + 1) * src * 65536 / (2 dst)) without forming the product,
    // which overflows 64 bits for sizes near 2^29.
    const long long num = (2LL * d + 1) * srcSize, den = 2LL * dstSize;
    long long pos = (num / den) * 65536LL + ((num % den) * 65536LL) / den - 32768LL;
    const long long last = (long long)(srcSize - 1) * 65536LL;
    if (pos < 0) pos = 0;
    if (pos > last) pos = last;
    return pos;
}

// The four channels of destination pixel (dx, dy), linear filter.
NPPF_HD void LinearPixel(const uint8_t* src, long long step, int sw, int sh, int dw, int dh, int dx, int dy,
                         uint8_t* out) {
    const long long px = LinearPos(dx, sw, dw), py = LinearPos(dy, sh, dh);
    const int x0 = (int)(px >> 16), y0 = (int)(py >> 16);
    const long long wx = px & 0xFFFF, wy = py & 0xFFFF;
    const int x1 = x0 + 1 < sw ? x0 + 1 : x0;
    const int y1 = y0 + 1 < sh ? y0 + 1 : y0;
    const uint8_t* r0 = src + y0 * step;
    const uint8_t* r1 = src + y1 * step;
    for (int c = 0; c < 4; ++c) {
        const long long top = r0[x0 * 4 + c] * (65536 - wx) + r0[x1 * 4 + c] * wx;
        const long long bottom = r1[x0 * 4 + c] * (65536 - wx) + r1[x1 * 4 + c] * wx;
        const long long v = (top * (65536 - wy) + bottom * wy + (1LL << 31)) >> 32;
        out[c] = (uint8_t)v;
    }
}

// Lanczos3 window: sinc(x) sinc(x / 3) for |x| < 3, else 0.
NPPF_HD float Lanczos3(float x) {
    if (x < 0) x = -x;
    if (x < 1e-6f) return 1.0f;
    if (x >= 3.0f) return 0.0f;
    const float pi = 3.14159265358979f;
    const float a = pi * x;
    return 3.0f * sinf(a) * sinf(a / 3.0f) / (a * a);
}

// The window of destination index d along one axis: its centre in source
// coordinates, the widening factor (>= 1) and the first and last source
// index with a non-zero weight (before clamping to the picture).
NPPF_HD void LanczosSpan(int d, int srcSize, int dstSize, float* centre, float* widen, int* first, int* last) {
    const float scale = (float)srcSize / (float)dstSize;
    *widen = scale > 1.0f ? scale : 1.0f;
    *centre = ((float)d + 0.5f) * scale - 0.5f;
    const float support = 3.0f * *widen;
    *first = (int)floorf(*centre - support) + 1;
    *last = (int)ceilf(*centre + support) - 1;
}

// The four channels of destination pixel (dx, dy), Lanczos filter.
NPPF_HD void LanczosPixel(const uint8_t* src, long long step, int sw, int sh, int dw, int dh, int dx, int dy,
                          uint8_t* out) {
    float cx, wxs, cy, wys;
    int x0, x1, y0, y1;
    LanczosSpan(dx, sw, dw, &cx, &wxs, &x0, &x1);
    LanczosSpan(dy, sh, dh, &cy, &wys, &y0, &y1);
    float acc[4] = {0, 0, 0, 0};
    float wsum = 0;
    for (int y = y0; y <= y1; ++y) {
        const float wy = Lanczos3(((float)y - cy) / wys);
        if (wy == 0.0f) continue;
        const int yy = y < 0 ? 0 : (y >= sh ? sh - 1 : y);
        const uint8_t* row = src + yy * step;
        float racc[4] = {0, 0, 0, 0};
        float rsum = 0;
        for (int x = x0; x <= x1; ++x) {
            const float wx = Lanczos3(((float)x - cx) / wxs);
            if (wx == 0.0f) continue;
            const int xx = x < 0 ? 0 : (x >= sw ? sw - 1 : x);
            for (int c = 0; c < 4; ++c) racc[c] += wx * (float)row[xx * 4 + c];
            rsum += wx;
        }
        for (int c = 0; c < 4; ++c) acc[c] += wy * racc[c];
        wsum += wy * rsum;
    }
    for (int c = 0; c < 4; ++c) {
        const float v = wsum != 0.0f ? acc[c] / wsum : 0.0f;
        out[c] = (uint8_t)Clamp255((int)floorf(v + 0.5f));
    }
}

}  // namespace nppf
