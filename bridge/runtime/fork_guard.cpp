// The fork guard (fork_guard.h): a pthread_atfork child handler, registered
// once the runtime has started, marks the child, and every entry point there
// refuses with "Runtime.mono.fork.Error".
//
// Threads: the handler runs in the child, on its only thread, before any
// entry point can run there; relaxed stores are enough.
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
