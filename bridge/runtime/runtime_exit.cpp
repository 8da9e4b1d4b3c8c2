// A core's Environment.Exit, on any thread of the host's process.
//
// The runtime's exit (ves_icall_System_Environment_Exit) starts its shutdown,
// suspends every other thread that is attached to it
// (mono_thread_suspend_all_other_threads), tears itself down and calls exit.
// The suspension spins until each such thread but the caller, the finalizer
// and those marked "don't manage" is suspended, and a thread suspends only at
// managed code. In a program of the runtime's own every attached thread runs
// managed code; in a host, the thread that started the runtime stays
// attached, and so do threads that attached themselves, while they sit in the
// host's own code (pthread_join, a wait, the host's work) and never reach
// managed code: the exit would spin for ever.
//
// So the library is linked with --wrap for two calls between the runtime's
// objects. When the suspension begins (icall.c calls threads.c), the library
// closes itself: every later call and start is refused, and a thread that is
// outside every call now can run no managed code through the library again.
// The suspension's test for the finalizer (threads.c calls gc.c) then also
// passes over the host's own attached threads while they are outside every
// call; a host thread inside a call, in managed code, is suspended as in the
// runtime's own programs, and one that leaves its call meanwhile is passed
// over from then on. The runtime's threads are left to the runtime.
#if defined(__linux__)
#include <atomic>

#include "runtime.h"
#include "runtime_threads.h"

struct _MonoInternalThread;

extern "C" {
void __real_mono_thread_suspend_all_other_threads(void);
int __real_mono_gc_is_finalizer_internal_thread(_MonoInternalThread *thread);
void __wrap_mono_thread_suspend_all_other_threads(void);
int __wrap_mono_gc_is_finalizer_internal_thread(_MonoInternalThread *thread);
}

namespace {

std::atomic<bool> g_exiting{false};

}  // namespace

extern "C" void __wrap_mono_thread_suspend_all_other_threads(void) {
    PrepareForRuntimeExit();
    g_exiting.store(true, std::memory_order_release);
    __real_mono_thread_suspend_all_other_threads();
}

extern "C" int __wrap_mono_gc_is_finalizer_internal_thread(_MonoInternalThread *thread) {
    if (__real_mono_gc_is_finalizer_internal_thread(thread)) return 1;
    if (!g_exiting.load(std::memory_order_acquire)) return 0;
    // Asked again at every round of the suspension: a thread that leaves its
    // call is passed over from the next round on.
    return HostsOwnThreadOutsideEveryCall(thread) ? 1 : 0;
}
#endif
