/*
 * Converts, resizes and scales 8-bit pictures on the CPU, one destination pixel at a time. The
 * pixel arithmetic of the colour conversions and the BGRA resizes comes from nppf, while plane
 * scaling has its own fixed-point bilinear filter here. The operations that return a code check
 * their arguments first and then call the unchecked loops. Those that convert colours resize the
 * BGRA picture into a temporary buffer when the sizes differ, so the conversion sees only
 * destination-sized pixels. ReferenceScaleYUV420 checks nothing and goes straight to the plane
 * filter.
 */
#include "PixconvReference.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "PixconvLayout.h"
#include "nppformulas.h"

namespace pixconv {

void ReferenceBgrToYuv420(const uint8_t* src, int64_t srcStep, int width, int height, uint8_t* y, int64_t yStep,
                          uint8_t* u, uint8_t* v, int64_t uvStep) {
    for (int j = 0; j < height; ++j) {
        const uint8_t* row = src + j * srcStep;
        for (int i = 0; i < width; ++i) {
            // Pixels are stored as B, G, R, A, so the offsets run backwards to give r, g, b. The
            // alpha byte is never read.
            y[j * yStep + i] = static_cast<uint8_t>(nppf::YuvY(row[i * 4 + 2], row[i * 4 + 1], row[i * 4]));
        }
    }
    // Rounding up keeps the last column and row of odd sizes: a 5 x 3 picture gets 3 x 2 chroma
    // samples. YuvChroma averages only the pixels of a block that lie inside the picture.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (int j = 0; j < ch; ++j) {
        for (int i = 0; i < cw; ++i) {
            int uu = 0, vv = 0;
            nppf::YuvChroma(src, srcStep, width, height, i, j, &uu, &vv);
            u[j * uvStep + i] = static_cast<uint8_t>(uu);
            v[j * uvStep + i] = static_cast<uint8_t>(vv);
        }
    }
}

void ReferenceBgrToYCbCr(const uint8_t* src, int64_t srcStep, int width, int height, uint8_t* y, uint8_t* cb,
                         uint8_t* cr, int64_t step) {
    for (int j = 0; j < height; ++j) {
        const uint8_t* row = src + j * srcStep;
        for (int i = 0; i < width; ++i) {
            const int b = row[i * 4], g = row[i * 4 + 1], r = row[i * 4 + 2];
            // Studio range comes out of the formula without a clamp: black gives 16 and white
            // gives 235, both with Cb and Cr at 128.
            y[j * step + i] = static_cast<uint8_t>(nppf::YccY(r, g, b));
            cb[j * step + i] = static_cast<uint8_t>(nppf::YccCb(r, g, b));
            cr[j * step + i] = static_cast<uint8_t>(nppf::YccCr(r, g, b));
        }
    }
}

// The destination must not overlap the source, because later pixels still read source pixels after
// earlier ones were written.
void ReferenceResizeLinear(const uint8_t* src, int64_t srcStep, int srcWidth, int srcHeight, uint8_t* dst,
                           int64_t dstStep, int dstWidth, int dstHeight) {
    for (int j = 0; j < dstHeight; ++j) {
        for (int i = 0; i < dstWidth; ++i) {
            nppf::LinearPixel(src, srcStep, srcWidth, srcHeight, dstWidth, dstHeight, i, j, dst + j * dstStep + i * 4);
        }
    }
}

// Cost grows when shrinking, as the window widens with the scale: at 4 to 1 it spans about 24
// source pixels per axis for each destination pixel.
void ReferenceResizeLanczos(const uint8_t* src, int64_t srcStep, int srcWidth, int srcHeight, uint8_t* dst,
                            int64_t dstStep, int dstWidth, int dstHeight) {
    for (int j = 0; j < dstHeight; ++j) {
        for (int i = 0; i < dstWidth; ++i) {
            nppf::LanczosPixel(src, srcStep, srcWidth, srcHeight, dstWidth, dstHeight, i, j, dst + j * dstStep + i * 4);
        }
    }
}

namespace {

// One bilinear axis of a texture read at pixel-centre coordinate `pos`:
// the two clamped indices and the weight of the second, in 1/256.
void TextureAxis(float pos, int size, int* i0, int* i1, int* weight) {
    // Moves from pixel-centre coordinates to sample indices: pos 1.0 lies halfway between samples
    // 0 and 1, so base is 0.5 and the weight 128.
    const float base = pos - 0.5f;
    const float f = std::floor(base);
    int w = static_cast<int>(std::lround((base - f) * 256.0f));
    // May be -1 at the left or top edge: pos 0.25 gives index -1 and weight 192. Both indices then
    // clamp to 0, so the blend yields the edge sample itself.
    int i = static_cast<int>(f);
    // A fraction such as 0.999 rounds up to 256, a whole step. Carrying it into the index keeps
    // the weight in 0..255.
    if (w == 256) {
        w = 0;
        ++i;
    }
    *i0 = i < 0 ? 0 : (i >= size ? size - 1 : i);
    *i1 = i + 1 < 0 ? 0 : (i + 1 >= size ? size - 1 : i + 1);
    *weight = w;
}

}  // namespace

void ReferenceScalePlane(const uint8_t* src, int64_t srcStep, int srcWidth, int srcHeight, uint8_t* dst,
                         int64_t dstStep, int dstWidth, int dstHeight, int channels) {
    // With equal sizes the ratio is 1, each position falls on a sample centre with weight 0, and
    // the plane is copied unchanged.
    const float fx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    const float fy = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    for (int j = 0; j < dstHeight; ++j) {
        int y0, y1, wy;
        TextureAxis((static_cast<float>(j) + 0.5f) * fy, srcHeight, &y0, &y1, &wy);
        for (int i = 0; i < dstWidth; ++i) {
            int x0, x1, wx;
            TextureAxis((static_cast<float>(i) + 0.5f) * fx, srcWidth, &x0, &x1, &wx);
            for (int c = 0; c < channels; ++c) {
                // x0 and x1 count pixels, not bytes, hence the factor `channels`. Adding c keeps U
                // and V apart in an interleaved plane.
                const int a = src[y0 * srcStep + x0 * channels + c], b = src[y0 * srcStep + x1 * channels + c];
                const int d = src[y1 * srcStep + x0 * channels + c], e = src[y1 * srcStep + x1 * channels + c];
                const int top = a * (256 - wx) + b * wx;
                const int bottom = d * (256 - wx) + e * wx;
                const int sum = top * (256 - wy) + bottom * wy;  // value * 65536
                // The largest sum, 255 * 65536, fits an int with the rounding term. Halfway
                // between 10 and 13 the sum is 753664, and adding 32768 gives 12.
                dst[j * dstStep + i * channels + c] = static_cast<uint8_t>((sum + 32768) >> 16);
            }
        }
    }
}

int ReferenceRgbToYUV420AndScale(const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth, int srcHeight,
                                 unsigned char* out, uint64_t yStep, uint64_t uvStep, int dstWidth, int dstHeight) {
    int rc = CheckBgraFrame(src, srcLen, srcStep, srcWidth, srcHeight);
    if (rc != 0) return rc;
    if (!out) return kPixconvNullPointer;
    I420Layout layout;
    if ((rc = I420LayoutFor(dstWidth, dstHeight, &layout)) != 0) return rc;
    if ((rc = CheckI420Steps(dstWidth, yStep, uvStep)) != 0) return rc;
    // The resize buffer holds four bytes a pixel, so that size must be valid too; a negative
    // result means it is not.
    const int64_t resized = PictureBytes(dstWidth, dstHeight, 4);
    if (resized < 0) return kPixconvBadSize;

    const uint8_t* frame = src;
    int64_t step = static_cast<int64_t>(srcStep);
    // Declared outside the branch because `frame` may point into it until the conversion is done.
    std::vector<uint8_t> scaled;
    if (srcWidth != dstWidth || srcHeight != dstHeight) {
        scaled.resize(static_cast<size_t>(resized));
        ReferenceResizeLinear(src, step, srcWidth, srcHeight, scaled.data(), dstWidth * 4LL, dstWidth, dstHeight);
        frame = scaled.data();
        step = dstWidth * 4LL;
    }
    ReferenceBgrToYuv420(frame, step, dstWidth, dstHeight, out, dstWidth, out + layout.uOffset, out + layout.vOffset,
                         layout.chromaWidth);
    return 0;
}

int ReferenceRgbToI444AndScale(const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth, int srcHeight,
                               unsigned char* out, int dstWidth, int dstHeight) {
    int rc = CheckBgraFrame(src, srcLen, srcStep, srcWidth, srcHeight);
    if (rc != 0) return rc;
    if (!out) return kPixconvNullPointer;
    const int64_t n = PictureBytes(dstWidth, dstHeight, 1);
    // n is the size of one output plane and also the distance between planes. The four-channel
    // size is checked separately because the resize buffer needs it.
    if (n < 0 || PictureBytes(dstWidth, dstHeight, 4) < 0) return kPixconvBadSize;

    const uint8_t* frame = src;
    int64_t step = static_cast<int64_t>(srcStep);
    std::vector<uint8_t> scaled;
    if (srcWidth != dstWidth || srcHeight != dstHeight) {
        scaled.resize(static_cast<size_t>(n) * 4);
        ReferenceResizeLinear(src, step, srcWidth, srcHeight, scaled.data(), dstWidth * 4LL, dstWidth, dstHeight);
        frame = scaled.data();
        step = dstWidth * 4LL;
    }
    ReferenceBgrToYCbCr(frame, step, dstWidth, dstHeight, out, out + n, out + 2 * n, dstWidth);
    return 0;
}

int ReferenceScaleRGBA(const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth, int srcHeight,
                       unsigned char* dst, uint64_t dstStep, int dstWidth, int dstHeight) {
    int rc = CheckBgraFrame(src, srcLen, srcStep, srcWidth, srcHeight);
    if (rc != 0) return rc;
    if (!dst) return kPixconvNullPointer;
    if (PictureBytes(dstWidth, dstHeight, 4) < 0) return kPixconvBadSize;
    const int64_t rowBytes = dstWidth * 4LL;
    // Equal sizes bypass the filter, so all four channels arrive byte for byte. Rows are copied
    // singly because the source step may differ from the packed destination row.
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        for (int j = 0; j < dstHeight; ++j) {
            std::memcpy(dst + j * rowBytes, src + j * static_cast<int64_t>(srcStep), static_cast<size_t>(rowBytes));
        }
        return 0;
    }
    // Alpha is filtered like the three colour channels.
    ReferenceResizeLanczos(src, static_cast<int64_t>(srcStep), srcWidth, srcHeight, dst, rowBytes, dstWidth, dstHeight);
    return 0;
}

void ReferenceScaleYUV420(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int dstPitchY, int dstPitchUV, int dstWidth,
                          int dstHeight, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, int srcPitchY,
                          int srcPitchUV, int srcWidth, int srcHeight, bool semiPlanar) {
    ReferenceScalePlane(srcY, srcPitchY, srcWidth, srcHeight, dstY, dstPitchY, dstWidth, dstHeight, 1);
    // Chroma sizes round up on both sides, so a 5 x 5 picture scales from 3 x 3 chroma samples.
    const int scw = (srcWidth + 1) / 2, sch = (srcHeight + 1) / 2;
    const int dcw = (dstWidth + 1) / 2, dch = (dstHeight + 1) / 2;
    if (semiPlanar) {
        // Here the width counts UV pairs: a chroma width of 3 reads or writes 6 bytes a row.
        // Returning at once leaves both V pointers untouched.
        ReferenceScalePlane(srcU, srcPitchUV, scw, sch, dstU, dstPitchUV, dcw, dch, 2);
        return;
    }
    ReferenceScalePlane(srcU, srcPitchUV, scw, sch, dstU, dstPitchUV, dcw, dch, 1);
    ReferenceScalePlane(srcV, srcPitchUV, scw, sch, dstV, dstPitchUV, dcw, dch, 1);
}

}  // namespace pixconv
