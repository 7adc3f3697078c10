// The CPU reference of pixconv: every operation the GPU library performs,
// computed on the host with the same formulas and rounding
// (platform/npp/nppformulas.h), so that the kernels can be checked against
// it and so that what the library computes can be tested without a GPU.
//
// Pure functions on host memory, no state: any thread may call them, with
// pictures no other thread writes during the call. Nothing is kept after a
// call returns.
//
// The whole operations take the library's arguments (less the slot) and
// check them as the library does (PixconvLayout.h): a refused call returns
// its code and writes nothing. They return 0 on success.
#pragma once

#include <cstdint>

namespace pixconv {

// --- Plane operations (what the NPP stand-in computes), unchecked ---------

// BGRA to YUV 4:2:0 planes (Y w x h, U and V ceil(w/2) x ceil(h/2)).
void ReferenceBgrToYuv420(const uint8_t* src, int64_t srcStep, int width, int height, uint8_t* y, int64_t yStep,
                          uint8_t* u, uint8_t* v, int64_t uvStep);
// BGRA to YCbCr 4:4:4 planes, all with rows of `step` bytes.
void ReferenceBgrToYCbCr(const uint8_t* src, int64_t srcStep, int width, int height, uint8_t* y, uint8_t* cb,
                         uint8_t* cr, int64_t step);
// Four-channel resize, linear and Lanczos.
void ReferenceResizeLinear(const uint8_t* src, int64_t srcStep, int srcWidth, int srcHeight, uint8_t* dst,
                           int64_t dstStep, int dstWidth, int dstHeight);
void ReferenceResizeLanczos(const uint8_t* src, int64_t srcStep, int srcWidth, int srcHeight, uint8_t* dst,
                            int64_t dstStep, int dstWidth, int dstHeight);
// One 8-bit plane of `channels` (1, or 2 for interleaved UV) samples a pixel,
// scaled as the plane-scaling kernel's texture reads do: sample position
// ((d + 0.5) * src / dst) in pixel-centre coordinates, bilinear weights of
// 8 fraction bits, clamped edges, result rounded to nearest. The GPU's
// texture unit may differ by 1 in a sample.
void ReferenceScalePlane(const uint8_t* src, int64_t srcStep, int srcWidth, int srcHeight, uint8_t* dst,
                         int64_t dstStep, int dstWidth, int dstHeight, int channels);

// --- Whole operations, with the library's arguments and checks ------------

int ReferenceRgbToYUV420AndScale(const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth, int srcHeight,
                                 unsigned char* out, uint64_t yStep, uint64_t uvStep, int dstWidth, int dstHeight);
int ReferenceRgbToI444AndScale(const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth, int srcHeight,
                               unsigned char* out, int dstWidth, int dstHeight);
// Lanczos resize into packed rows of dstWidth * 4 bytes; equal sizes copy
// the source rows (honouring srcStep).
int ReferenceScaleRGBA(const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth, int srcHeight,
                       unsigned char* dst, uint64_t dstStep, int dstWidth, int dstHeight);
// The planes of a YUV 4:2:0 picture (chroma (w + 1) / 2 x (h + 1) / 2), or
// Y and one interleaved UV plane when `semiPlanar` (the V pointers unused).
void ReferenceScaleYUV420(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int dstPitchY, int dstPitchUV, int dstWidth,
                          int dstHeight, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, int srcPitchY,
                          int srcPitchUV, int srcWidth, int srcHeight, bool semiPlanar);

}  // namespace pixconv
