// The action left for the end of a thread's outermost call (call_scope.h).
//
// One action at a time, left by the thread that will run it: the stop step
// made inside a call, which leaves the shutdown to its thread's outermost
// leave. Only a leave that went the slow way looks for it; leaving it sends
// the leaves of every thread inside that way (reclaim::AttendToThoseInside).
#include "call_scope.h"

#include <atomic>
#include <pthread.h>

namespace {

// The action left for the end of a thread's outermost call, and that thread.
std::atomic<void (*)()> g_outermostLeaveAction{nullptr};
std::atomic<pthread_t> g_outermostLeaveThread{};

}  // namespace

void RunWhenOutermostCallLeaves(void (*action)()) {
    g_outermostLeaveThread.store(pthread_self(), std::memory_order_relaxed);
    g_outermostLeaveAction.store(action, std::memory_order_release);
    reclaim::AttendToThoseInside();
}

void RunOutermostLeaveAction() {
    if (g_outermostLeaveAction.load(std::memory_order_acquire) == nullptr) return;
    if (!pthread_equal(g_outermostLeaveThread.load(std::memory_order_relaxed), pthread_self()))
        return;
    void (*action)() = g_outermostLeaveAction.exchange(nullptr, std::memory_order_acq_rel);
    if (action != nullptr) action();
}
