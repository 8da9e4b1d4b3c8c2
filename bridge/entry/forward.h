// The entry-point shapes shared by every forwarded ODBC function: log the
// entry point's name, find the driver's context, run its worker, return the
// 16-bit result; -1 when there is no context or in a child forked after the
// runtime started (fork_guard.h). Nothing thrown inside ever leaves an entry
// point.
#pragma once

#include "call_scope.h"
#include "driver_context.h"
#include "driver_table.h"
#include "entry_gate.h"
#include "fork_guard.h"
#include "log.h"
#include "workers.h"

#define TALVORT_EXPORT extern "C" __attribute__((visibility("default")))

namespace entry {

// The log and the fork guard, behind the one test of the entry gate: true
// when the call stops here, in a forked child. Cold, so that the road of a
// call runs straight through to its end.
__attribute__((cold, noinline)) inline bool StopsAfterLogging(const char *name) {
    LogMessage(name);
    return InForkedChild();
}
inline bool StopsAtGate(const char *name) { return EntryGateClosed() && StopsAfterLogging(name); }

// The leave is written once, after the catch, rather than in a scope's
// destructor: an unwinding path of its own would hold registers across the
// whole call.
template <class Work>
inline SQLRETURN Forward(const char *name, const char *driverPath, Work &&work) noexcept {
    if (StopsAtGate(name)) return RefuseInForkedChild();
    reclaim::Entry inside;
    try {
        inside = EnterDriverTable();
    } catch (...) {
        return SQL_ERROR;
    }
    SQLRETURN result = SQL_ERROR;
    try {
        if (DriverContext *context = FindOrCreateDriver(driverPath, inside)) result = work(context);
    } catch (...) {
        result = SQL_ERROR;
    }
    LeaveDriverTable(inside);
    return result;
}

template <class Work>
inline SQLRETURN Guarded(const char *name, Work &&work) noexcept {
    if (StopsAtGate(name)) return RefuseInForkedChild();
    try {
        return work();
    } catch (...) {
        return SQL_ERROR;
    }
}

}  // namespace entry
