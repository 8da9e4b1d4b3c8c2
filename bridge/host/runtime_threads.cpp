#include "runtime_threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <vector>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/profiler.h>
#include <mono/metadata/threads.h>

#include "lifelong.h"

__thread bool t_attachedToRuntime __attribute__((tls_model("initial-exec"))) = false;
__thread bool t_attachingForCall __attribute__((tls_model("initial-exec"))) = false;

namespace {

// The runtime reports a thread by its pthread_t, as an integer.
uintptr_t ThisThreadId() { return static_cast<uintptr_t>(pthread_self()); }

// An attached thread as the runtime told of it on the thread itself.
struct AttachedThread {
    uintptr_t tid;
    // The runtime did not create it: a host thread (the one that started the
    // runtime, one that attached itself, one that the library attached).
    bool foreign;
    // Attached by the library for a call, and detached when the call ends.
    bool forCall;
};

std::mutex g_mutex;
Lifelong<std::condition_variable> g_detachedSignal;
std::condition_variable &g_detached = *g_detachedSignal;
Lifelong<std::vector<AttachedThread>> g_attachedList;  // reserved at the start; rarely many
std::vector<AttachedThread> &g_attached = *g_attachedList;
uintptr_t g_finalizer = 0;
// Set when an attachment could not be noted: another thread may then be
// attached unseen, and no shutdown is safe.
bool g_lost = false;

void OnStarted(MonoProfiler *, uintptr_t tid) {
    AttachedThread attached{tid, false, false};
    // The runtime raises the event on the thread that it attached, which is
    // attached by now; mono_thread_is_foreign is the runtime's own record of
    // whether it created the thread.
    if (tid == ThisThreadId()) {
        t_attachedToRuntime = true;
        attached.forCall = t_attachingForCall;
        attached.foreign = mono_thread_is_foreign(mono_thread_current());
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    try {
        g_attached.push_back(attached);
    } catch (...) {
        g_lost = true;
    }
}

void OnExited(MonoProfiler *, uintptr_t tid) {
    if (tid == ThisThreadId()) t_attachedToRuntime = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = std::find_if(g_attached.begin(), g_attached.end(),
                               [&](const AttachedThread &a) { return a.tid == tid; });
        if (it != g_attached.end()) g_attached.erase(it);
    }
    g_detached.notify_all();
}

void OnNamed(MonoProfiler *, uintptr_t tid, const char *name) {
    // The runtime names its finalizer thread as it begins; the shutdown
    // never waits for it.
    if (name != nullptr && strcmp(name, "Finalizer") == 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_finalizer = tid;
    }
}

bool OthersLocked(uintptr_t self) {
    if (g_lost) return true;
    for (const AttachedThread &a : g_attached) {
        if (a.tid != self && a.tid != g_finalizer) return true;
    }
    return false;
}

}  // namespace

void FollowRuntimeThreads() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        try {
            g_attached.reserve(64);
        } catch (...) {
            g_lost = true;
        }
    }
    MonoProfilerHandle handle = mono_profiler_create(nullptr);
    mono_profiler_set_thread_started_callback(handle, OnStarted);
    mono_profiler_set_thread_exited_callback(handle, OnExited);
    mono_profiler_set_thread_name_callback(handle, OnNamed);
}

bool NoOtherRuntimeThreads(std::chrono::milliseconds grace) {
    uintptr_t self = ThisThreadId();
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_detached.wait_for(lock, grace, [&] { return !OthersLocked(self); });
}

bool IsHostsOwnAttachedThread(uintptr_t tid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const AttachedThread &a : g_attached) {
        if (a.tid == tid) return a.foreign && !a.forCall;
    }
    return false;
}

bool OnRuntimeCreatedThread() {
    // mono_thread_current asserts on a thread that is not attached; such a
    // thread is the host's.
    if (mono_domain_get() == nullptr) return false;
    return !mono_thread_is_foreign(mono_thread_current());
}
