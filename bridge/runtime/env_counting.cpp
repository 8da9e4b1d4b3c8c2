// The counted handle operations: EnvCount over every driver of the process,
// and the start and stop steps that its first allocation and last free run.
//
// Threads: the count and the start and stop steps sit under the environment
// lock, which never spans a managed call: the start decision and the
// increment come before the managed allocation, the decrement and the stop
// after the managed free, and a shutdown that the stop decided runs once the
// lock is released (Runtime::finish_cleanup).
#include "env_counting.h"

#include <mutex>

#include "call_scope.h"
#include "driver_context.h"
#include "driver_table.h"
#include "runtime.h"
#include "workers.h"

namespace {

// EnvCount and the start and stop steps sit under one lock. It never spans a
// managed call: the start decision and the increment come before the managed
// allocation, the decrement and the stop decision after the managed free.
std::mutex g_envMutex;
int32_t EnvCount = 0;

}  // namespace

SQLRETURN AllocHandleCounted(const char *driverPath, SQLSMALLINT HandleType, SQLHANDLE InputHandle,
                             SQLHANDLE *OutputHandlePtr) {
    if (HandleType == SQL_HANDLE_ENV) {
        std::lock_guard<std::mutex> lock(g_envMutex);
        if (EnvCount == 0) Runtime::init();
        ++EnvCount;
    }
    DriverTableScope inside;
    DriverContext *context = FindOrCreateDriver(driverPath, inside.Inside());
    if (context == nullptr) return SQL_ERROR;
    return context->SQLAllocHandle(HandleType, InputHandle, OutputHandlePtr);
}

SQLRETURN FreeHandleCounted(const char *driverPath, SQLSMALLINT HandleType, SQLHANDLE Handle) {
    SQLRETURN result = SQL_ERROR;
    try {
        DriverTableScope inside;
        DriverContext *context = FindOrCreateDriver(driverPath, inside.Inside());
        if (context != nullptr) result = context->SQLFreeHandle(HandleType, Handle);
    } catch (...) {
        // Whatever the lookup did (std::bad_alloc for a thread's first
        // record), the free is counted: else the count stays raised and the
        // stop never runs.
        result = SQL_ERROR;
    }
    if (HandleType == SQL_HANDLE_ENV) {
        {
            std::lock_guard<std::mutex> lock(g_envMutex);
            if (--EnvCount < 1) {
                Runtime::fini();
                EnvCount = 0;
            }
        }
        Runtime::finish_cleanup();
    }
    return result;
}

int32_t EnvCountForTesting() {
    std::lock_guard<std::mutex> lock(g_envMutex);
    return EnvCount;
}
