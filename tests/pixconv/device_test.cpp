// The library's exports: the device check, the slots and the argument
// checks with or without a device, and, where a CUDA device is present,
// every kernel against the CPU reference (reported skipped elsewhere).
#include <cuda_runtime.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "PixconvLayout.h"
#include "PixconvPictures.h"
#include "PixconvReference.h"
#include "pixconv.h"

using namespace pixconv;
using pixconvtest::Frame;
using pixconvtest::MakeFrame;

namespace {

// Runs IsSupportCuda and returns its result and what it printed.
bool CheckDevice(std::string* printed) {
    // The text goes through stdio's buffer, so it is flushed before the capture ends and is read
    // back whole.
    testing::internal::CaptureStdout();
    const bool ok = IsSupportCuda();
    fflush(stdout);
    *printed = testing::internal::GetCapturedStdout();
    return ok;
}

// The static initialiser runs the device check once, on the first call, and later calls return the
// stored answer. The line it prints is captured and dropped. googletest allows one stdout capture
// at a time, so the first call must not come while a test is already capturing; the tests here ask
// before they start their own capture.
bool HaveDevice() {
    static const bool have = [] {
        std::string ignored;
        return CheckDevice(&ignored);
    }();
    return have;
}

}  // namespace

// The returned bool picks which output is accepted, so the result and the printed line must agree.
// regex_match has to cover the whole text, so an extra line or a missing newline fails too.
TEST(PixconvDevice, DeviceCheckPrintsItsLine) {
    std::string printed;
    const bool ok = CheckDevice(&printed);
    if (ok) {
        // A count printed with success must start with 1 to 9: "------ 2" passes, while "------ 0"
        // belongs to the failure branch.
        EXPECT_TRUE(std::regex_match(printed, std::regex("------ [1-9][0-9]*\n"))) << printed;
    } else {
        // No GPU or no driver here: the runtime's error code, or a count of 0.
        EXPECT_TRUE(std::regex_match(printed, std::regex("cudaSetDevice error \\{[0-9a-f]+\\}\n|------ 0\n")))
            << printed;
    }
    EXPECT_EQ(1, NvOptimusEnablementCuda);
}

TEST(PixconvDevice, ExportsCarryTheirArgumentTypesInTheirNames) {
    // A caller that loads the library by name finds the functions under
    // their C++ names (argument types encoded) and the data under its plain
    // name.
    void* library = dlopen("libpixconv.so", RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW binds function references at load time, so an unresolved one makes dlopen return
    // null here, with the reason in dlerror, and not at some later call.
    ASSERT_NE(nullptr, library) << dlerror();
    // In _Z9ScaleRGBAPKhimiiPhmii, 9 is the length of the name, PKh is const unsigned char*, i is
    // int, m is unsigned long and Ph is unsigned char*. S_ and S1_ in the last name repeat earlier
    // pointer types. Changing a parameter's type changes the string, and a caller that looks it up
    // by name no longer finds it.
    const char* functions[] = {
        "_Z13IsSupportCudav",
        "_Z12RgbToYuvInitii",
        "_Z14RgbToYuvUnIniti",
        "_Z19RgbToYUV420AndScaleiPKhimiiPhmmii",
        "_Z17RgbToI444AndScaleiPKhimiiPhii",
        "_Z9ScaleRGBAPKhimiiPhmii",
        "_Z11ScaleYUV420PhS_S_iiiiPKhS1_S1_iiiib",
    };
    for (const char* name : functions) EXPECT_NE(nullptr, dlsym(library, name)) << name;
    const int* enablement = static_cast<const int*>(dlsym(library, "NvOptimusEnablementCuda"));
    // The pointer is read on the next line, so a missing symbol has to end the test here.
    ASSERT_NE(nullptr, enablement);
    EXPECT_EQ(1, *enablement);
    // The name reads pixconv::SlotTable::Reserve(int, int). The lookup has to fail, which holds as
    // long as the symbol is not exported.
    EXPECT_EQ(nullptr, dlsym(library, "_ZN7pixconv9SlotTable7ReserveEii"));  // internals stay hidden
    EXPECT_EQ(0, dlclose(library));
}

TEST(PixconvDevice, WithoutADeviceNoSlotCanBeReserved) {
    if (HaveDevice()) GTEST_SKIP() << "a CUDA device is present";
    // The number tells a failed reservation from a slot, since slots are counted from 0.
    EXPECT_EQ(-2, RgbToYuvInit(64, 64));
    // The failed reservation left slot 0 free: conversions refuse it.
    std::vector<unsigned char> src(64 * 64 * 4), out(64 * 64 * 3, 0xEE);
    // Everything but the slot is valid: 64 pixels * 4 gives the step of 256, and 256 * 64 rows
    // gives the 16384 source bytes. The slot is therefore the reason for the refusal.
    EXPECT_EQ(kPixconvBadSlot,
              RgbToYUV420AndScale(0, src.data(), int(src.size()), 256, 64, 64, out.data(), 64, 32, 64, 64));
    EXPECT_EQ(kPixconvBadSlot, RgbToI444AndScale(0, src.data(), int(src.size()), 256, 64, 64, out.data(), 64, 64));
    for (unsigned char b : out) ASSERT_EQ(0xEE, b);
}

TEST(PixconvDevice, WithoutADeviceScaleRgbaReturnsTheRuntimeError) {
    if (HaveDevice()) GTEST_SKIP() << "a CUDA device is present";
    // The sizes must differ: with equal sizes ScaleRGBA is expected to succeed without a device,
    // as ScaleRgbaWithEqualSizesCopiesTheSourceRows requires.
    const Frame f = MakeFrame(16, 8);
    std::vector<unsigned char> out(8 * 4 * 4, 0xEE);
    const int rc = ScaleRGBA(f.bytes.data(), f.len(), f.step, 16, 8, out.data(), 0, 8, 4);
    EXPECT_GT(rc, 0);  // a CUDA runtime error code, never success
    for (unsigned char b : out) ASSERT_EQ(0xEE, b);
}

TEST(PixconvDevice, WithoutADeviceScaleYuv420PrintsTheRuntimeError) {
    if (HaveDevice()) GTEST_SKIP() << "a CUDA device is present";
    // Without a device no texture can be made, so these host planes are
    // never read; the routine reports and goes on.
    std::vector<unsigned char> y(16 * 16), u(8 * 8), v(8 * 8), dy(8 * 8), du(4 * 4), dv(4 * 4);
    testing::internal::CaptureStdout();
    // The pitches fit their rows (8 and 4 bytes for the destination, 16 and 8 for the source), so
    // the call gets past the argument checks and reaches the runtime.
    ScaleYUV420(dy.data(), du.data(), dv.data(), 8, 4, 8, 8, y.data(), u.data(), v.data(), 16, 8, 16, 16, false);
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Searching instead of matching the whole text leaves room for more reports after this one,
    // because the routine carries on after an error.
    EXPECT_TRUE(std::regex_search(printed, std::regex("^CUDA runtime API error .+ at line [0-9]+ in file .+\n")))
        << printed;
}

// Runs with or without a device and expects the same codes either way, so these checks have to
// come before the first use of the runtime.
TEST(PixconvDevice, HostileArgumentsAreRefusedBeforeAnyDeviceWork) {
    const Frame f = MakeFrame(16, 8);
    std::vector<unsigned char> out(16 * 8 * 4, 0xEE);
    unsigned char* o = out.data();
    const unsigned char* s = f.bytes.data();
    const int len = f.len();
    struct Case {
        const char* what;
        int rc;
        int expect;
    };
    // The calls run while this array is being built; the loop below only compares their results.
    // Slots go from 0 to 9, so -1 and 10 lie just outside, and releasing a free slot counts as
    // success. 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits, and 46341 * 46341 is
    // 2147488281, already past INT_MAX before the 4 bytes a pixel.
    const Case cases[] = {
        {"slot -1", RgbToYUV420AndScale(-1, s, len, 64, 16, 8, o, 16, 8, 16, 8), kPixconvBadSlot},
        {"slot 10", RgbToYUV420AndScale(10, s, len, 64, 16, 8, o, 16, 8, 16, 8), kPixconvBadSlot},
        {"slot INT_MIN", RgbToI444AndScale(INT_MIN, s, len, 64, 16, 8, o, 16, 8), kPixconvBadSlot},
        {"slot not reserved", RgbToI444AndScale(7, s, len, 64, 16, 8, o, 16, 8), kPixconvBadSlot},
        {"release -1", RgbToYuvUnInit(-1), kPixconvBadSlot},
        {"release 10", RgbToYuvUnInit(10), kPixconvBadSlot},
        {"release a free slot", RgbToYuvUnInit(9), 0},
        {"reserve 0 x 0", RgbToYuvInit(0, 0), kPixconvBadSize},
        {"reserve past an int", RgbToYuvInit(65536, 65536), kPixconvBadSize},
        {"reserve negative", RgbToYuvInit(-1920, 1080), kPixconvBadSize},
        {"RGBA short length", ScaleRGBA(s, len - 1, 64, 16, 8, o, 0, 8, 4), kPixconvBadLength},
        {"RGBA short step", ScaleRGBA(s, len, 60, 16, 8, o, 0, 8, 4), kPixconvBadStep},
        {"RGBA null source", ScaleRGBA(nullptr, len, 64, 16, 8, o, 0, 8, 4), kPixconvNullPointer},
        {"RGBA null destination", ScaleRGBA(s, len, 64, 16, 8, nullptr, 0, 8, 4), kPixconvNullPointer},
        {"RGBA destination overflow", ScaleRGBA(s, len, 64, 16, 8, o, 0, 46341, 46341), kPixconvBadSize},
        {"RGBA zero width", ScaleRGBA(s, len, 64, 0, 8, o, 0, 8, 4), kPixconvBadSize},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expect, c.rc) << c.what;
    // One buffer served all the calls above, so a single changed byte shows that a refused call
    // wrote something.
    for (unsigned char b : out) ASSERT_EQ(0xEE, b);

    testing::internal::CaptureStdout();
    ScaleYUV420(o, o, o, 4, 2, 8, 8, s, s, s, 16, 8, 16, 8, false);  // pitches too small for the widths
    ScaleYUV420(o, o, o, 8, 8, 8, 8, nullptr, s, s, 16, 8, 16, 8, true);
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    // One newline for each of the two calls: a refused call reports once and stops, unlike a
    // runtime failure, after which the routine goes on.
    EXPECT_EQ(2u, std::count(printed.begin(), printed.end(), '\n')) << printed;
    EXPECT_NE(std::string::npos, printed.find("CUDA runtime API error invalid argument at line ")) << printed;
}

// There is no skip here, so equal sizes must work on a machine without a GPU as well. Each source
// row is 36 bytes of pixels in a step of 48; the 12 bytes of 0xEE must not reach the packed
// 180-byte output.
TEST(PixconvDevice, ScaleRgbaWithEqualSizesCopiesTheSourceRows) {
    const Frame f = MakeFrame(9, 5, 12);
    std::vector<unsigned char> out(9 * 5 * 4, 0);
    ASSERT_EQ(0, ScaleRGBA(f.bytes.data(), f.len(), f.step, 9, 5, out.data(), 0, 9, 5));
    EXPECT_EQ(pixconvtest::Unpadded(f).bytes, out);
}

namespace {

// The padding is in bytes and is added to each source row, or to each source plane's pitch in the
// plane test.
struct SizeCase {
    int sw, sh, dw, dh, padding;
};

// Five destinations are even in both directions and five are not, so the 4:2:0 test takes both of
// its branches. The list mixes equal sizes, enlarging, shrinking, one direction of each (33x17 to
// 65x9) and single-pixel pictures.
const SizeCase kSizes[] = {
    {64, 48, 64, 48, 0},         {64, 48, 64, 48, 20},     {63, 47, 63, 47, 4}, {1280, 720, 1920, 1080, 0},
    {1920, 1080, 1280, 720, 64}, {33, 17, 65, 9, 8},       {1, 1, 3, 3, 0},     {7, 5, 1, 1, 0},
    {1281, 721, 641, 361, 4},    {1281, 721, 640, 360, 4},
};

// The loop runs over the length of a, so b must be at least as long. Two empty vectors give 0.
int MaxDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

}  // namespace

TEST(PixconvKernels, ConversionsMatchTheReferenceBitForBit) {
    if (!HaveDevice()) GTEST_SKIP() << "no CUDA device: the kernels are compiled but not run";
    // The slot is reserved for 64 x 48 but must serve every entry of kSizes, up to 1920 x 1080.
    const int slot = RgbToYuvInit(64, 48);
    ASSERT_GE(slot, 0);
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const Frame f = MakeFrame(c.sw, c.sh, c.padding, 11);
        if (c.dw % 2 != 0 || c.dh % 2 != 0) {
            // No 4:2:0 layout fits n * 3 / 2 bytes: refused, nothing written.
            const size_t n = size_t(c.dw) * c.dh;
            // For 65 x 9, n is 585 and the buffer 877 bytes, while whole chroma planes of 33 x 5
            // would need 585 + 2 * 165 = 915. The chroma step passed is already rounded up, so the
            // odd size is what gets refused.
            std::vector<unsigned char> gpu(n * 3 / 2, 1);
            EXPECT_EQ(kPixconvBadSize, RgbToYUV420AndScale(slot, f.bytes.data(), f.len(), f.step, c.sw, c.sh,
                                                           gpu.data(), c.dw, (c.dw + 1) / 2, c.dw, c.dh));
            EXPECT_EQ(std::vector<unsigned char>(n * 3 / 2, 1), gpu);
        } else {
            I420Layout layout;
            ASSERT_EQ(0, I420LayoutFor(c.dw, c.dh, &layout));
            // The two buffers start with different values, so a byte that neither side writes
            // still makes the comparison fail.
            std::vector<unsigned char> gpu(layout.totalBytes, 1), ref(layout.totalBytes, 2);
            ASSERT_EQ(0, RgbToYUV420AndScale(slot, f.bytes.data(), f.len(), f.step, c.sw, c.sh, gpu.data(), c.dw,
                                             layout.chromaWidth, c.dw, c.dh));
            ASSERT_EQ(0, ReferenceRgbToYUV420AndScale(f.bytes.data(), f.len(), f.step, c.sw, c.sh, ref.data(), c.dw,
                                                      layout.chromaWidth, c.dw, c.dh));
            EXPECT_EQ(ref, gpu);
        }
        // 4:4:4 has three planes of full size, so this part runs for odd destinations too.
        std::vector<unsigned char> gpu444(size_t(c.dw) * c.dh * 3, 1), ref444(size_t(c.dw) * c.dh * 3, 2);
        ASSERT_EQ(0, RgbToI444AndScale(slot, f.bytes.data(), f.len(), f.step, c.sw, c.sh, gpu444.data(), c.dw, c.dh));
        ASSERT_EQ(0,
                  ReferenceRgbToI444AndScale(f.bytes.data(), f.len(), f.step, c.sw, c.sh, ref444.data(), c.dw, c.dh));
        EXPECT_EQ(ref444, gpu444);
    }
    // The argument test counts on slots 7 and 9 being free, so a test that reserves a slot has to
    // give it back.
    EXPECT_EQ(0, RgbToYuvUnInit(slot));
}

// No slot is involved: ScaleRGBA takes only the pictures. One step of difference per byte is
// allowed here, where the conversions must be equal.
TEST(PixconvKernels, LanczosResizeMatchesTheReferenceWithinOne) {
    if (!HaveDevice()) GTEST_SKIP() << "no CUDA device: the kernels are compiled but not run";
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const Frame f = MakeFrame(c.sw, c.sh, c.padding, 13);
        std::vector<unsigned char> gpu(size_t(c.dw) * c.dh * 4, 1), ref(size_t(c.dw) * c.dh * 4, 2);
        ASSERT_EQ(0, ScaleRGBA(f.bytes.data(), f.len(), f.step, c.sw, c.sh, gpu.data(), 0, c.dw, c.dh));
        ASSERT_EQ(0, ReferenceScaleRGBA(f.bytes.data(), f.len(), f.step, c.sw, c.sh, ref.data(), 0, c.dw, c.dh));
        EXPECT_LE(MaxDifference(ref, gpu), 1);
    }
}

TEST(PixconvKernels, PlaneScalingMatchesTheReferenceWithinOne) {
    if (!HaveDevice()) GTEST_SKIP() << "no CUDA device: the kernels are compiled but not run";
    for (const SizeCase& c : kSizes) {
        for (bool semiPlanar : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << (semiPlanar ? " NV12" : " I420"));
            // NV12 keeps U and V side by side in one plane, so a chroma sample takes two bytes and
            // the chroma rows double in length.
            const int ch = semiPlanar ? 2 : 1;
            // Chroma sizes round up so that an odd last column or row keeps its sample: 1281 gives
            // 641.
            const int scw = (c.sw + 1) / 2, sch = (c.sh + 1) / 2, dcw = (c.dw + 1) / 2, dch = (c.dh + 1) / 2;
            const int sPitchY = c.sw + c.padding, sPitchC = scw * ch + c.padding;
            const int dPitchY = c.dw, dPitchC = dcw * ch;
            // Each frame pixel supplies 4 bytes, so even a 1 x 1 picture yields 8, enough for
            // planes that start at offsets 0, 1 and 2. The offsets make the planes differ, so
            // mixing them up shows.
            const Frame pic = MakeFrame(c.sw + c.padding, c.sh * 2, 0, 17);  // bytes to draw planes from
            std::vector<unsigned char> sy(pic.bytes.begin(), pic.bytes.begin() + size_t(sPitchY) * c.sh);
            std::vector<unsigned char> su(pic.bytes.begin() + 1, pic.bytes.begin() + 1 + size_t(sPitchC) * sch);
            std::vector<unsigned char> sv(pic.bytes.begin() + 2, pic.bytes.begin() + 2 + size_t(sPitchC) * sch);
            std::vector<unsigned char> ry(size_t(dPitchY) * c.dh), ru(size_t(dPitchC) * dch), rv(ru.size());
            ReferenceScaleYUV420(ry.data(), ru.data(), rv.data(), dPitchY, dPitchC, c.dw, c.dh, sy.data(), su.data(),
                                 sv.data(), sPitchY, sPitchC, c.sw, c.sh, semiPlanar);

            unsigned char *dsy, *dsu, *dsv, *ddy, *ddu, *ddv;
            // U and V share one pitch variable. The second allocation overwrites it, which relies
            // on equal requests getting equal pitches.
            size_t pitchY, pitchC, dpy, dpc;
            ASSERT_EQ(cudaSuccess, cudaMallocPitch(&dsy, &pitchY, sPitchY, c.sh));
            ASSERT_EQ(cudaSuccess, cudaMallocPitch(&dsu, &pitchC, sPitchC, sch));
            ASSERT_EQ(cudaSuccess, cudaMallocPitch(&dsv, &pitchC, sPitchC, sch));
            ASSERT_EQ(cudaSuccess, cudaMallocPitch(&ddy, &dpy, dPitchY, c.dh));
            ASSERT_EQ(cudaSuccess, cudaMallocPitch(&ddu, &dpc, dPitchC, dch));
            ASSERT_EQ(cudaSuccess, cudaMallocPitch(&ddv, &dpc, dPitchC, dch));
            // ScaleYUV420 works on device planes, so the host planes are uploaded first, padding
            // included, row by row into the pitch the allocator chose.
            cudaMemcpy2D(dsy, pitchY, sy.data(), sPitchY, sPitchY, c.sh, cudaMemcpyHostToDevice);
            cudaMemcpy2D(dsu, pitchC, su.data(), sPitchC, sPitchC, sch, cudaMemcpyHostToDevice);
            cudaMemcpy2D(dsv, pitchC, sv.data(), sPitchC, sPitchC, sch, cudaMemcpyHostToDevice);
            ScaleYUV420(ddy, ddu, ddv, int(dpy), int(dpc), c.dw, c.dh, dsy, dsu, dsv, int(pitchY), int(pitchC), c.sw,
                        c.sh, semiPlanar);
            std::vector<unsigned char> gy(ry.size()), gu(ru.size()), gv(rv.size());
            // Only the picture's own bytes of each row are fetched, which keeps the allocator's
            // alignment bytes out of the comparison.
            cudaMemcpy2D(gy.data(), dPitchY, ddy, dpy, dPitchY, c.dh, cudaMemcpyDeviceToHost);
            cudaMemcpy2D(gu.data(), dPitchC, ddu, dpc, dPitchC, dch, cudaMemcpyDeviceToHost);
            cudaMemcpy2D(gv.data(), dPitchC, ddv, dpc, dPitchC, dch, cudaMemcpyDeviceToHost);
            for (unsigned char* p : {dsy, dsu, dsv, ddy, ddu, ddv}) cudaFree(p);
            EXPECT_LE(MaxDifference(ry, gy), 1);
            EXPECT_LE(MaxDifference(ru, gu), 1);
            // For NV12 the U plane compared above already holds V as well, so the separate V
            // buffer has nothing to check.
            if (!semiPlanar) {
                EXPECT_LE(MaxDifference(rv, gv), 1);
            }
        }
    }
}
