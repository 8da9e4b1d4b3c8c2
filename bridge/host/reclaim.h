// Reclamation of objects that threads reach without a lock.
//
// A reader brackets its use with Enter and Leave. A writer first makes an
// object unreachable for new readers, then retires it; the object is deleted
// once no thread that may have reached it is still inside. Each thread has a
// record with the generation at which it entered (0 outside); retiring closes
// the current generation, and an object retired at generation G may be deleted
// once every other thread is outside or entered after G.
//
// Readers pay a plain store on entry and exit. The ordering that this store
// would need against the writer's later scan of the records (a store followed
// by a load, which processors may reorder) is supplied by the rare side: the
// writer runs membarrier(2), which makes every running thread of the process
// pass a full barrier. Where the kernel refuses it, readers fall back to a
// full fence of their own.
//
// Nothing here depends on the runtime: deleting is the deleter's business.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace reclaim {

// Marks the calling thread as inside; nothing that it reaches until the
// matching Leave is deleted under it. Nests: only the outermost pair counts.
// The first Enter of a thread may throw std::bad_alloc (its record).
inline void Enter();
// Returns true when this Leave was the outermost one.
inline bool Leave();

// Whether the calling thread is inside now.
bool Inside();

// Closes the current generation and returns it: whatever was made unreachable
// before the call may be held only by threads that entered at or before it.
uint64_t Advance();

using Deleter = void (*)(void *object);

// Takes an object that new readers can no longer reach, and deletes it with
// `deleter` once no thread that may have reached it is inside, the calling
// thread included. May throw std::bad_alloc; the object is then kept.
void Retire(void *object, Deleter deleter);

// Deletes every retired object that no thread can still hold, except those
// that the calling thread itself, if inside, may hold.
void Collect();

// Waits until every other thread that is inside now has left, and every
// object retired until now is deleted except those the calling thread itself
// may still hold. Threads that enter after the call are not waited for.
void WaitForOthers();

// True when readers rely on membarrier(2); false when each pays a full fence.
bool UsesMembarrier();

// Tests: the full fence on both sides, chosen before any thread enters.
void UseFenceForTesting();
// Tests: how many retired objects wait to be deleted.
size_t RetiredForTesting();

// Enter and Leave run on every call, so they are made here, inline.
namespace detail {

// One per thread that ever entered, reused after the thread ends. Each on a
// cache line of its own: the stores of many threads on every call would
// otherwise contend for shared lines.
struct alignas(64) Record {
    std::atomic<uint64_t> entered{0};  // the generation at the outermost Enter; 0 outside
    std::atomic<bool> inUse{true};
    int depth = 0;                     // the owning thread's alone
    Record *next = nullptr;
};

// The thread's record: a plain pointer in static TLS (__thread, initial-exec:
// no initialiser, no destructor), so that reaching it costs one load, no call.
extern __thread Record *t_record __attribute__((tls_model("initial-exec")));

extern std::atomic<uint64_t> g_generation;
// A thread that leaves looks further only when it entered at or before this
// generation: only then can a retired object or a waiter wait for it.
extern std::atomic<uint64_t> g_attentionUpTo;
// True once readers may rely on membarrier(2) on the writer's side.
extern std::atomic<bool> g_lightReaders;

Record *FirstEnter();
void SlowLeave();

// After each store to the record: a compiler barrier when the writer supplies
// the processor barrier through membarrier, else a full fence.
inline void ReaderFence() {
    if (g_lightReaders.load(std::memory_order_relaxed)) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

}  // namespace detail

inline void Enter() {
    detail::Record *self = detail::t_record;
    if (self == nullptr) self = detail::FirstEnter();
    if (self->depth++ != 0) return;
    self->entered.store(detail::g_generation.load(std::memory_order_acquire), std::memory_order_release);
    detail::ReaderFence();
}

inline bool Leave() {
    detail::Record *self = detail::t_record;
    if (--self->depth != 0) return false;
    uint64_t entered = self->entered.load(std::memory_order_relaxed);
    self->entered.store(0, std::memory_order_release);
    detail::ReaderFence();
    if (entered <= detail::g_attentionUpTo.load(std::memory_order_relaxed)) detail::SlowLeave();
    return true;
}

// Inside for one scope.
class Scope {
public:
    Scope() { Enter(); }
    ~Scope() { Leave(); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

}  // namespace reclaim
