#include "driver_table.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <mono/metadata/appdomain.h>

#include "driver_context.h"
#include "log.h"

namespace {

std::atomic<DriverContext *> g_slots[kDriverTableSlots];

// Guards the slot bookkeeping: creation, the pending loads, and retirement.
std::mutex g_tableMutex;
std::condition_variable g_loadFinished;

struct PendingLoad {
    std::string path;
    std::thread::id loader;
};
std::vector<PendingLoad *> g_pendingLoads;

// Bumped each time the table is emptied; a context whose loading began before
// cannot enter the new table.
uint64_t g_tableGeneration = 0;

// Epochs for reclamation. A thread inside the table records the epoch it
// entered at; a context retired at epoch E may be freed once every thread is
// outside or entered after E.
std::atomic<uint64_t> g_epoch{1};

struct ThreadRecord {
    std::atomic<uint64_t> enteredAt{0};
    std::atomic<bool> inUse{true};
    int depth = 0;
    ThreadRecord *next = nullptr;
};
std::atomic<ThreadRecord *> g_threadRecords{nullptr};

struct Retired {
    DriverContext *context;
    uint64_t epoch;
};
std::mutex g_retiredMutex;
std::vector<Retired> g_retired;
std::atomic<int> g_retiredCount{0};
// Contexts taken off the retired list whose destructors still run; their
// Release still calls into the runtime.
int g_freesInProgress = 0;

// Set once the runtime is about to be shut down. Until it is gone, no call may
// find or create a context: the runtime would take a thread that attaches
// during its shutdown and never give it back.
std::atomic<bool> g_closing{false};

ThreadRecord *NewThreadRecord() {
    for (ThreadRecord *r = g_threadRecords.load(std::memory_order_acquire); r; r = r->next) {
        bool expected = false;
        if (!r->inUse.load(std::memory_order_relaxed) &&
            r->inUse.compare_exchange_strong(expected, true)) {
            return r;
        }
    }
    auto *record = new ThreadRecord;
    ThreadRecord *head = g_threadRecords.load(std::memory_order_relaxed);
    do {
        record->next = head;
    } while (!g_threadRecords.compare_exchange_weak(head, record, std::memory_order_release,
                                                     std::memory_order_relaxed));
    return record;
}

// Hands the thread's record back for reuse when the thread ends.
struct ThreadRecordOwner {
    ThreadRecord *record = nullptr;
    ~ThreadRecordOwner() {
        if (record != nullptr) {
            record->enteredAt.store(0, std::memory_order_release);
            record->inUse.store(false, std::memory_order_release);
        }
    }
};
// Initial-exec: the record is reached on every call, and the runtime linked
// into the library already takes static TLS.
thread_local ThreadRecordOwner t_owner __attribute__((tls_model("initial-exec")));

ThreadRecord *ThisThread() {
    ThreadRecord *record = t_owner.record;
    if (record == nullptr) record = t_owner.record = NewThreadRecord();
    return record;
}

// True when no thread other than `except` can still hold a context retired at
// `epoch`.
bool QuiescentSince(uint64_t epoch, const ThreadRecord *except) {
    for (ThreadRecord *r = g_threadRecords.load(std::memory_order_acquire); r; r = r->next) {
        if (r == except) continue;
        uint64_t entered = r->enteredAt.load(std::memory_order_seq_cst);
        if (entered != 0 && entered <= epoch) return false;
    }
    return true;
}

// True when the calling thread, inside the table as `self`, may still be using
// a context retired at `epoch`.
bool SelfMayHold(const ThreadRecord *self, uint64_t epoch) {
    return self != nullptr && self->enteredAt.load(std::memory_order_relaxed) <= epoch;
}

// Frees the retired contexts that no call can still be using. `self` is the
// calling thread's record when it is inside the table and its own contexts
// must be kept.
void ReclaimRetired(const ThreadRecord *self) {
    std::vector<DriverContext *> freeable;
    {
        std::lock_guard<std::mutex> lock(g_retiredMutex);
        for (auto it = g_retired.begin(); it != g_retired.end();) {
            if (!SelfMayHold(self, it->epoch) && QuiescentSince(it->epoch, self)) {
                freeable.push_back(it->context);
                it = g_retired.erase(it);
            } else {
                ++it;
            }
        }
        g_retiredCount.store(static_cast<int>(g_retired.size()), std::memory_order_relaxed);
        g_freesInProgress += static_cast<int>(freeable.size());
    }
    for (DriverContext *context : freeable) delete context;
    if (!freeable.empty()) {
        std::lock_guard<std::mutex> lock(g_retiredMutex);
        g_freesInProgress -= static_cast<int>(freeable.size());
    }
}

void Retire(DriverContext *context) {
    std::lock_guard<std::mutex> lock(g_retiredMutex);
    // Everything that entered up to now may have found the context.
    uint64_t epoch = g_epoch.fetch_add(1, std::memory_order_seq_cst);
    g_retired.push_back({context, epoch});
    g_retiredCount.store(static_cast<int>(g_retired.size()), std::memory_order_relaxed);
}

int OccupiedSlots() {
    int n = 0;
    while (n < kDriverTableSlots && g_slots[n].load(std::memory_order_acquire) != nullptr) ++n;
    return n;
}

DriverContext *Lookup(const char *driverPath) {
    for (auto &slot : g_slots) {
        DriverContext *context = slot.load(std::memory_order_acquire);
        if (context == nullptr) return nullptr;
        if (strcmp(context->GetDriverPath(), driverPath) == 0) return context;
    }
    return nullptr;
}

const ThreadRecord *SelfIfInside() {
    ThreadRecord *self = t_owner.record;
    return self != nullptr && self->depth > 0 ? self : nullptr;
}

DriverContext *CreateDriver(const char *driverPath) {
    PendingLoad pending{driverPath, std::this_thread::get_id()};
    uint64_t generation;
    {
        std::unique_lock<std::mutex> lock(g_tableMutex);
        for (;;) {
            if (DriverContext *found = Lookup(driverPath)) return found;
            PendingLoad *other = nullptr;
            for (PendingLoad *p : g_pendingLoads) {
                if (p->path == driverPath) other = p;
            }
            if (other == nullptr) break;
            // A core that reaches the library for its own driver while it is
            // still being constructed gets no context rather than a deadlock.
            if (other->loader == pending.loader) return nullptr;
            g_loadFinished.wait(lock);
        }
        if (OccupiedSlots() + static_cast<int>(g_pendingLoads.size()) >= kDriverTableSlots) {
            LogMessage("Unable to load the driver '%s.'. There's too much drivers.", driverPath);
            return nullptr;
        }
        g_pendingLoads.push_back(&pending);
        generation = g_tableGeneration;
    }

    DriverContext *context = nullptr;
    try {
        context = new DriverContext(driverPath);
    } catch (...) {
        context = nullptr;
    }

    bool retire = false;
    {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        for (auto it = g_pendingLoads.begin(); it != g_pendingLoads.end(); ++it) {
            if (*it == &pending) {
                g_pendingLoads.erase(it);
                break;
            }
        }
        if (context != nullptr) {
            if (generation == g_tableGeneration) {
                g_slots[OccupiedSlots()].store(context, std::memory_order_release);
            } else {
                // The table was emptied while this core loaded: the context
                // serves this one call and is freed after it.
                retire = true;
            }
        }
    }
    g_loadFinished.notify_all();
    if (retire) Retire(context);
    return context;
}

}  // namespace

void EnterDriverTable() {
    ThreadRecord *self = ThisThread();
    if (self->depth++ == 0) {
        self->enteredAt.store(g_epoch.load(std::memory_order_seq_cst), std::memory_order_seq_cst);
    }
}

void LeaveDriverTable() {
    ThreadRecord *self = ThisThread();
    if (--self->depth == 0) {
        self->enteredAt.store(0, std::memory_order_release);
        if (g_retiredCount.load(std::memory_order_relaxed) != 0) ReclaimRetired(nullptr);
    }
}

DriverContext *FindOrCreateDriver(const char *driverPath) {
    if (driverPath == nullptr) return nullptr;
    if (g_closing.load(std::memory_order_seq_cst) && mono_get_root_domain() != nullptr) return nullptr;
    if (DriverContext *found = Lookup(driverPath)) return found;
    // A longer path could not be stored whole, would never find its own
    // context again and would load a new core at every call. (Such a path
    // never matches a stored one, so the hit path above needs no length.)
    if (strnlen(driverPath, 1024) >= 1024) {
        LogMessage("The driver path is too long to be stored.");
        return nullptr;
    }
    return CreateDriver(driverPath);
}

void DestroyDriverTable() {
    std::vector<DriverContext *> taken;
    {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        ++g_tableGeneration;
        for (auto &slot : g_slots) {
            DriverContext *context = slot.exchange(nullptr, std::memory_order_seq_cst);
            if (context != nullptr) taken.push_back(context);
        }
    }
    for (DriverContext *context : taken) Retire(context);
    ReclaimRetired(SelfIfInside());
}

// Runs just before the runtime is shut down, so it also closes the table: a
// call that enters from now on is refused until the runtime is gone, and every
// other call inside, even one on a context made after the table was emptied,
// is waited for, as is every context still being freed.
void WaitForRetiredContexts() {
    const ThreadRecord *self = SelfIfInside();
    g_closing.store(true, std::memory_order_seq_cst);
    uint64_t closedAt = g_epoch.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        ReclaimRetired(self);
        {
            std::lock_guard<std::mutex> lock(g_retiredMutex);
            bool othersDone = g_freesInProgress == 0 && QuiescentSince(closedAt, self);
            // What is still retired must be what this thread itself holds.
            for (const Retired &r : g_retired) {
                if (!SelfMayHold(self, r.epoch)) othersDone = false;
            }
            if (othersDone) return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int DriverTableSize() { return OccupiedSlots(); }
