// Where a driver's core lies: the bounded string routines of core loading
// and the driver's GetCoreName, asked through a handle of its own that keeps
// the driver library out of the global symbol scope.
//
// Threads: no state; any thread may call them at once.
#include "core_paths.h"

#include <cstring>
#include <dlfcn.h>

void CopyBounded(char *dst, uint64_t dstSize, const char *src, uint64_t srcSize) {
    if (dst == nullptr || dstSize == 0) return;
    uint64_t n = 0;
    if (src != nullptr) {
        uint64_t limit = dstSize - 1 < srcSize ? dstSize - 1 : srcSize;
        while (n < limit && src[n] != '\0') ++n;
        memcpy(dst, src, n);
    }
    dst[n] = '\0';
}

int ReplaceFileName(char *path, const char *name, int size) {
    if (path == nullptr || size < 0) return -1;
    int lastSlash = -1;
    for (int i = 0; i < size && path[i] != '\0'; ++i) {
        if (path[i] == '/') lastSlash = i;
    }
    int position = lastSlash > 0 ? lastSlash + 1 : 0;
    int left = size - position;
    if (left > 0) CopyBounded(path + position, left, name, left);
    return 0;
}

void GetCoreNameFromDriver(const char *driverPath, char *out, int outSize) {
    if (out != nullptr && outSize > 0) out[0] = '\0';
    void *library = dlopen(driverPath, kLookupOpenFlags);
    if (library == nullptr) return;
    using GetCoreNameFn = const char *(*)();
    auto getCoreName = reinterpret_cast<GetCoreNameFn>(dlsym(library, "GetCoreName"));
    if (getCoreName != nullptr && out != nullptr && outSize > 0) {
        const char *name = getCoreName();
        if (name != nullptr) CopyBounded(out, outSize, name, outSize);
    }
    dlclose(library);
}
