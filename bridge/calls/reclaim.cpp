// The reclamation's rare side (reclaim.h): the thread records, the objects
// retired until no thread that may hold them is inside, and the waits for
// the threads inside to leave.
//
// Threads: Enter and Leave take no lock; the reclaim lock guards the retired
// list and is held across the deletes, so that its holder knows that no
// delete is under way elsewhere. A thread's record goes back for reuse when
// the thread ends, through a thread-specific key's destructor (glibc's exit
// does not run those, as it would a thread_local's for the exiting thread).
#include "reclaim.h"

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "lifelong.h"

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace reclaim {

namespace detail {

__thread Record *t_record __attribute__((tls_model("initial-exec"))) = nullptr;
ReaderShared g_shared;

}  // namespace detail

namespace {

using detail::ReaderFence;
using detail::Record;
using detail::t_record;

using detail::kReadersFence;

std::atomic<uint64_t> &g_generation = detail::g_shared.generation;
std::atomic<uint64_t> &g_attentionUpTo = detail::g_shared.attentionUpTo;
// True once readers rely on membarrier(2) on the writer's side; the
// generations say the same to the readers.
std::atomic<bool> g_lightReaders{false};

// Whether readers may go light is decided once, before the first thread
// enters and before the first generation is used: registering for membarrier
// is the one change it makes to the process, and it cannot be undone.
std::atomic<bool> g_decided{false};

void DecideOnce(bool light) {
    g_lightReaders.store(light, std::memory_order_relaxed);
    if (light) {
        g_generation.fetch_and(~kReadersFence, std::memory_order_relaxed);
    } else {
        g_generation.fetch_or(kReadersFence, std::memory_order_relaxed);
    }
    g_decided.store(true, std::memory_order_release);
}

bool RegisterMembarrier() {
#if defined(__linux__) && defined(__NR_membarrier)
    long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
    return false;
#endif
}

void Decide() {
    if (g_decided.load(std::memory_order_acquire)) return;
    static const bool decided = [] {
        DecideOnce(RegisterMembarrier());
        return true;
    }();
    (void)decided;
}

// The writer's side, before it reads the records.
void WriterBarrier() {
#if defined(__linux__) && defined(__NR_membarrier)
    if (g_lightReaders.load(std::memory_order_relaxed) &&
        syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) {
        return;
    }
#endif
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

std::atomic<Record *> g_records{nullptr};

struct Retired {
    void *object;
    Deleter deleter;
    uint64_t generation;
};

// The reclaim lock: guards the retired list and is held across the deletes,
// so whoever holds it knows that no delete is under way elsewhere.
std::mutex g_reclaimMutex;
Lifelong<std::vector<Retired>> g_retiredList;
std::vector<Retired> &g_retired = *g_retiredList;
Lifelong<std::condition_variable> g_someoneLeftSignal;
std::condition_variable &g_someoneLeft = *g_someoneLeftSignal;
std::atomic<int> g_waiters{0};

void NeedAttentionUpTo(uint64_t generation) {
    uint64_t seen = g_attentionUpTo.load(std::memory_order_relaxed);
    while (seen < generation &&
           !g_attentionUpTo.compare_exchange_weak(seen, generation, std::memory_order_seq_cst)) {}
}

Record *NewRecord() {
    Decide();
    for (Record *r = g_records.load(std::memory_order_acquire); r; r = r->next) {
        bool expected = false;
        if (!r->inUse.load(std::memory_order_relaxed) &&
            r->inUse.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
            return r;
        }
    }
    auto *record = new Record;
    Record *head = g_records.load(std::memory_order_relaxed);
    do {
        record->next = head;
    } while (!g_records.compare_exchange_weak(head, record, std::memory_order_release,
                                              std::memory_order_relaxed));
    return record;
}

// Hands the thread's record back for reuse when the thread ends: the
// destructor of a thread-specific key, which runs when a thread ends and not
// when the process exits (a thread_local's destructor would also run on the
// thread that calls exit, while its at-exit handlers may still call in).
void ReleaseRecord(void *value) {
    auto *record = static_cast<Record *>(value);
    if (t_record == record) t_record = nullptr;
    uint64_t entered = record->entered.load(std::memory_order_relaxed);
    record->entered.store(0, std::memory_order_release);
    record->inUse.store(false, std::memory_order_release);
    if (entered != 0) {
        ReaderFence(entered);
        if (entered <= g_attentionUpTo.load(std::memory_order_relaxed)) detail::SlowLeave();
    }
}

// The key whose destructor hands records back. Should the process have no
// key left, records are not reused: each thread that ends leaves its own.
pthread_key_t g_recordKey;
bool RecordKeyMade() {
    static const bool made = pthread_key_create(&g_recordKey, ReleaseRecord) == 0;
    return made;
}

const Record *SelfIfInside() {
    const Record *self = t_record;
    return self != nullptr && self->entered.load(std::memory_order_relaxed) != 0 ? self : nullptr;
}

// True when no thread but `self` entered at or before `generation` and is
// still inside.
bool QuiescentSince(uint64_t generation, const Record *self) {
    for (Record *r = g_records.load(std::memory_order_acquire); r; r = r->next) {
        if (r == self) continue;
        uint64_t entered = r->entered.load(std::memory_order_acquire);
        if (entered != 0 && entered <= generation) return false;
    }
    return true;
}

bool SelfMayHold(const Record *self, uint64_t generation) {
    return self != nullptr && self->entered.load(std::memory_order_relaxed) <= generation;
}

bool Freeable(const Retired &r, const Record *self) {
    return !SelfMayHold(self, r.generation) && QuiescentSince(r.generation, self);
}

// Under the reclaim lock. A thread that a scan sees inside is inside (or has
// just left, which only delays), so a first scan without the barrier decides
// whether the barrier is worth its cost; only a scan after it may conclude
// that a thread is outside.
void CollectLocked(const Record *self) {
    if (g_retired.empty()) return;
    bool any = false;
    for (const Retired &r : g_retired) {
        if (Freeable(r, self)) {
            any = true;
            break;
        }
    }
    if (!any) return;
    WriterBarrier();
    size_t kept = 0;
    for (size_t i = 0; i < g_retired.size(); ++i) {
        Retired r = g_retired[i];
        if (Freeable(r, self)) {
            r.deleter(r.object);
        } else {
            g_retired[kept++] = r;
        }
    }
    g_retired.resize(kept);
}

}  // namespace

namespace detail {

Record *FirstEnter() {
    Record *record = NewRecord();
    record->owner.store(static_cast<uintptr_t>(pthread_self()), std::memory_order_relaxed);
    t_record = record;
    if (RecordKeyMade()) pthread_setspecific(g_recordKey, record);
    return record;
}

void SlowLeave() {
    if (g_waiters.load(std::memory_order_relaxed) > 0) {
        // Someone waits for threads to leave: it must hear of this one.
        {
            std::lock_guard<std::mutex> lock(g_reclaimMutex);
            CollectLocked(nullptr);
        }
        g_someoneLeft.notify_all();
        return;
    }
    // Whoever holds the lock is already collecting.
    if (g_reclaimMutex.try_lock()) {
        CollectLocked(nullptr);
        g_reclaimMutex.unlock();
    }
}

}  // namespace detail

bool Inside() { return SelfIfInside() != nullptr; }

uint64_t Advance() {
    Decide();
    uint64_t closed = g_generation.fetch_add(2, std::memory_order_seq_cst);
    // The lowest bit says how readers fence, fixed before the first
    // generation is used; generations advance by 2 and never reach 0 again.
    assert(((closed & kReadersFence) != 0) == !g_lightReaders.load(std::memory_order_relaxed));
    assert(closed >= 2);
    return closed;
}

void AttendToThoseInside() {
    // Closing the generation keeps the threads that enter afterwards out.
    NeedAttentionUpTo(Advance());
}

void Retire(void *object, Deleter deleter) {
    std::lock_guard<std::mutex> lock(g_reclaimMutex);
    uint64_t generation = Advance();
    g_retired.push_back({object, deleter, generation});
    NeedAttentionUpTo(generation);
}

void Collect() {
    Decide();
    std::lock_guard<std::mutex> lock(g_reclaimMutex);
    CollectLocked(SelfIfInside());
}

namespace {

// WaitForOthers, until `deadline` when there is one; false when it came first.
bool WaitForOthersUntil(const std::chrono::steady_clock::time_point *deadline) {
    Decide();
    const Record *self = SelfIfInside();
    uint64_t closedAt = Advance();
    g_waiters.fetch_add(1, std::memory_order_seq_cst);
    NeedAttentionUpTo(closedAt);
    bool done = false;
    {
        std::unique_lock<std::mutex> lock(g_reclaimMutex);
        for (;;) {
            CollectLocked(self);
            // After the barrier a thread that still shows as inside has not
            // yet left; when it leaves it sees the waiter and takes the lock
            // to say so, which it gets only once this thread waits.
            WriterBarrier();
            done = QuiescentSince(closedAt, self);
            for (const Retired &r : g_retired) {
                if (r.generation <= closedAt && !SelfMayHold(self, r.generation)) done = false;
            }
            if (done) break;
            if (deadline == nullptr) {
                g_someoneLeft.wait(lock);
            } else if (g_someoneLeft.wait_until(lock, *deadline) == std::cv_status::timeout) {
                break;
            }
        }
    }
    g_waiters.fetch_sub(1, std::memory_order_relaxed);
    return done;
}

}  // namespace

void WaitForOthers() { WaitForOthersUntil(nullptr); }

bool WaitForOthersFor(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    return WaitForOthersUntil(&deadline);
}

void StepOut() {
    Record *self = t_record;
    Leave({self, self->entered.load(std::memory_order_relaxed)});
}

void StepIn() { Enter(); }

void SynchronizeWithReaders() {
    Decide();
    WriterBarrier();
}

bool ThreadInside(uintptr_t thread) {
    for (Record *r = g_records.load(std::memory_order_acquire); r; r = r->next) {
        if (r->inUse.load(std::memory_order_acquire) &&
            r->owner.load(std::memory_order_relaxed) == thread) {
            return r->entered.load(std::memory_order_acquire) != 0;
        }
    }
    return false;
}

bool UsesMembarrier() {
    Decide();
    return g_lightReaders.load(std::memory_order_relaxed);
}

void UseFenceForTesting() {
    static const bool decided = [] {
        DecideOnce(false);
        return true;
    }();
    (void)decided;
}

size_t RetiredForTesting() {
    std::lock_guard<std::mutex> lock(g_reclaimMutex);
    return g_retired.size();
}

}  // namespace reclaim
