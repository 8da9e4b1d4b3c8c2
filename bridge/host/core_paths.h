// String routines of core loading: where a driver's core assembly lies.
#pragma once

#include <cstdint>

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
