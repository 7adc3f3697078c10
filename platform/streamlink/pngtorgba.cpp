// PNG to 32-bit RGBA pixels, bounded by the caller's buffer.
#include <png.h>

#include <cstring>

#include "streamlink.h"

int PngToRgba(const uint8_t* png, int size, uint8_t* out, int& width, int& height, size_t outCapacity) {
  width = 0;
  height = 0;
  if (png == nullptr || size <= 0 || out == nullptr) return -1;

  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  // Reads the header only: nothing is decoded or written before the size check.
  if (!png_image_begin_read_from_memory(&image, png, static_cast<size_t>(size))) {
    png_image_free(&image);
    return -2;
  }
  image.format = PNG_FORMAT_RGBA;
  // Computed in 64 bits: PNG allows sides up to 2^31 - 1.
  unsigned long long bytes = static_cast<unsigned long long>(image.width) * image.height * 4ull;
  if (image.width == 0 || image.height == 0 || bytes > outCapacity) {
    png_image_free(&image);
    return -3;
  }
  if (!png_image_finish_read(&image, nullptr, out, static_cast<png_int_32>(image.width * 4), nullptr)) {
    png_image_free(&image);
    return -2;
  }
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  png_image_free(&image);
  return 0;
}
