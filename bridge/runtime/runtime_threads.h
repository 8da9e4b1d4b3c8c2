// The threads attached to the runtime, as far as its shutdown is concerned.
//
// mono_jit_cleanup (mono_thread_manage_internal) first waits until every
// attached thread that is not in the background, the finalizer or marked
// "don't manage" has ended or detached, the thread that started the runtime
// included (it stays attached); then it aborts every other such thread, the
// background ones and the thread pool's included, and waits until they have
// ended. Its own threads end there, but a host thread never does: one that
// stays attached makes the shutdown wait for ever, and so does a core's
// foreground thread that does not end. So the library follows attachments
// through the runtime's profiler events, with what the runtime itself knows
// of each thread (whether it created it, whether it is its finalizer, a pool
// thread, in the background, not to be managed), and shuts the runtime down
// only when no thread holds it. For the runtime's own exit it also tells the
// host's own attached threads from those that the runtime created or the
// library attached for a call (runtime_exit.cpp).
#pragma once

#include <chrono>
#include <cstdint>

// Before the runtime's start: follows thread attachments from then on.
void FollowRuntimeThreads();

// After the runtime's start: learns where the runtime keeps what it knows of
// a thread (the managed class System.Threading.InternalThread), through its
// public metadata interface. Until then, or when it cannot be learnt, every
// thread of the runtime's own counts as one that holds a shutdown.
void LearnRuntimeThreadLayout();

// Waits up to `grace` until no thread is attached that would hold a shutdown
// made on the calling thread, and says whether none is left. What holds it: a
// host thread attached but not for a call of the library's (the thread that
// started the runtime, while it lives, when the shutdown is made on another
// thread; a thread that attached itself), and a thread of the runtime's own
// that its shutdown waits for (a core's foreground thread). Threads attached
// for a call are the calls in flight, which the stop waits for itself; the
// finalizer, the thread pool's threads, timers and other background threads
// are stopped by the shutdown itself.
bool NoThreadHoldsTheShutdown(std::chrono::milliseconds grace);

// Whether the calling thread is attached to the runtime, as the runtime's
// profiler events said on this thread: it reports every attachment and every
// detachment on the thread concerned. Read on every call, where asking the
// runtime (mono_domain_get) costs a call into its dynamic TLS.
extern __thread bool t_attachedToRuntime __attribute__((tls_model("initial-exec")));
inline bool ThisThreadAttached() { return t_attachedToRuntime; }

// Set by the library around its own attachment of a thread for a call
// (thread_attach.h), so that the attachment's event knows it for one.
extern __thread bool t_attachingForCall __attribute__((tls_model("initial-exec")));

// Whether the runtime's record `thread` is of a thread attached to the
// runtime as one of the host's own, a thread that the runtime did not create
// and that the library did not attach for a call (the thread that started the
// runtime, one that attached itself, one that a callback from native code
// attached), while it is outside every call of the library's.
struct _MonoInternalThread;
bool HostsOwnThreadOutsideEveryCall(const _MonoInternalThread *thread);

// True when the calling thread is one the runtime created itself (a core's
// own managed thread, the thread pool's, the finalizer).
bool OnRuntimeCreatedThread();
