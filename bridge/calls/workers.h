// The argument-array workers: each holds its own copies of the ODBC arguments
// at their ODBC widths (its parameters), points one element of the managed
// argument array at each, in ODBC order, and invokes its own slot. Inline, as
// is DriverContext::Invoke: the entry point, the worker and the invocation
// make one frame.
#pragma once

#include "driver_context.h"

#define TALVORT_WORKER_PLAIN(slot, name, count, ...)                                             \
    inline int16_t DriverContext::name(TALVORT_MAP(TALVORT_DECL, __VA_ARGS__)) {                 \
        void *arguments[count] = {TALVORT_MAP(TALVORT_ADDR, __VA_ARGS__)};                       \
        return Invoke(methodSlots[slot].method, arguments, methodSlots[slot].pointerParameters); \
    }
#define TALVORT_WORKER_COUNTED TALVORT_WORKER_PLAIN
#define TALVORT_WORKER_ODBC2(slot, name, count, ...)
#define ODBC_FUNCTION(slot, name, shape, count, ...) \
    TALVORT_WORKER_##shape(slot, name, count, __VA_ARGS__)
#include "talvort/odbc_functions.def"
#undef TALVORT_WORKER_PLAIN
#undef TALVORT_WORKER_COUNTED
#undef TALVORT_WORKER_ODBC2
