// The threads that the runtime creates itself: its finalizer, its collector's
// workers, its thread pool and timers, a core's own threads. The runtime
// starts every one of them through pthread_create, which the library is
// linked to see (--wrap=pthread_create), so each knows from its first
// instruction that it is the runtime's. (OnRuntimeCreatedThread of
// runtime_threads.h asks the runtime itself, for a thread attached to it;
// this mark is read in signal handlers, and before a thread is attached.)
#pragma once

// Set on the runtime's own threads, before their start routine runs. Read in
// signal handlers: a plain initial-exec TLS byte.
extern __thread bool t_createdByRuntime __attribute__((tls_model("initial-exec")));

inline bool CreatedByRuntime() { return t_createdByRuntime; }
