#include "npp.h"

#include <cuda_runtime.h>

#include "nppformulas.h"

namespace {

const dim3 kBlock(16, 16);

dim3 GridFor(int width, int height) { return dim3((width + 15) / 16, (height + 15) / 16); }

NppStatus LaunchStatus() { return cudaGetLastError() == cudaSuccess ? NPP_SUCCESS : NPP_CUDA_KERNEL_EXECUTION_ERROR; }

__global__ void YuvLumaKernel(const Npp8u* src, int srcStep, Npp8u* y, int yStep, int width, int height) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int j = blockIdx.y * blockDim.y + threadIdx.y;
    if (i >= width || j >= height) return;
    const Npp8u* p = src + (long long)j * srcStep + i * 4;
    y[(long long)j * yStep + i] = (Npp8u)nppf::YuvY(p[2], p[1], p[0]);
}

__global__ void YuvChromaKernel(const Npp8u* src, int srcStep, Npp8u* u, int uStep, Npp8u* v, int vStep, int width,
                                int height) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int j = blockIdx.y * blockDim.y + threadIdx.y;
    if (i >= (width + 1) / 2 || j >= (height + 1) / 2) return;
    int uu, vv;
    nppf::YuvChroma(src, srcStep, width, height, i, j, &uu, &vv);
    u[(long long)j * uStep + i] = (Npp8u)uu;
    v[(long long)j * vStep + i] = (Npp8u)vv;
}

__global__ void YccKernel(const Npp8u* src, int srcStep, Npp8u* y, Npp8u* cb, Npp8u* cr, int step, int width,
                          int height) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int j = blockIdx.y * blockDim.y + threadIdx.y;
    if (i >= width || j >= height) return;
    const Npp8u* p = src + (long long)j * srcStep + i * 4;
    const long long at = (long long)j * step + i;
    y[at] = (Npp8u)nppf::YccY(p[2], p[1], p[0]);
    cb[at] = (Npp8u)nppf::YccCb(p[2], p[1], p[0]);
    cr[at] = (Npp8u)nppf::YccCr(p[2], p[1], p[0]);
}

__global__ void ResizeKernel(const Npp8u* src, int srcStep, int sw, int sh, Npp8u* dst, int dstStep, int dw, int dh,
                             bool lanczos) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int j = blockIdx.y * blockDim.y + threadIdx.y;
    if (i >= dw || j >= dh) return;
    Npp8u* out = dst + (long long)j * dstStep + i * 4;
    if (lanczos) {
        nppf::LanczosPixel(src, srcStep, sw, sh, dw, dh, i, j, out);
    } else {
        nppf::LinearPixel(src, srcStep, sw, sh, dw, dh, i, j, out);
    }
}

bool InsidePicture(const NppiRect& r, const NppiSize& s) {
    return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x <= s.width - r.width &&
           r.y <= s.height - r.height;
}

}  // namespace

NppStatus nppiBGRToYUV420_8u_AC4P3R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst[3], int rDstStep[3],
                                    NppiSize oSizeROI) {
    if (!pSrc || !pDst || !pDst[0] || !pDst[1] || !pDst[2] || !rDstStep) return NPP_NULL_POINTER_ERROR;
    const int w = oSizeROI.width, h = oSizeROI.height;
    if (w <= 0 || h <= 0 || w >= (1 << 29)) return NPP_SIZE_ERROR;
    const int cw = (w + 1) / 2;
    if (nSrcStep < w * 4 || rDstStep[0] < w || rDstStep[1] < cw || rDstStep[2] < cw) return NPP_STEP_ERROR;
    YuvLumaKernel<<<GridFor(w, h), kBlock>>>(pSrc, nSrcStep, pDst[0], rDstStep[0], w, h);
    if (LaunchStatus() != NPP_SUCCESS) return NPP_CUDA_KERNEL_EXECUTION_ERROR;
    YuvChromaKernel<<<GridFor(cw, (h + 1) / 2), kBlock>>>(pSrc, nSrcStep, pDst[1], rDstStep[1], pDst[2], rDstStep[2], w,
                                                          h);
    return LaunchStatus();
}

NppStatus nppiBGRToYCbCr_8u_AC4P3R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst[3], int nDstStep, NppiSize oSizeROI) {
    if (!pSrc || !pDst || !pDst[0] || !pDst[1] || !pDst[2]) return NPP_NULL_POINTER_ERROR;
    const int w = oSizeROI.width, h = oSizeROI.height;
    if (w <= 0 || h <= 0 || w >= (1 << 29)) return NPP_SIZE_ERROR;
    if (nSrcStep < w * 4 || nDstStep < w) return NPP_STEP_ERROR;
    YccKernel<<<GridFor(w, h), kBlock>>>(pSrc, nSrcStep, pDst[0], pDst[1], pDst[2], nDstStep, w, h);
    return LaunchStatus();
}

NppStatus nppiResize_8u_C4R(const Npp8u* pSrc, int nSrcStep, NppiSize oSrcSize, NppiRect oSrcRectROI, Npp8u* pDst,
                            int nDstStep, NppiSize oDstSize, NppiRect oDstRectROI, int eInterpolation) {
    if (!pSrc || !pDst) return NPP_NULL_POINTER_ERROR;
    if (eInterpolation != NPPI_INTER_LINEAR && eInterpolation != NPPI_INTER_LANCZOS) return NPP_INTERPOLATION_ERROR;
    if (oSrcSize.width <= 0 || oSrcSize.height <= 0 || oDstSize.width <= 0 || oDstSize.height <= 0 ||
        oSrcSize.width >= (1 << 29) || oDstSize.width >= (1 << 29)) {
        return NPP_SIZE_ERROR;
    }
    if (nSrcStep < oSrcSize.width * 4 || nDstStep < oDstSize.width * 4) return NPP_STEP_ERROR;
    if (!InsidePicture(oSrcRectROI, oSrcSize) || !InsidePicture(oDstRectROI, oDstSize)) return NPP_RECTANGLE_ERROR;
    const Npp8u* src = pSrc + (long long)oSrcRectROI.y * nSrcStep + oSrcRectROI.x * 4;
    Npp8u* dst = pDst + (long long)oDstRectROI.y * nDstStep + oDstRectROI.x * 4;
    ResizeKernel<<<GridFor(oDstRectROI.width, oDstRectROI.height), kBlock>>>(
        src, nSrcStep, oSrcRectROI.width, oSrcRectROI.height, dst, nDstStep, oDstRectROI.width, oDstRectROI.height,
        eInterpolation == NPPI_INTER_LANCZOS);
    return LaunchStatus();
}
