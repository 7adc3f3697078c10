/*
 * Computes byte counts and plane offsets, and refuses sizes, steps and lengths that cannot
 * describe a picture. The frame check and the I420 layout both build on PictureBytes, whose result
 * is either a negative code or at most INT_MAX, so they test its sign before going on in 64 bits.
 */
#include "PixconvLayout.h"

#include <climits>

namespace pixconv {

int64_t PictureBytes(int width, int height, int bytesPerPixel) {
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return kPixconvBadSize;
    // Each factor is below 2^31, so the first product fits; check before the second.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    // Dividing the limit avoids a second product that could overflow. At 4 bytes per pixel the
    // limit is 536870911 pixels: 23170 x 23170 passes, 23171 x 23171 is refused.
    if (pixels > INT_MAX / bytesPerPixel) return kPixconvBadSize;
    return pixels * bytesPerPixel;
}

int CheckBgraFrame(const void* frame, int64_t len, uint64_t step, int width, int height) {
    if (!frame) return kPixconvNullPointer;
    const int64_t rowBytes = PictureBytes(width, 1, 4);
    if (rowBytes < 0 || PictureBytes(width, height, 4) < 0) return kPixconvBadSize;
    if (step < static_cast<uint64_t>(rowBytes) || step > static_cast<uint64_t>(INT_MAX)) return kPixconvBadStep;
    // step <= INT_MAX and height < 2^31: the product fits in 64 bits.
    const int64_t needed = static_cast<int64_t>(step) * (height - 1) + rowBytes;
    // The last row needs no padding: width 3, height 2 and step 16 need 16 + 12 = 28 bytes, not
    // 32.
    if (needed > INT_MAX) return kPixconvBadSize;
    if (len < needed || len > INT_MAX) return kPixconvBadLength;
    return 0;
}

int I420LayoutFor(int width, int height, I420Layout* layout) {
    const int64_t y = PictureBytes(width, height, 1);
    if (y < 0) return kPixconvBadSize;
    // Callers size the output as n * 3 / 2 bytes; odd sizes need more.
    if (width % 2 != 0 || height % 2 != 0) return kPixconvBadSize;
    const int cw = width / 2 + width % 2;
    const int ch = height / 2 + height % 2;
    const int64_t c = static_cast<int64_t>(cw) * ch;
    const int64_t total = y + 2 * c;
    // Y alone can fit when the whole does not: 40000 x 40000 has 1600000000 Y bytes but 2400000000
    // in total.
    if (total > INT_MAX) return kPixconvBadSize;
    layout->yBytes = y;
    layout->chromaWidth = cw;
    layout->chromaHeight = ch;
    layout->chromaBytes = c;
    layout->uOffset = y;
    layout->vOffset = y + c;
    layout->totalBytes = total;
    return 0;
}

int CheckI420Steps(int width, uint64_t yStep, uint64_t uvStep) {
    if (width <= 0) return kPixconvBadSize;
    // Rounds up without width + 1, which would overflow at INT_MAX; width 5 gives 3. Odd widths
    // pass here; I420LayoutFor refuses them.
    const uint64_t cw = static_cast<uint64_t>(width / 2 + width % 2);
    if (yStep != static_cast<uint64_t>(width) || uvStep != cw) return kPixconvBadStep;
    return 0;
}

}  // namespace pixconv
