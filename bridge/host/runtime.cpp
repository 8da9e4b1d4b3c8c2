#include "runtime.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/threads.h>
#include <mono/utils/mono-error.h>

#include "driver_table.h"
#include "fork_guard.h"
#include "log.h"
#include "payload.h"
#include "reclaim.h"
#include "runtime_threads.h"
#include "signals.h"

RuntimeStartHooks g_runtimeStartHooks = {nullptr, nullptr, nullptr};

namespace {

constexpr const char *kRootDomainName = "Talvo Runtime";
constexpr const char *kRuntimeVersion = "v4.0.30319";

// The runtime cannot be started twice in one process: a second
// mono_jit_init_version after mono_jit_cleanup crashes. Set once a start
// failed, or a shutdown was decided; every later start is refused.
std::atomic<bool> g_startRefused{false};

// A shutdown decided by a stop step: still to be run (finish_cleanup), run, or
// under way. Cleared again when it turns out that it cannot be made.
std::atomic<bool> g_shutdownDecided{false};
std::atomic<bool> g_cleanupPending{false};

// Set once the runtime's own exit has begun; never cleared. Set, and read
// before a declined shutdown undoes its refusals, under g_goingAwayMutex.
std::atomic<bool> g_goingAway{false};
std::mutex g_goingAwayMutex;

// Crash chaining: whether the runtime's handlers, after a crash report, pass
// the signal on instead of aborting. It was off on Linux because the reporter,
// given a native fault on a host thread it did not know, faulted itself. The
// runtime's handlers now see only faults of its own threads' managed code
// (signals.cpp), so it is on as elsewhere; a crash there that is no exception
// (a wild write) is still reported and ends in the runtime's abort.
constexpr int kCrashChaining = 1;

}  // namespace

int IsRuntimeUnloadEnabled() {
    const char *value = getenv("TALVO_UNLOAD_RUNTIME");
    return value != nullptr && strcmp(value, "1") == 0 ? 1 : 0;
}

namespace Runtime {

void init() {
    LogMessage("Runtime.init()");
    DestroyDriverTable();
    mono_init();
}

void fini() {
    LogMessage("Runtime.fini()");
    DestroyDriverTable();
    mono_cleanup();
}

void mono_init() {
    if (g_startRefused.load()) {
        LogMessage("Runtime.mono.init");
        LogMessage("Runtime.mono.init.Error");
        return;
    }
    if (mono_get_root_domain() != nullptr) return;
    LogMessage("Runtime.mono.init");
    mono_config_parse(nullptr);
    // Without its core library the runtime's start would end the host process.
    bool registered = g_runtimeStartHooks.registerPayload ? g_runtimeStartHooks.registerPayload()
                                                          : RegisterEmbeddedPayload();
    if (!registered) {
        LogMessage("Runtime.mono.init.Error");
        g_startRefused = true;
        return;
    }
    if (g_runtimeStartHooks.afterPayload) g_runtimeStartHooks.afterPayload();
    // A copy that the C library owns: putenv would leave our own buffer in
    // the host's environment, and some hosts (Perl) free every string of it
    // at exit.
    setenv("MONO_THREADS_SUSPEND", "preemptive", 1);
    mono_set_signal_chaining(1);
    mono_set_crash_chaining(kCrashChaining);
    // No ahead-of-time code: its loader would read libtool files "<image>.so.la"
    // naming libraries to open, and in a host that is itself a Mono program it
    // would take up that runtime's own loaded images.
    mono_jit_set_aot_mode(MONO_AOT_MODE_NONE);
    FollowRuntimeThreads();
    if (StartRuntimeAsGuest(kRootDomainName, kRuntimeVersion) == nullptr) {
        LogMessage("Runtime.mono.init.Error");
        g_startRefused = true;
        return;
    }
    WatchForFork();
    if (g_runtimeStartHooks.afterStart) g_runtimeStartHooks.afterStart();
}

void mono_cleanup() {
    if (mono_get_root_domain() == nullptr) {
        LogMessage("Runtime.mono.cleanup.error");
        return;
    }
    LogMessage("Runtime.mono.cleanup");
    // A shutdown already decided is on its way.
    if (g_shutdownDecided) return;
    if (!IsRuntimeUnloadEnabled()) {
        LogMessage("Runtime.mono.cleanup.Ignored");
        return;
    }
    // On a thread that the runtime created the shutdown would pull the
    // runtime from under the thread's own managed frames, and it would wait
    // for the thread that created this one.
    if (OnRuntimeCreatedThread()) {
        LogMessage("Runtime.mono.cleanup.Ignored");
        return;
    }
    // From here on no start is possible: the runtime is on its way out.
    g_startRefused = true;
    g_shutdownDecided = true;
    g_cleanupPending = true;
}

namespace {

// How long a shutdown waits for other threads to detach from the runtime
// before it gives up and keeps the runtime.
constexpr std::chrono::milliseconds kShutdownGrace{100};

// Runs outside the environment lock, on the thread of the stop that decided
// it, and outside every call of that thread.
void Shutdown() {
    // The runtime's own exit, begun meanwhile, shuts it down.
    if (g_goingAway) return;
    // Calls still inside the managed cores finish before the runtime goes;
    // later ones are refused.
    CloseDriverTable();
    // The runtime's shutdown waits for every other attached thread; one that
    // stays attached would hold it, and this thread, for ever. Threads that
    // are about to end (callers whose calls were refused) are given a moment.
    if (!NoOtherRuntimeThreads(kShutdownGrace)) {
        LogMessage("Runtime.mono.cleanup.Ignored");
        std::lock_guard<std::mutex> lock(g_goingAwayMutex);
        if (g_goingAway) return;
        ReopenDriverTable();
        g_shutdownDecided = false;
        g_startRefused = false;
        return;
    }
    if (g_goingAway) return;
    // mono_jit_cleanup aborts on a thread that is not attached; this thread
    // stays attached, as the runtime is gone afterwards.
    MonoDomain *root = mono_get_root_domain();
    if (mono_domain_get() == nullptr) mono_thread_attach(root);
    StopRuntimeAsGuest(root);
}

}  // namespace

void finish_cleanup() {
    if (!g_cleanupPending.exchange(false)) return;
    // A stop made inside a call (a core that frees the last environment
    // through the driver manager): the shutdown waits until this thread's
    // outermost call has left the core.
    if (reclaim::Inside()) {
        RunWhenOutermostCallLeaves(Shutdown);
        return;
    }
    Shutdown();
}

__attribute__((constructor)) void g_init() { LogMessage("Runtime.g_init()"); }
__attribute__((destructor)) void g_fini() { LogMessage("Runtime.g_fini()"); }

}  // namespace Runtime

void PrepareForRuntimeExit() {
    std::lock_guard<std::mutex> lock(g_goingAwayMutex);
    g_goingAway = true;
    g_startRefused = true;
    // A later stop step finds a shutdown on its way and leaves it alone.
    g_shutdownDecided = true;
    CloseDriverTableForExit();
}

bool RuntimeGoingAway() { return g_goingAway.load(std::memory_order_acquire); }

extern "C" int RT_Version(void) { return 6; }
