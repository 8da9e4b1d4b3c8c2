// String routines of core loading: where a driver's core assembly lies.
#pragma once

#include <cstdint>
#include <dlfcn.h>

// How a library is opened only to ask it one function (the driver's
// GetCoreName, a library's RT_Version). The library is as a rule loaded
// already, by a driver manager with RTLD_LOCAL. On ELF, dlopen with
// RTLD_GLOBAL would promote it and its dependencies into the process's global
// scope for good, dlclose or not: a host module that binds lazily would then
// resolve its next ODBC call to the driver library instead of its driver
// manager. RTLD_LOCAL serves dlsym just the same. Under macOS's two-level
// namespaces every host image binds its symbols in the library that it was
// linked against, whatever RTLD_GLOBAL makes visible, so the flags stay as the
// driver family has always used them there.
#ifdef __APPLE__
inline constexpr int kLookupOpenFlags = RTLD_NOW | RTLD_GLOBAL;
#else
inline constexpr int kLookupOpenFlags = RTLD_NOW | RTLD_LOCAL;
#endif

// Copies src up to its terminator, at most min(dstSize - 1, srcSize) bytes, and
// terminates dst. Never reads past srcSize bytes of src nor writes past dstSize.
void CopyBounded(char *dst, uint64_t dstSize, const char *src, uint64_t srcSize);

// Replaces the last component of path in place with name, keeping the whole
// within size bytes. A path without '/', or whose only '/' is its first byte,
// is replaced whole. -1 for a null path or a negative size, else 0.
int ReplaceFileName(char *path, const char *name, int size);

// Asks the driver library for its core's base name through its GetCoreName.
// Leaves out empty when the library does not open or has no GetCoreName.
void GetCoreNameFromDriver(const char *driverPath, char *out, int outSize);
