// The threads attached to the runtime (runtime_threads.h), followed through
// the runtime's profiler events: what each is (the host's own, attached for a
// call of the library's, or the runtime's), and the wait of a shutdown for
// those that would hold it.
//
// Threads: each event runs on the thread concerned. The list's lock is held
// only around the list and the runtime's reading of a thread's record, never
// across an attachment or a call into managed code.
#include "runtime_threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <vector>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/class.h>
#include <mono/metadata/image.h>
#include <mono/metadata/profiler.h>
#include <mono/metadata/threads.h>

#include "lifelong.h"
#include "reclaim.h"

__thread bool t_attachedToRuntime __attribute__((tls_model("initial-exec"))) = false;
__thread bool t_attachingForCall __attribute__((tls_model("initial-exec"))) = false;

// The runtime's own record of the calling thread, the managed
// System.Threading.InternalThread; exported by the runtime, in no public
// header. The runtime pins it while the thread is attached.
struct _MonoInternalThread;
extern "C" _MonoInternalThread *mono_thread_internal_current(void);
// The runtime's own test for its finalizer thread; on Linux the library wraps
// it (runtime_exit.cpp), and this is the unwrapped one.
#if defined(__linux__)
extern "C" int __real_mono_gc_is_finalizer_internal_thread(_MonoInternalThread *thread);
#define TALVORT_IS_FINALIZER __real_mono_gc_is_finalizer_internal_thread
#else
extern "C" int mono_gc_is_finalizer_internal_thread(_MonoInternalThread *thread);
#define TALVORT_IS_FINALIZER mono_gc_is_finalizer_internal_thread
#endif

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
    // The runtime's record of it; null once the thread is being detached
    // (the runtime no longer counts it, and no longer pins the record).
    _MonoInternalThread *internal;
};

std::mutex g_mutex;
Lifelong<std::condition_variable> g_detachedSignal;
std::condition_variable &g_detached = *g_detachedSignal;
Lifelong<std::vector<AttachedThread>> g_attachedList;  // reserved at the start; rarely many
std::vector<AttachedThread> &g_attached = *g_attachedList;
// Set when an attachment could not be noted: another thread may then be
// attached unseen, and no shutdown is safe.
bool g_lost = false;

// Where InternalThread keeps the thread's state (ThreadState), whether it is
// the thread pool's, the runtime's flags for it and its id (its pthread_t);
// -1 while unknown.
struct ThreadLayout {
    int state = -1;
    int threadpool = -1;
    int flags = -1;
    int threadId = -1;
};
ThreadLayout g_layout;  // under g_mutex

constexpr int32_t kThreadStateBackground = 0x4;  // ThreadState.Background
constexpr intptr_t kThreadFlagDontManage = 0x1;  // "don't wait for or abort this thread"

AttachedThread *Find(uintptr_t tid) {
    for (AttachedThread &a : g_attached) {
        if (a.tid == tid) return &a;
    }
    return nullptr;
}

void OnStarted(MonoProfiler *, uintptr_t tid) {
    AttachedThread attached{tid, false, false, nullptr};
    // The runtime raises the event on the thread that it attached, which is
    // attached by now; mono_thread_is_foreign is the runtime's own record of
    // whether it created the thread.
    if (tid == ThisThreadId()) {
        t_attachedToRuntime = true;
        attached.forCall = t_attachingForCall;
        attached.foreign = mono_thread_is_foreign(mono_thread_current());
        attached.internal = mono_thread_internal_current();
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    try {
        g_attached.push_back(attached);
    } catch (...) {
        g_lost = true;
    }
}

// Raised as the detachment begins, once the runtime has taken the thread out
// of the threads that its shutdown waits for, and before it unpins the
// thread's record.
void OnStopped(MonoProfiler *, uintptr_t tid) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (AttachedThread *a = Find(tid)) a->internal = nullptr;
    }
    g_detached.notify_all();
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

template <class T>
T FieldOf(const _MonoInternalThread *thread, int offset) {
    T value;
    memcpy(&value, reinterpret_cast<const char *>(thread) + offset, sizeof value);
    return value;
}

// Under g_mutex.
bool HoldsTheShutdown(const AttachedThread &a, uintptr_t self) {
    // A thread being detached no longer counts for the runtime either.
    if (a.tid == self || a.forCall || a.internal == nullptr) return false;
    if (a.foreign) return true;
    if (TALVORT_IS_FINALIZER(a.internal)) return false;
    if (g_layout.state < 0 || g_layout.threadpool < 0 || g_layout.flags < 0) return true;
    if (FieldOf<intptr_t>(a.internal, g_layout.flags) & kThreadFlagDontManage) return false;
    if (FieldOf<uint8_t>(a.internal, g_layout.threadpool) != 0) return false;
    return (FieldOf<int32_t>(a.internal, g_layout.state) & kThreadStateBackground) == 0;
}

bool HoldersLocked(uintptr_t self) {
    if (g_lost) return true;
    for (const AttachedThread &a : g_attached) {
        if (HoldsTheShutdown(a, self)) return true;
    }
    return false;
}

int OffsetOf(MonoClass *klass, const char *name) {
    MonoClassField *field = klass ? mono_class_get_field_from_name(klass, name) : nullptr;
    return field ? static_cast<int>(mono_field_get_offset(field)) : -1;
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
    mono_profiler_set_thread_stopped_callback(handle, OnStopped);
    mono_profiler_set_thread_exited_callback(handle, OnExited);
}

void LearnRuntimeThreadLayout() {
    MonoImage *corlib = mono_get_corlib();
    MonoClass *klass =
        corlib ? mono_class_from_name(corlib, "System.Threading", "InternalThread") : nullptr;
    ThreadLayout layout;
    layout.state = OffsetOf(klass, "state");
    layout.threadpool = OffsetOf(klass, "threadpool_thread");
    layout.flags = OffsetOf(klass, "flags");
    layout.threadId = OffsetOf(klass, "thread_id");
    std::lock_guard<std::mutex> lock(g_mutex);
    g_layout = layout;
}

bool NoThreadHoldsTheShutdown(std::chrono::milliseconds grace) {
    uintptr_t self = ThisThreadId();
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_detached.wait_for(lock, grace, [&] { return !HoldersLocked(self); });
}

bool HostsOwnThreadOutsideEveryCall(const _MonoInternalThread *thread) {
    uintptr_t tid = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (thread == nullptr || g_layout.threadId < 0) return false;
        tid = static_cast<uintptr_t>(FieldOf<int64_t>(thread, g_layout.threadId));
        const AttachedThread *a = Find(tid);
        if (a == nullptr || !a->foreign || a->forCall) return false;
    }
    return !reclaim::ThreadInside(tid);
}

bool OnRuntimeCreatedThread() {
    // mono_thread_current asserts on a thread that is not attached; such a
    // thread is the host's.
    if (mono_domain_get() == nullptr) return false;
    return !mono_thread_is_foreign(mono_thread_current());
}
