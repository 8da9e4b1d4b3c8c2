// The entry-point shape shared by every forwarded ODBC function: find the
// driver's context, run its worker, return the 16-bit result; -1 when there is
// no context or in a child forked after the runtime started (fork_guard.h).
// Nothing thrown inside ever leaves an entry point.
#pragma once

#include "../host/driver_context.h"
#include "../host/driver_table.h"
#include "../host/fork_guard.h"
#include "../host/workers.h"

#define TALVORT_EXPORT extern "C" __attribute__((visibility("default")))

namespace entry {

template <class Work>
inline SQLRETURN Forward(const char *driverPath, Work &&work) noexcept {
    if (InForkedChild()) return RefuseInForkedChild();
    try {
        DriverTableScope inside;
        DriverContext *context = FindOrCreateDriver(driverPath);
        if (context == nullptr) return SQL_ERROR;
        return work(context);
    } catch (...) {
        return SQL_ERROR;
    }
}

template <class Work>
inline SQLRETURN Guarded(Work &&work) noexcept {
    if (InForkedChild()) return RefuseInForkedChild();
    try {
        return work();
    } catch (...) {
        return SQL_ERROR;
    }
}

}  // namespace entry
