#include "pixconv.h"

#include <cuda_runtime.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "PixconvLayout.h"
#include "SlotTable.h"
#include "npp.h"

extern "C" {
int NvOptimusEnablementCuda = 1;  // export name fixed by the design
}

namespace {

using pixconv::ConversionSlot;

class CudaMemory : public pixconv::DeviceMemory {
public:
    int Allocate(void** buffer, size_t bytes) override {
        *buffer = nullptr;
        const cudaError_t err = cudaMalloc(buffer, bytes);
        if (err != cudaSuccess) {
            *buffer = nullptr;
            cudaGetLastError();  // clear it: a later launch check must not see it
        }
        return static_cast<int>(err);
    }
    void Free(void* buffer) override { cudaFree(buffer); }
};

// Library-wide, empty at load, never torn down (see pixconv.h).
CudaMemory g_memory;
pixconv::SlotTable g_slots(g_memory);

// Uploads the frame into the slot (resizing when the sizes differ), then
// leaves the conversion's input in resizedBuffer; sets *inputStep to its row step.
int UploadAndResize(ConversionSlot* s, const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth,
                    int srcHeight, int dstWidth, int dstHeight, int* inputStep) {
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        const cudaError_t err = cudaMemcpy(s->resizedBuffer, src, srcLen, cudaMemcpyHostToDevice);
        if (err != cudaSuccess) return static_cast<int>(err);
        *inputStep = static_cast<int>(srcStep);
        return 0;
    }
    const cudaError_t err = cudaMemcpy(s->sourceBuffer, src, srcLen, cudaMemcpyHostToDevice);
    if (err != cudaSuccess) return static_cast<int>(err);
    const NppiSize srcSize = {srcWidth, srcHeight};
    const NppiSize dstSize = {dstWidth, dstHeight};
    const NppStatus status = nppiResize_8u_C4R(
        static_cast<const Npp8u*>(s->sourceBuffer), static_cast<int>(srcStep), srcSize, {0, 0, srcWidth, srcHeight},
        static_cast<Npp8u*>(s->resizedBuffer), dstWidth * 4, dstSize, {0, 0, dstWidth, dstHeight}, NPPI_INTER_LINEAR);
    if (status != NPP_SUCCESS) return status;
    *inputStep = dstWidth * 4;
    return 0;
}

// The checks and buffer growth both conversions start with. Returns the
// slot's record through *slotOut, or a code.
int PrepareConversion(int slot, const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth, int srcHeight,
                      const unsigned char* out, int dstWidth, int dstHeight, ConversionSlot** slotOut) {
    if (!g_slots.Reserved(slot)) return pixconv::kPixconvBadSlot;
    int rc = pixconv::CheckBgraFrame(src, srcLen, srcStep, srcWidth, srcHeight);
    if (rc != 0) return rc;
    if (!out) return pixconv::kPixconvNullPointer;
    const int64_t resized = pixconv::PictureBytes(dstWidth, dstHeight, 4);
    if (resized < 0) return pixconv::kPixconvBadSize;
    const int need = static_cast<int>(std::max<int64_t>(srcLen, resized));
    if ((rc = g_slots.Grow(slot, srcLen, need)) != 0) return rc;
    *slotOut = g_slots.Reserved(slot);
    return 0;
}

}  // namespace

bool IsSupportCuda() {
    int count = 0;
    const cudaError_t err = cudaGetDeviceCount(&count);
    if (err != cudaSuccess) {
        printf("cudaSetDevice error {%x}\n", static_cast<unsigned>(err));  // log text fixed by the design
        fflush(stdout);
        return false;
    }
    printf("------ %d\n", count);  // log text fixed by the design
    fflush(stdout);
    if (count <= 0) return false;
    for (int device = 0; device < 10; ++device) {
        if (cudaSetDevice(device) == cudaSuccess) return true;
    }
    return false;
}

int RgbToYuvInit(int width, int height) { return g_slots.Reserve(width, height); }

int RgbToYuvUnInit(int slot) { return g_slots.Release(slot); }

int RgbToYUV420AndScale(int slot, const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth, int srcHeight,
                        unsigned char* out, uint64_t yStep, uint64_t uvStep, int dstWidth, int dstHeight) {
    if (!g_slots.Reserved(slot)) return pixconv::kPixconvBadSlot;
    pixconv::I420Layout layout;
    int rc = pixconv::I420LayoutFor(dstWidth, dstHeight, &layout);
    if (rc != 0) return rc;
    if ((rc = pixconv::CheckI420Steps(dstWidth, yStep, uvStep)) != 0) return rc;
    ConversionSlot* s = nullptr;
    rc = PrepareConversion(slot, src, srcLen, srcStep, srcWidth, srcHeight, out, dstWidth, dstHeight, &s);
    if (rc != 0) return rc;
    int inputStep = 0;
    if ((rc = UploadAndResize(s, src, srcLen, srcStep, srcWidth, srcHeight, dstWidth, dstHeight, &inputStep)) != 0) {
        return rc;
    }
    Npp8u* base = static_cast<Npp8u*>(s->outputBuffer);
    Npp8u* planes[3] = {base, base + layout.uOffset, base + layout.vOffset};
    int steps[3] = {dstWidth, layout.chromaWidth, layout.chromaWidth};
    const NppStatus status = nppiBGRToYUV420_8u_AC4P3R(static_cast<const Npp8u*>(s->resizedBuffer), inputStep, planes,
                                                       steps, {dstWidth, dstHeight});
    if (status != NPP_SUCCESS) return status;
    return static_cast<int>(cudaMemcpy(out, base, layout.totalBytes, cudaMemcpyDeviceToHost));
}

int RgbToI444AndScale(int slot, const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth, int srcHeight,
                      unsigned char* out, int dstWidth, int dstHeight) {
    ConversionSlot* s = nullptr;
    int rc = PrepareConversion(slot, src, srcLen, srcStep, srcWidth, srcHeight, out, dstWidth, dstHeight, &s);
    if (rc != 0) return rc;
    int inputStep = 0;
    if ((rc = UploadAndResize(s, src, srcLen, srcStep, srcWidth, srcHeight, dstWidth, dstHeight, &inputStep)) != 0) {
        return rc;
    }
    const int64_t n = static_cast<int64_t>(dstWidth) * dstHeight;
    Npp8u* base = static_cast<Npp8u*>(s->outputBuffer);
    Npp8u* planes[3] = {base, base + n, base + 2 * n};
    const NppStatus status = nppiBGRToYCbCr_8u_AC4P3R(static_cast<const Npp8u*>(s->resizedBuffer), inputStep, planes,
                                                      dstWidth, {dstWidth, dstHeight});
    if (status != NPP_SUCCESS) return status;
    return static_cast<int>(cudaMemcpy(out, base, 3 * n, cudaMemcpyDeviceToHost));
}

int ScaleRGBA(const unsigned char* src, int srcLen, uint64_t srcStep, int srcWidth, int srcHeight, unsigned char* dst,
              uint64_t dstStep, int dstWidth, int dstHeight) {
    int rc = pixconv::CheckBgraFrame(src, srcLen, srcStep, srcWidth, srcHeight);
    if (rc != 0) return rc;
    if (!dst) return pixconv::kPixconvNullPointer;
    const int64_t dstBytes = pixconv::PictureBytes(dstWidth, dstHeight, 4);
    if (dstBytes < 0) return pixconv::kPixconvBadSize;
    const size_t rowBytes = static_cast<size_t>(dstWidth) * 4;
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        for (int j = 0; j < dstHeight; ++j) std::memcpy(dst + j * rowBytes, src + j * srcStep, rowBytes);
        return 0;
    }
    void* devSrc = nullptr;
    void* devDst = nullptr;
    cudaError_t err = cudaMalloc(&devSrc, srcLen);
    if (err != cudaSuccess) return static_cast<int>(err);
    err = cudaMalloc(&devDst, dstBytes);
    if (err == cudaSuccess) err = cudaMemcpy(devSrc, src, srcLen, cudaMemcpyHostToDevice);
    rc = static_cast<int>(err);
    if (err == cudaSuccess) {
        rc = nppiResize_8u_C4R(static_cast<const Npp8u*>(devSrc), static_cast<int>(srcStep), {srcWidth, srcHeight},
                               {0, 0, srcWidth, srcHeight}, static_cast<Npp8u*>(devDst), dstWidth * 4,
                               {dstWidth, dstHeight}, {0, 0, dstWidth, dstHeight}, NPPI_INTER_LANCZOS);
    }
    if (rc == 0) rc = static_cast<int>(cudaMemcpy(dst, devDst, dstBytes, cudaMemcpyDeviceToHost));
    cudaFree(devSrc);
    if (devDst) cudaFree(devDst);
    return rc;
}
