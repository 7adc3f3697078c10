// Sizes and checks of the pictures pixconv's operations read and write.
//
// Pure functions, no state: any thread may call them at any time. Every size
// is computed in 64 bits and must be positive and fit in an int (the byte
// counts the library's interface and its slot buffers carry); a picture
// that does not is refused with one of the codes below, before anything is
// read, allocated or copied.
//
// Layouts:
//  - BGRA frame: height rows of `step` bytes, step >= width * 4; its length
//    must cover the last row's pixels: len >= step * (height - 1) + width * 4.
//  - I420 (YUV 4:2:0) output, packed: Y plane width x height at byte 0, then
//    U and V planes of width / 2 x height / 2 each, U at n = width * height
//    and V at n + n / 4, n * 3 / 2 bytes in all. Width and height must be
//    even: an odd size would need chroma planes of ceil(width / 2) x
//    ceil(height / 2), more than the n * 3 / 2 bytes callers provide, so it
//    is refused with kPixconvBadSize.
//  - I444 (YCbCr 4:4:4) output: three planes of width x height at 0, n, 2 n.
//  - RGBA output: height rows of width * 4 bytes.
#pragma once

#include <cstdint>

namespace pixconv {

// Results of pixconv's checks. They lie apart from 0 (success), the slot
// codes -1 and -2, the CUDA runtime's positive codes and the NPP statuses.
enum PixconvError : int {
    kPixconvBadSlot = -100,      // slot outside 0..9, or not reserved
    kPixconvBadSize = -101,      // width or height <= 0, a byte count that does not fit, or an odd 4:2:0 size
    kPixconvBadStep = -102,      // a row step that does not hold a row, or a plane step that is not the plane's width
    kPixconvBadLength = -103,    // a source length that does not cover the picture
    kPixconvNullPointer = -104,  // a picture pointer that is null
};

// Bytes of width x height pixels of `bytesPerPixel` each, or a negative code.
int64_t PictureBytes(int width, int height, int bytesPerPixel);

// 0 when a BGRA frame of `len` bytes with rows of `step` bytes holds width x
// height pixels, else the code of the first fault.
int CheckBgraFrame(const void* frame, int64_t len, uint64_t step, int width, int height);

struct I420Layout {
    int64_t yBytes = 0;       // width * height
    int chromaWidth = 0;      // width / 2
    int chromaHeight = 0;     // height / 2
    int64_t chromaBytes = 0;  // chromaWidth * chromaHeight
    int64_t uOffset = 0;      // yBytes
    int64_t vOffset = 0;      // yBytes + chromaBytes
    int64_t totalBytes = 0;   // yBytes + 2 * chromaBytes
};

// The packed I420 layout of a width x height picture; 0, or kPixconvBadSize
// for a size that is not positive, does not fit, or is odd.
int I420LayoutFor(int width, int height, I420Layout* layout);

// 0 when the plane steps a caller gave for an I420 output of width x height
// describe the packed layout (Y rows of `width` bytes, chroma rows of
// ceil(width / 2) bytes), else kPixconvBadStep.
int CheckI420Steps(int width, uint64_t yStep, uint64_t uvStep);

}  // namespace pixconv
