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
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace reclaim {

namespace detail {
struct Record;
}

// What an Enter hands to its Leave: the thread's record, and the generation at
// which this Enter made the thread inside, or 0 for a nested Enter.
struct Entry {
    detail::Record *record;
    uint64_t entered;
};

// Marks the calling thread as inside; nothing that it reaches until the
// matching Leave is deleted under it. Nests: only the outermost pair counts.
// The first Enter of a thread may throw std::bad_alloc (its record).
inline Entry Enter();
// Returns true when this Leave was the outermost one and went the slow way:
// a retired object or a waiter may have waited for this thread, or
// AttendToThoseInside asked for it. Its caller may then look further.
inline bool Leave(Entry entry);

// Sends the outermost Leave of every thread that is inside now, the calling
// thread included, the slow way, so that it returns true.
void AttendToThoseInside();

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

// WaitForOthers for at most `bound`: true when everything it waits for came
// within it, false when the bound came first.
bool WaitForOthersFor(std::chrono::milliseconds bound);

// For a thread inside at its outermost Enter that must wait for something
// outside the table: StepOut marks it outside, as its Leave would, so that
// nothing waits for it meanwhile, and StepIn marks it inside again at the
// current generation. The outermost Enter's Entry still serves its Leave:
// the older generation that it holds only makes the Leave look further.
void StepOut();
void StepIn();

// The writer's side of the ordering with every reader, on its own: once it has
// returned, a thread that entered before it shows as inside, and a thread
// that enters after it reads, after its Enter, whatever the calling thread
// stored before the call.
void SynchronizeWithReaders();

// Whether the thread `thread` (its pthread_self) is inside now, as far as a
// SynchronizeWithReaders made since the store that it reads after entering
// lets anyone know: false for a thread that never entered.
bool ThreadInside(uintptr_t thread);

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
    // The generation at the outermost Enter; 0 outside. Only the owning thread
    // writes it, and it tells that thread whether an Enter is nested.
    std::atomic<uint64_t> entered{0};
    std::atomic<bool> inUse{true};
    std::atomic<uintptr_t> owner{0};  // the thread's pthread_self while in use
    Record *next = nullptr;
};

// The thread's record: a plain pointer in static TLS (__thread, initial-exec:
// no initialiser, no destructor), so that reaching it costs one load, no call.
extern __thread Record *t_record __attribute__((tls_model("initial-exec")));

// The lowest bit of every generation: set when readers pay a full fence of
// their own, clear when the writer's membarrier supplies it. It is fixed
// before the first generation is used, so generations advance by 2 and a
// reader learns how to fence from the generation it entered at.
constexpr uint64_t kReadersFence = 1;

// What every Enter and Leave reads, on one cache line, written only by the
// rare side.
struct alignas(64) ReaderShared {
    std::atomic<uint64_t> generation{2 | kReadersFence};
    // A thread that leaves looks further only when it entered at or before
    // this generation: only then can a retired object or a waiter wait for it.
    std::atomic<uint64_t> attentionUpTo{0};
};
extern ReaderShared g_shared __attribute__((visibility("hidden")));

Record *FirstEnter();
void SlowLeave();

// After each store to the record: a compiler barrier when the writer supplies
// the processor barrier through membarrier, else a full fence.
__attribute__((always_inline)) inline void ReaderFence(uint64_t generation) {
    if (__builtin_expect((generation & kReadersFence) == 0, 1)) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

}  // namespace detail

__attribute__((always_inline)) inline Entry Enter() {
    detail::Record *self = detail::t_record;
    if (__builtin_expect(self == nullptr, 0)) self = detail::FirstEnter();
    if (__builtin_expect(self->entered.load(std::memory_order_relaxed) != 0, 0)) return {self, 0};
    uint64_t generation = detail::g_shared.generation.load(std::memory_order_acquire);
    // 0 would read as outside: generations start at 2 and only grow.
    assert(generation >= 2);
    self->entered.store(generation, std::memory_order_release);
    detail::ReaderFence(generation);
    return {self, generation};
}

__attribute__((always_inline)) inline bool Leave(Entry entry) {
    if (__builtin_expect(entry.entered == 0, 0)) return false;
    // The outermost Leave pairs with an Enter of the same thread, which is
    // still inside.
    assert(entry.record == detail::t_record);
    assert(entry.record->entered.load(std::memory_order_relaxed) != 0);
    entry.record->entered.store(0, std::memory_order_release);
    detail::ReaderFence(entry.entered);
    if (__builtin_expect(
            entry.entered <= detail::g_shared.attentionUpTo.load(std::memory_order_relaxed), 0)) {
        detail::SlowLeave();
        return true;
    }
    return false;
}

// Inside for one scope.
class Scope {
public:
    Scope() : entry(Enter()) {}
    ~Scope() { Leave(entry); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    Entry entry;
};

}  // namespace reclaim
