// PngToRgba with pictures made here by libpng.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "streamlink.h"

using Bytes = std::vector<uint8_t>;

namespace {

// A PNG of the given pixels (format one of libpng's simplified formats).
Bytes MakePng(const Bytes& pixels, int width, int height, png_uint_32 format) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The same PNG with a header that claims another size (the chunk's CRC is
// recomputed, so the header itself reads as sound).
Bytes WithClaimedSize(Bytes png, uint32_t width, uint32_t height) {
  // Signature (8), IHDR length (4), "IHDR" (4), width, height, 5 more bytes, CRC.
  PutU32(png.data() + 16, width);
  PutU32(png.data() + 20, height);
  uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + 12, 17));
  PutU32(png.data() + 29, crc);
  return png;
}

const Bytes kRgba = {255, 0, 0, 255,   0, 255, 0, 128,  0, 0, 255, 0,
                     10, 20, 30, 40,   50, 60, 70, 80,  90, 100, 110, 120};  // 3 x 2

}  // namespace

TEST(PngToRgba, DecodesRgbaPixelsExactly) {
  Bytes png = MakePng(kRgba, 3, 2, PNG_FORMAT_RGBA);
  Bytes out(64, 0xEE);
  int w = -1, h = -1;
  ASSERT_EQ(PngToRgba(png.data(), static_cast<int>(png.size()), out.data(), w, h, out.size()), 0);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 24), kRgba);
  EXPECT_EQ(out[24], 0xEE);  // nothing past the picture
}

TEST(PngToRgba, OtherPngLayoutsBecomeRgba) {
  // Grey and RGB pictures come out with full alpha.
  Bytes grey = {0, 128, 255, 7};  // 2 x 2
  Bytes out(16);
  int w = 0, h = 0;
  Bytes png = MakePng(grey, 2, 2, PNG_FORMAT_GRAY);
  ASSERT_EQ(PngToRgba(png.data(), static_cast<int>(png.size()), out.data(), w, h, out.size()), 0);
  EXPECT_EQ(out, (Bytes{0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255, 7, 7, 7, 255}));

  Bytes rgb = {1, 2, 3, 4, 5, 6};  // 2 x 1
  png = MakePng(rgb, 2, 1, PNG_FORMAT_RGB);
  ASSERT_EQ(PngToRgba(png.data(), static_cast<int>(png.size()), out.data(), w, h, 8), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
}

TEST(PngToRgba, RespectsTheCallersBuffer) {
  Bytes png = MakePng(kRgba, 3, 2, PNG_FORMAT_RGBA);
  // Exactly the picture's size fits.
  Bytes exact(24);
  int w = 0, h = 0;
  EXPECT_EQ(PngToRgba(png.data(), static_cast<int>(png.size()), exact.data(), w, h, exact.size()), 0);
  EXPECT_EQ(exact, kRgba);
  // One byte less is refused before anything is written.
  Bytes small(23, 0xEE);
  w = h = 99;
  EXPECT_EQ(PngToRgba(png.data(), static_cast<int>(png.size()), small.data(), w, h, small.size()), -3);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(small, Bytes(23, 0xEE));
}

TEST(PngToRgba, HugeClaimedSizeRefusedWithoutDecoding) {
  // A cursor buffer of 1 MiB (512 x 512 pixels) and PNG headers beyond it,
  // including sizes whose byte count overflows 32 bits.
  Bytes buffer(1024 * 1024, 0xEE);
  Bytes png = MakePng(kRgba, 3, 2, PNG_FORMAT_RGBA);
  struct Case {
    uint32_t w, h;
    int rc;  // libpng itself refuses sides over its own limit of 1000000
  } cases[] = {{513, 512, -3}, {512, 513, -3}, {65536, 65536, -3}, {1000000, 1, -3}, {0x7FFFFFFF, 0x7FFFFFFF, -2}};
  for (const Case& c : cases) {
    Bytes claimed = WithClaimedSize(png, c.w, c.h);
    int w = 1, h = 1;
    int rc = PngToRgba(claimed.data(), static_cast<int>(claimed.size()), buffer.data(), w, h, buffer.size());
    EXPECT_EQ(rc, c.rc) << c.w << "x" << c.h;
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
  }
  EXPECT_EQ(buffer, Bytes(1024 * 1024, 0xEE));
}

TEST(PngToRgba, UnreadableInputRefused) {
  Bytes png = MakePng(kRgba, 3, 2, PNG_FORMAT_RGBA);
  Bytes out(64);
  int w = 1, h = 1;
  Bytes junk = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  EXPECT_EQ(PngToRgba(junk.data(), static_cast<int>(junk.size()), out.data(), w, h, out.size()), -2);
  EXPECT_EQ(w, 0);
  // Cut in the middle of the pixel data.
  EXPECT_EQ(PngToRgba(png.data(), static_cast<int>(png.size()) - 20, out.data(), w, h, out.size()), -2);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  // A header CRC that does not match.
  Bytes badCrc = png;
  badCrc[29] ^= 0xFF;
  EXPECT_EQ(PngToRgba(badCrc.data(), static_cast<int>(badCrc.size()), out.data(), w, h, out.size()), -2);
  // Arguments.
  EXPECT_EQ(PngToRgba(nullptr, 10, out.data(), w, h, out.size()), -1);
  EXPECT_EQ(PngToRgba(png.data(), 0, out.data(), w, h, out.size()), -1);
  EXPECT_EQ(PngToRgba(png.data(), static_cast<int>(png.size()), nullptr, w, h, out.size()), -1);
}
