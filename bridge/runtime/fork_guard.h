// Calls in a process forked after the runtime started. Such a child has only
// the thread that forked: the collector's workers and the finalizer thread of
// the runtime are gone, and its first full collection would wait for them
// forever. The runtime cannot rebuild its threads in a child, so every entry
// point there refuses at once.
#pragma once

#include <atomic>

#include "odbc_types.h"

// Set in the child by the fork handler; never cleared.
extern std::atomic<bool> g_inForkedChild;

// Registers the fork handler. Run once, when the runtime has started: a child
// forked before that starts a runtime of its own.
void WatchForFork();

// Tested behind the entry gate (entry_gate.h), whose bit the handler sets
// with it. The handler stores both in the child's only thread before fork
// returns there, and every later thread of the child is created after it, so
// relaxed loads are enough.
inline bool InForkedChild() { return g_inForkedChild.load(std::memory_order_relaxed); }

// Logs "Runtime.mono.fork.Error" and returns -1.
SQLRETURN RefuseInForkedChild();
