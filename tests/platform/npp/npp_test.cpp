// Our NPP functions' statuses: refused arguments are answered before any
// launch, on every machine; without a device a valid call reports the failed
// launch instead of success.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include "npp.h"

namespace {

// A failing query, as on a machine without a driver, counts as no device just like a count of
// zero.
bool HaveDevice() {
    int count = 0;
    return cudaGetDeviceCount(&count) == cudaSuccess && count > 0;
}

}  // namespace

TEST(Npp, RefusedArgumentsGetTheirStatus) {
    // Never dereferenced: every call below is refused before a launch.
    Npp8u* p = reinterpret_cast<Npp8u*>(0x1000);
    Npp8u* planes[3] = {p, p, p};
    // The gap is in the middle, so a check of the first plane alone would not catch it.
    Npp8u* missing[3] = {p, nullptr, p};
    // Bytes per row for a picture 16 pixels wide: 16 for the first plane and 8 for each half-width
    // chroma plane.
    int steps[3] = {16, 8, 8};
    int narrow[3] = {16, 7, 8};  // chroma rows of 16 pixels need 8 bytes
    const NppiSize size = {16, 4};
    const NppiRect all = {0, 0, 16, 4};
    struct Case {
        const char* what;
        NppStatus status;
        NppStatus expect;
    };
    // The calls run while this table is being built, before the first comparison. Four bytes a
    // pixel make 16 * 4 = 64 the smallest valid packed step, so 63 and 60 are short. Some rows
    // also fix the order of the checks: a width of 1 << 29 is too wide for its steps as well, yet
    // the size status must win. The rectangle at x = 1 ends at 17, past 16; the one at 0x7fffffff
    // would wrap negative if x + width were added in 32 bits, and so seem to fit.
    const Case cases[] = {
        {"YUV null source", nppiBGRToYUV420_8u_AC4P3R(nullptr, 64, planes, steps, size), NPP_NULL_POINTER_ERROR},
        {"YUV null plane", nppiBGRToYUV420_8u_AC4P3R(p, 64, missing, steps, size), NPP_NULL_POINTER_ERROR},
        {"YUV null steps", nppiBGRToYUV420_8u_AC4P3R(p, 64, planes, nullptr, size), NPP_NULL_POINTER_ERROR},
        {"YUV zero size", nppiBGRToYUV420_8u_AC4P3R(p, 64, planes, steps, {0, 4}), NPP_SIZE_ERROR},
        {"YUV huge width", nppiBGRToYUV420_8u_AC4P3R(p, 64, planes, steps, {1 << 29, 1}), NPP_SIZE_ERROR},
        {"YUV short source step", nppiBGRToYUV420_8u_AC4P3R(p, 63, planes, steps, size), NPP_STEP_ERROR},
        {"YUV short chroma step", nppiBGRToYUV420_8u_AC4P3R(p, 64, planes, narrow, size), NPP_STEP_ERROR},
        {"YCbCr null plane", nppiBGRToYCbCr_8u_AC4P3R(p, 64, missing, 16, size), NPP_NULL_POINTER_ERROR},
        {"YCbCr negative size", nppiBGRToYCbCr_8u_AC4P3R(p, 64, planes, 16, {16, -1}), NPP_SIZE_ERROR},
        {"YCbCr short step", nppiBGRToYCbCr_8u_AC4P3R(p, 64, planes, 15, size), NPP_STEP_ERROR},
        {"resize null", nppiResize_8u_C4R(nullptr, 64, size, all, p, 64, size, all, NPPI_INTER_LINEAR),
         NPP_NULL_POINTER_ERROR},
        {"resize mode", nppiResize_8u_C4R(p, 64, size, all, p, 64, size, all, 1), NPP_INTERPOLATION_ERROR},
        {"resize zero size", nppiResize_8u_C4R(p, 64, {0, 4}, all, p, 64, size, all, NPPI_INTER_LANCZOS),
         NPP_SIZE_ERROR},
        {"resize short step", nppiResize_8u_C4R(p, 60, size, all, p, 64, size, all, NPPI_INTER_LINEAR), NPP_STEP_ERROR},
        {"resize rectangle outside", nppiResize_8u_C4R(p, 64, size, {1, 0, 16, 4}, p, 64, size, all, 2),
         NPP_RECTANGLE_ERROR},
        {"resize empty rectangle", nppiResize_8u_C4R(p, 64, size, all, p, 64, size, {0, 0, 0, 4}, 2),
         NPP_RECTANGLE_ERROR},
        {"resize rectangle overflow", nppiResize_8u_C4R(p, 64, size, {0x7fffffff, 0, 16, 4}, p, 64, size, all, 2),
         NPP_RECTANGLE_ERROR},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expect, c.status) << c.what;
}

TEST(Npp, WithoutADeviceAValidCallReportsTheFailedLaunch) {
    // With a device the launch could succeed and the kernel would then use the made-up addresses,
    // so the test must not go on.
    if (HaveDevice()) GTEST_SKIP() << "a CUDA device is present";
    Npp8u* p = reinterpret_cast<Npp8u*>(0x1000);
    Npp8u* planes[3] = {p, p, p};
    int steps[3] = {16, 8, 8};
    const NppiSize size = {16, 4};
    const NppiRect all = {0, 0, 16, 4};
    // The arguments here pass the checks of the test above, so the status can only come from the
    // launch. The resize writes 8 pixels a row, hence its target step of 8 * 4 = 32.
    EXPECT_EQ(NPP_CUDA_KERNEL_EXECUTION_ERROR, nppiBGRToYUV420_8u_AC4P3R(p, 64, planes, steps, size));
    EXPECT_EQ(NPP_CUDA_KERNEL_EXECUTION_ERROR, nppiBGRToYCbCr_8u_AC4P3R(p, 64, planes, 16, size));
    EXPECT_EQ(NPP_CUDA_KERNEL_EXECUTION_ERROR,
              nppiResize_8u_C4R(p, 64, size, all, p, 32, {8, 2}, {0, 0, 8, 2}, NPPI_INTER_LANCZOS));
}
