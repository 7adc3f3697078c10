// Stands in for the NPP image functions that pixconv calls (NPP is not on
// these machines): the colour conversions nppiBGRToYUV420_8u_AC4P3R and
// nppiBGRToYCbCr_8u_AC4P3R and the resize nppiResize_8u_C4R, with NPP's
// signatures and types, written as our own CUDA kernels. Their per-pixel
// formulas and rounding are in nppformulas.h, shared with pixconv's CPU
// reference.
//
// Each function runs on the device current for the calling thread, on the
// default stream, and returns once its kernels are queued: a later copy on
// the default stream sees their results. The pointers are device pointers
// that stay valid for the call; nothing is kept after it. Any thread may
// call them.
//
// Statuses: NPP_SUCCESS, or a negative code for a refused argument (checked
// before any launch) or a failed launch (NPP_CUDA_KERNEL_EXECUTION_ERROR,
// e.g. when there is no device). The numbers are ours; callers compare with
// the names.
#pragma once

typedef unsigned char Npp8u;

typedef struct {
    int width;
    int height;
} NppiSize;

typedef struct {
    int x;
    int y;
    int width;
    int height;
} NppiRect;

typedef enum {
    NPP_CUDA_KERNEL_EXECUTION_ERROR = -3,
    NPP_SIZE_ERROR = -6,
    NPP_NULL_POINTER_ERROR = -8,
    NPP_STEP_ERROR = -14,
    NPP_INTERPOLATION_ERROR = -22,
    NPP_RECTANGLE_ERROR = -57,
    NPP_NO_ERROR = 0,
    NPP_SUCCESS = 0,
} NppStatus;

typedef enum {
    NPPI_INTER_LINEAR = 2,
    NPPI_INTER_LANCZOS = 16,
} NppiInterpolationMode;

// BGRA (alpha ignored) to planar YUV 4:2:0: Y oSizeROI, U and V
// ceil(width / 2) x ceil(height / 2), with the row steps rDstStep[0..2].
NppStatus nppiBGRToYUV420_8u_AC4P3R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst[3], int rDstStep[3],
                                    NppiSize oSizeROI);

// BGRA (alpha ignored) to planar YCbCr 4:4:4, three planes of oSizeROI with
// rows of nDstStep bytes.
NppStatus nppiBGRToYCbCr_8u_AC4P3R(const Npp8u* pSrc, int nSrcStep, Npp8u* pDst[3], int nDstStep, NppiSize oSizeROI);

// Resizes the source rectangle onto the destination rectangle, four 8-bit
// channels, with NPPI_INTER_LINEAR or NPPI_INTER_LANCZOS; each rectangle must
// lie inside its picture. Only the destination rectangle is written.
NppStatus nppiResize_8u_C4R(const Npp8u* pSrc, int nSrcStep, NppiSize oSrcSize, NppiRect oSrcRectROI, Npp8u* pDst,
                            int nDstStep, NppiSize oDstSize, NppiRect oDstRectROI, int eInterpolation);
