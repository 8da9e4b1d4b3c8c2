// The threads attached to the runtime, as far as its shutdown is concerned.
//
// mono_jit_cleanup first waits until every attached thread that is not in the
// background has ended or detached, the thread that started the runtime
// included (it stays attached); a thread that stays attached makes it wait for
// ever, and skipping one in that wait still has the shutdown abort it and wait
// again. So the library follows attachments through the runtime's profiler
// events and shuts the runtime down only when no other thread is attached.
// For the runtime's own exit it also tells the host's own attached threads
// from those that the runtime created or the library attached for a call
// (runtime_exit.cpp).
#pragma once

#include <chrono>
#include <cstdint>

// Before the runtime's start: follows thread attachments from then on.
void FollowRuntimeThreads();

// Waits up to `grace` until no thread is attached that a shutdown on the
// calling thread would wait for: any but the calling thread and the runtime's
// finalizer (the thread pool's threads count, to be safe). True when none is
// left.
bool NoOtherRuntimeThreads(std::chrono::milliseconds grace);

// Whether the calling thread is attached to the runtime, as the runtime's
// profiler events said on this thread: it reports every attachment and every
// detachment on the thread concerned. Read on every call, where asking the
// runtime (mono_domain_get) costs a call into its dynamic TLS.
extern __thread bool t_attachedToRuntime __attribute__((tls_model("initial-exec")));
inline bool ThisThreadAttached() { return t_attachedToRuntime; }

// Set by the library around its own attachment of a thread for a call
// (thread_attach.h), so that the attachment's event knows it for one.
extern __thread bool t_attachingForCall __attribute__((tls_model("initial-exec")));

// Whether the thread `tid` is attached to the runtime as one of the host's
// own: a thread that the runtime did not create and that the library did not
// attach for a call (the thread that started the runtime, one that attached
// itself, one that a callback from native code attached).
bool IsHostsOwnAttachedThread(uintptr_t tid);

// True when the calling thread is one the runtime created itself (a core's
// own managed thread, the thread pool's, the finalizer).
bool OnRuntimeCreatedThread();
