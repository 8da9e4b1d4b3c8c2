// The argument-array workers: each holds its own copies of the ODBC arguments
// at their ODBC widths (its parameters), points one element of the managed
// argument array at each, in ODBC order, and invokes its own slot. Inline, as
// is Invoke: the entry point, the worker and the invocation make one frame.
#pragma once

#include "driver_context.h"
#include "invoke.h"

#define TV_WORKER_PLAIN(slot, name, count, ...)                          \
    inline int16_t DriverContext::name(TV_MAP(TV_DECL, __VA_ARGS__)) {   \
        void *arguments[count] = {TV_MAP(TV_ADDR, __VA_ARGS__)};         \
        return Invoke(methodSlots[slot], arguments);                     \
    }
#define TV_WORKER_COUNTED TV_WORKER_PLAIN
#define TV_WORKER_ODBC2(slot, name, count, ...)
#define ODBC_FUNCTION(slot, name, shape, count, ...) TV_WORKER_##shape(slot, name, count, __VA_ARGS__)
#include TALVORT_FUNCTION_TABLE
#undef ODBC_FUNCTION
#undef TV_WORKER_PLAIN
#undef TV_WORKER_COUNTED
#undef TV_WORKER_ODBC2
