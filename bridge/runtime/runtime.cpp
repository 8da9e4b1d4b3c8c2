// The runtime's life: the start and stop steps that the environment count
// runs (Runtime::init, Runtime::fini), the runtime's own start (mono_init),
// and the shutdown that an unloading stop decides (mono_cleanup,
// finish_cleanup), which waits for the calls in flight and for the threads
// that would hold it, and declines rather than refuse a call it goes on to
// serve.
//
// Threads: the start and stop steps run under the environment lock
// (env_counting.cpp); the shutdown runs after it, outside every call of its
// thread. Lock order: the environment lock, then the stop's lock
// (g_stopMutex), then the table's (driver_table.cpp). The stop's lock is held
// only around its flags and the table's state changes, never across the
// runtime's start or shutdown or a wait for other threads.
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

#include "call_scope.h"
#include "driver_table.h"
#include "fork_guard.h"
#include "log.h"
#include "payload.h"
#include "reclaim.h"
#include "runtime_threads.h"
#include "signals.h"

// The runtime's own parser of MONO_DEBUG's options; it is exported but in no
// public header. The options reach the runtime through it, not through the
// host's environment.
extern "C" int mini_parse_debug_option(const char *option);

RuntimeStartHooks g_runtimeStartHooks = {nullptr, nullptr, nullptr};

namespace {

constexpr const char *kRootDomainName = "Talvo Runtime";
constexpr const char *kRuntimeVersion = "v4.0.30319";

// The runtime cannot be started twice in one process: a second
// mono_jit_init_version after mono_jit_cleanup crashes. Set once a start
// failed, a shutdown became certain, or the runtime's exit began; every later
// start is refused.
std::atomic<bool> g_startRefused{false};

// A shutdown decided by a stop step: still to be run (finish_cleanup), run, or
// under way. Cleared again when it turns out that it cannot be made.
std::atomic<bool> g_shutdownDecided{false};
std::atomic<bool> g_cleanupPending{false};

// The stop's lock: orders the shutdown's decision against the start and stop
// steps (taken inside the environment lock) and the runtime's exit. Under it:
// whether an environment exists (a start step ran since the last stop step),
// and the moments at which the shutdown becomes certain and the exit begins.
std::mutex g_stopMutex;
bool g_environmentLive = false;
// Set once the shutdown is certain, or the runtime's own exit has begun; never
// cleared.
std::atomic<bool> g_shutdownFinal{false};
std::atomic<bool> g_goingAway{false};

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
    {
        // A stop whose shutdown is still being decided declines it.
        std::lock_guard<std::mutex> lock(g_stopMutex);
        g_environmentLive = true;
    }
    DestroyDriverTable();
    mono_init();
}

void fini() {
    LogMessage("Runtime.fini()");
    {
        std::lock_guard<std::mutex> lock(g_stopMutex);
        g_environmentLive = false;
    }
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
    // The crash reporter, which still runs for a crash of managed code that is
    // no exception, never runs a debugger against the host.
    mini_parse_debug_option("no-gdb-backtrace");
    StartingThreadSignals signals = BeforeRuntimeStart();
    MonoDomain *root = mono_jit_init_version(kRootDomainName, kRuntimeVersion);
    AfterRuntimeStart(signals);
    if (root == nullptr) {
        LogMessage("Runtime.mono.init.Error");
        g_startRefused = true;
        return;
    }
    LearnRuntimeThreadLayout();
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
    // Nothing is refused yet: until the shutdown is certain (Shutdown), calls
    // and new environments go on as before.
    g_shutdownDecided = true;
    g_cleanupPending = true;
}

namespace {

// How long a stop gives the threads that would hold the shutdown to let go
// (a thread that is about to end) before it keeps the runtime.
constexpr std::chrono::milliseconds kShutdownGrace{100};
// How long the calls that began while the stop waited may take to finish,
// once the shutdown is being decided and new calls wait for the decision.
constexpr std::chrono::milliseconds kDecisionBound{100};

// The shutdown is not made: the runtime keeps running, and calls that waited
// for the decision go on.
void Decline() {
    LogMessage("Runtime.mono.cleanup.Ignored");
    std::lock_guard<std::mutex> lock(g_stopMutex);
    if (g_goingAway) return;
    ReopenDriverTable();
    g_shutdownDecided = false;
}

// Runs outside the environment lock, on the thread of the stop that decided
// it, and outside every call of that thread. Nothing is refused until the
// shutdown is certain; from then on every call and every start is.
void Shutdown() {
    // The runtime's own exit, begun meanwhile, shuts it down.
    if (g_goingAway) return;
    // The calls inside the cores now finish first; other calls go on meanwhile.
    reclaim::WaitForOthers();
    // The runtime's shutdown would wait for ever for a thread that stays
    // attached (runtime_threads.h); threads that are about to end are given a
    // moment.
    if (!NoThreadHoldsTheShutdown(kShutdownGrace)) return Decline();
    // The decision: new calls now wait outside the table, and the calls that
    // began since the wait above finish, within a bound. A thread that
    // attached itself or started a call meanwhile, or an environment
    // allocated meanwhile, keeps the runtime.
    bool deciding = false, certain = false;
    {
        std::lock_guard<std::mutex> lock(g_stopMutex);
        if (g_goingAway) return;
        deciding = !g_environmentLive;
        if (deciding) HoldNewCallsForDecision();
    }
    if (deciding && reclaim::WaitForOthersFor(kDecisionBound) &&
        NoThreadHoldsTheShutdown(std::chrono::milliseconds(0))) {
        std::lock_guard<std::mutex> lock(g_stopMutex);
        if (g_goingAway) return;
        certain = !g_environmentLive;
        if (certain) {
            g_shutdownFinal = true;
            g_startRefused = true;
            CloseDriverTable();
        }
    }
    if (!certain) return Decline();
    // mono_jit_cleanup aborts on a thread that is not attached; this thread
    // stays attached, as the runtime is gone afterwards.
    MonoDomain *root = mono_get_root_domain();
    if (mono_domain_get() == nullptr) mono_thread_attach(root);
    mono_jit_cleanup(root);
    AfterRuntimeShutdown();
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
    std::lock_guard<std::mutex> lock(g_stopMutex);
    g_goingAway = true;
    g_shutdownFinal = true;
    g_startRefused = true;
    // A later stop step finds a shutdown on its way and leaves it alone.
    g_shutdownDecided = true;
    CloseDriverTableForExit();
}

bool RuntimeGoingAway() { return g_shutdownFinal.load(std::memory_order_acquire); }

extern "C" int RT_Version(void) { return TALVORT_RUNTIME_VERSION; }
