// pixconv: GPU colour conversion. The device check for now; the conversions
// follow.
#include <cuda_runtime.h>
#include <cstdio>

extern "C" {
__attribute__((visibility("default"))) int NvOptimusEnablementCuda = 1;
}

extern "C" __attribute__((visibility("default"))) bool IsSupportCuda() {
    int count = 0;
    cudaError_t err = cudaGetDeviceCount(&count);
    if (err != cudaSuccess || count <= 0) {
        printf("cuda device count error: %d\n", static_cast<int>(err));
        return false;
    }
    printf("cuda device count: %d\n", count);
    return true;
}
