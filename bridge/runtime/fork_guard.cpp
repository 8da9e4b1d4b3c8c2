#include "fork_guard.h"

#include <pthread.h>

#include "entry_gate.h"
#include "log.h"

std::atomic<bool> g_inForkedChild{false};

namespace {

void MarkForkedChild() {
    g_inForkedChild.store(true, std::memory_order_relaxed);
    g_entryGate.fetch_or(kGateForkedChild, std::memory_order_relaxed);
}

}  // namespace

void WatchForFork() { pthread_atfork(nullptr, nullptr, MarkForkedChild); }

__attribute__((cold, noinline)) SQLRETURN RefuseInForkedChild() {
    LogMessage("Runtime.mono.fork.Error");
    return SQL_ERROR;
}
