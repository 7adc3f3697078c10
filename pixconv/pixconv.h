// pixconv: converts BGRA frames to planar YUV and scales pictures on a CUDA
// device. These exports are the library's whole interface; the functions
// keep C++ linkage (their exported names carry their argument types).
//
// Threads: everything is synchronous on the calling thread, on the device
// current for that thread and on the default stream; when a function returns
// its output is written or it has failed. The table of ten conversion slots
// is the only state kept between calls and has no lock: RgbToYuvInit and
// RgbToYuvUnInit must not run concurrently with each other, and one slot must
// not be used by two threads at once. ScaleRGBA and ScaleYUV420 share nothing.
//
// Load and unload: loading the library does nothing but set up an empty
// slot table; unloading frees nothing (reserved slots keep their device
// memory until the process ends or the caller releases them).
//
// Without a usable device (no GPU, no driver): IsSupportCuda prints its line
// and returns false, RgbToYuvInit returns -2, the conversions refuse every
// slot (none can be reserved), ScaleRGBA returns the CUDA runtime's error
// code (or 0 for equal sizes, a host copy), and ScaleYUV420 prints the CUDA
// errors it meets. Argument checks (PixconvLayout.h) come first everywhere,
// so hostile arguments get the same codes with or without a device.
//
// Results of the int functions: 0 success; -1 / -2 as below; a positive CUDA
// runtime error code for a failed allocation or copy; a negative NPP status
// (npp.h) for a failed resize or conversion; a pixconv::PixconvError code
// for refused arguments. On any failure the host output is left as it was.
#pragma once

#include <cstdint>

#define PIXCONV_EXPORT __attribute__((visibility("default")))

// Asks the graphics driver of a hybrid-graphics laptop to run the process on
// the discrete GPU. Value 1.
extern "C" {
PIXCONV_EXPORT extern int NvOptimusEnablementCuda;  // export name fixed by the design
}

// True when a CUDA device can be made current for the calling thread (the
// first of devices 0..9 that can be). Prints "------ <count>" or
// "cudaSetDevice error {<hex code>}" to standard output.
PIXCONV_EXPORT bool IsSupportCuda();  // export name fixed by the design

// Reserves the lowest free slot with three device buffers of width * height
// * 4 bytes. The slot 0..9; -1 when all ten are reserved; -2 when a device
// allocation fails (the slot stays free); kPixconvBadSize for a size that is
// not positive or does not fit.
PIXCONV_EXPORT int RgbToYuvInit(int width, int height);  // export name fixed by the design

// Frees the slot's buffers and releases it: 0 (also for a slot already
// free); kPixconvBadSlot outside 0..9.
PIXCONV_EXPORT int RgbToYuvUnInit(int slot);  // export name fixed by the design

// Uploads a BGRA frame, resizes it (linear) to dstWidth x dstHeight when the
// size differs, converts it to YUV 4:2:0 and writes the packed planes to
// `out`: Y at 0, U at n = dstWidth * dstHeight, V at n + n / 4, exactly
// n * 3 / 2 bytes. dstWidth and dstHeight must be even: an odd size is
// refused with kPixconvBadSize before anything is written (its chroma planes
// would not fit in n * 3 / 2 bytes). yStep must be dstWidth and uvStep
// dstWidth / 2. A slot buffer that cannot grow releases the slot and gives -2.
PIXCONV_EXPORT int RgbToYUV420AndScale(int slot, const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth,
                                       int srcHeight, unsigned char* out, uint64_t yStep, uint64_t uvStep, int dstWidth,
                                       int dstHeight);  // export name fixed by the design

// As above, to YCbCr 4:4:4: three planes of dstWidth x dstHeight at 0, n, 2n.
PIXCONV_EXPORT int RgbToI444AndScale(int slot, const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth,
                                     int srcHeight, unsigned char* out, int dstWidth,
                                     int dstHeight);  // export name fixed by the design

// Resizes a four-channel picture with the Lanczos filter into packed rows of
// dstWidth * 4 bytes (dstStep is not used). Equal sizes copy the source rows.
// Device buffers are allocated and freed in each call.
PIXCONV_EXPORT int ScaleRGBA(const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth, int srcHeight,
                             unsigned char* dst, uint64_t dstStep, int dstWidth,
                             int dstHeight);  // export name fixed by the design

// Scales YUV 4:2:0 planes that lie in device memory (chroma (w + 1) / 2 x
// (h + 1) / 2; with `semiPlanar` one interleaved UV plane at the U pointers,
// V unused), bilinear through texture reads. Pitches are bytes. Errors are
// printed as "CUDA runtime API error <text> at line <n> in file <file>";
// arguments that do not describe the planes are refused the same way with
// "invalid argument" before any work.
PIXCONV_EXPORT void ScaleYUV420(unsigned char* dstY, unsigned char* dstU, unsigned char* dstV, int dstPitchY,
                                int dstPitchUV, int dstWidth, int dstHeight, const unsigned char* srcY,
                                const unsigned char* srcU, const unsigned char* srcV, int srcPitchY, int srcPitchUV,
                                int srcWidth, int srcHeight, bool semiPlanar);  // export name fixed by the design
