// The plane-scaling routine exported as ScaleYUV420: each plane is read
// through a pitched 2-D texture object with linear filtering and scaled by
// one kernel launch in 16 x 16 blocks.
#include <cuda_runtime.h>

#include <cstdio>

#include "pixconv.h"

namespace {

// Prints a failed CUDA call and goes on, as the routine always has.
#define PIXCONV_CHECK(call) ReportCudaError((call), __LINE__)

void ReportCudaError(cudaError_t err, int line) {
    if (err == cudaSuccess) return;
    // log text fixed by the design
    printf("CUDA runtime API error %s at line %d in file %s\n", cudaGetErrorString(err), line, __FILE__);
    fflush(stdout);
}

__global__ void Scale(cudaTextureObject_t tex, unsigned char* dst, int pitch, int width, int height, float fxScale,
                      float fyScale) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const float v = tex2D<float>(tex, (x + 0.5f) * fxScale, (y + 0.5f) * fyScale);
    dst[(long long)y * pitch + x] = (unsigned char)fminf(v * 255.0f + 0.5f, 255.0f);
}

__global__ void Scale_uv(cudaTextureObject_t tex, unsigned char* dst, int pitch, int width, int height, float fxScale,
                         float fyScale) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const float2 v = tex2D<float2>(tex, (x + 0.5f) * fxScale, (y + 0.5f) * fyScale);
    unsigned char* out = dst + (long long)y * pitch + 2 * x;
    out[0] = (unsigned char)fminf(v.x * 255.0f + 0.5f, 255.0f);
    out[1] = (unsigned char)fminf(v.y * 255.0f + 0.5f, 255.0f);
}

// Scales one plane of `channels` (1 or 2) 8-bit samples a pixel.
void ScalePlane(unsigned char* dst, int dstPitch, int dstWidth, int dstHeight, const unsigned char* src, int srcPitch,
                int srcWidth, int srcHeight, int channels) {
    cudaResourceDesc res = {};
    res.resType = cudaResourceTypePitch2D;
    res.res.pitch2D.devPtr = const_cast<unsigned char*>(src);
    res.res.pitch2D.desc = channels == 2 ? cudaCreateChannelDesc<uchar2>() : cudaCreateChannelDesc<unsigned char>();
    res.res.pitch2D.width = srcWidth;
    res.res.pitch2D.height = srcHeight;
    res.res.pitch2D.pitchInBytes = srcPitch;
    cudaTextureDesc desc = {};
    desc.filterMode = cudaFilterModeLinear;
    desc.addressMode[0] = cudaAddressModeClamp;
    desc.addressMode[1] = cudaAddressModeClamp;
    desc.readMode = cudaReadModeNormalizedFloat;
    desc.normalizedCoords = 0;
    cudaTextureObject_t tex = 0;
    const cudaError_t made = cudaCreateTextureObject(&tex, &res, &desc, nullptr);
    PIXCONV_CHECK(made);
    if (made != cudaSuccess) return;
    const dim3 block(16, 16);
    const dim3 grid((dstWidth + 15) / 16, (dstHeight + 15) / 16);
    const float fx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    const float fy = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    if (channels == 2) {
        Scale_uv<<<grid, block>>>(tex, dst, dstPitch, dstWidth, dstHeight, fx, fy);
    } else {
        Scale<<<grid, block>>>(tex, dst, dstPitch, dstWidth, dstHeight, fx, fy);
    }
    PIXCONV_CHECK(cudaGetLastError());
    PIXCONV_CHECK(cudaDestroyTextureObject(tex));
}

bool PlaneOk(const void* p, int pitch, int width, int height, int channels) {
    return p && width > 0 && height > 0 && width <= (1 << 28) && pitch >= width * channels;
}

}  // namespace

void ScaleYUV420(unsigned char* dstY, unsigned char* dstU, unsigned char* dstV, int dstPitchY, int dstPitchUV,
                 int dstWidth, int dstHeight, const unsigned char* srcY, const unsigned char* srcU,
                 const unsigned char* srcV, int srcPitchY, int srcPitchUV, int srcWidth, int srcHeight,
                 bool semiPlanar) {
    const int channels = semiPlanar ? 2 : 1;
    const int scw = (srcWidth + 1) / 2, sch = (srcHeight + 1) / 2;
    const int dcw = (dstWidth + 1) / 2, dch = (dstHeight + 1) / 2;
    bool ok = PlaneOk(dstY, dstPitchY, dstWidth, dstHeight, 1) && PlaneOk(srcY, srcPitchY, srcWidth, srcHeight, 1) &&
              PlaneOk(dstU, dstPitchUV, dcw, dch, channels) && PlaneOk(srcU, srcPitchUV, scw, sch, channels);
    if (!semiPlanar) ok = ok && PlaneOk(dstV, dstPitchUV, dcw, dch, 1) && PlaneOk(srcV, srcPitchUV, scw, sch, 1);
    if (!ok) {
        PIXCONV_CHECK(cudaErrorInvalidValue);
        return;
    }
    ScalePlane(dstY, dstPitchY, dstWidth, dstHeight, srcY, srcPitchY, srcWidth, srcHeight, 1);
    if (semiPlanar) {
        ScalePlane(dstU, dstPitchUV, dcw, dch, srcU, srcPitchUV, scw, sch, 2);
        return;
    }
    ScalePlane(dstU, dstPitchUV, dcw, dch, srcU, srcPitchUV, scw, sch, 1);
    ScalePlane(dstV, dstPitchUV, dcw, dch, srcV, srcPitchUV, scw, sch, 1);
}
