// The driver table's out-of-line side (driver_table.h): the rest of the
// walk, the creation and load of a context for a new path, the emptying of
// the table by the start and stop steps, and its states for the unloading
// stop's decision and the runtime's exit.
//
// Threads: the table's lock guards the reservations of slots and the
// emptying; it is never held across a core's load (a load can take long and
// can call back into the library), so a caller for a path under load waits
// on a condition variable instead. The decision lock guards the waits for a
// stop's decision. Neither lock is taken while the other is held.
#include "driver_table.h"

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>

#include <mono/metadata/appdomain.h>

#include "buffer_sizes.h"
#include "driver_context.h"
#include "lifelong.h"
#include "log.h"

namespace table_detail {

// A slot while its context is being loaded: the path, and the thread that
// loads it. It lives on the loader's stack for as long as the load.
struct Reservation {
    const char *path;
    std::thread::id loader;
    bool disowned;  // the table was emptied during the load
};

Slot g_slots[kDriverTableSlots];

// Closed once the runtime is about to be shut down: from then on no call may
// find or create a context, as the runtime would take a thread that attaches
// during its shutdown and never give it back. Deciding while the stop makes
// sure that nothing holds the shutdown, with no call refused.
std::atomic<uint8_t> g_tableState{kTableOpen};

}  // namespace table_detail

namespace {

using table_detail::g_slots;
using table_detail::g_tableState;
using table_detail::kTableClosed;
using table_detail::kTableDeciding;
using table_detail::kTableOpen;
using table_detail::Reservation;
using table_detail::Slot;

// A slot whose load failed, free to be reserved again. The walk passes over
// it, as over a reserved slot.
Reservation kVacant{"", std::thread::id(), false};

// Guards the reservations and the emptying of the table.
std::mutex g_tableMutex;
Lifelong<std::condition_variable> g_loadFinishedSignal;
std::condition_variable &g_loadFinished = *g_loadFinishedSignal;

// Calls that wait outside the table for a stop's decision.
std::mutex g_decisionMutex;
Lifelong<std::condition_variable> g_decidedSignal;
std::condition_variable &g_decided = *g_decidedSignal;

// Ends the table's state for a decision, under g_decisionMutex, and wakes the
// calls that wait for it. A table closed for good stays closed.
void EndDecision(uint8_t state) {
    {
        std::lock_guard<std::mutex> lock(g_decisionMutex);
        if (g_tableState.load(std::memory_order_relaxed) != kTableClosed)
            g_tableState.store(state, std::memory_order_seq_cst);
    }
    g_decided.notify_all();
}

void DeleteContext(void *context) { delete static_cast<DriverContext *>(context); }

// Under the table lock: the context of the path, or the reservation of a
// load of it, or the first slot free to reserve.
struct Walk {
    DriverContext *context = nullptr;
    Reservation *loading = nullptr;
    Slot *free = nullptr;
};

Walk WalkLocked(const char *driverPath) {
    Walk walk;
    // Past the end of the used run a reservation can still stand: a load
    // that began before the table was emptied. So every slot is seen.
    [[maybe_unused]] bool endSeen = false;
    for (Slot &slot : g_slots) {
        DriverContext *context = slot.context.load(std::memory_order_relaxed);
        Reservation *reservation = slot.reservation.load(std::memory_order_relaxed);
        // Under the lock a slot shows a context or belongs to a load (or is
        // vacant), never both; and the contexts stand densely from slot 0, so
        // that the lock-free walk may end at the first slot with neither.
        assert(context == nullptr || reservation == nullptr);
        assert(context == nullptr || !endSeen);
        if (context == nullptr && reservation == nullptr) endSeen = true;
        if (context != nullptr) {
            if (strcmp(context->GetDriverPath(), driverPath) == 0) {
                walk.context = context;
                return walk;
            }
        } else if (reservation == nullptr || reservation == &kVacant) {
            if (walk.free == nullptr) walk.free = &slot;
        } else if (walk.loading == nullptr && strcmp(reservation->path, driverPath) == 0) {
            walk.loading = reservation;
        }
    }
    return walk;
}

// Kept out of line: the lookup above it runs on every call.
__attribute__((noinline)) DriverContext *CreateDriver(const char *driverPath) {
    Reservation mine{driverPath, std::this_thread::get_id(), false};
    Slot *slot = nullptr;
    {
        std::unique_lock<std::mutex> lock(g_tableMutex);
        for (;;) {
            Walk walk = WalkLocked(driverPath);
            if (walk.context != nullptr) return walk.context;
            if (walk.loading == nullptr) {
                slot = walk.free;
                break;
            }
            // A core that reaches the library for its own driver while it is
            // still being constructed gets no context rather than a deadlock.
            if (walk.loading->loader == mine.loader) return nullptr;
            // Nor does a caller once the runtime is exiting: the load may
            // never end (the exit may be the core's own, from the loading
            // constructor), and the caller may be a thread that the exit
            // waits for.
            if (g_tableState.load(std::memory_order_acquire) == kTableClosed) return nullptr;
            g_loadFinished.wait(lock);
        }
        if (slot == nullptr) {
            LogMessage("Unable to load the driver '%s.'. There's too much drivers.", driverPath);
            return nullptr;
        }
        slot->reservation.store(&mine, std::memory_order_release);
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
        assert(slot->reservation.load(std::memory_order_relaxed) == &mine);
        if (context != nullptr && !mine.disowned) {
            slot->context.store(context, std::memory_order_release);
            slot->reservation.store(nullptr, std::memory_order_release);
        } else {
            // A failed load leaves its slot to the next new path. So does a
            // load that the emptied table disowned: its context serves this
            // one call and is deleted after it.
            slot->reservation.store(&kVacant, std::memory_order_release);
            retire = context != nullptr;
        }
    }
    g_loadFinished.notify_all();
    if (retire) reclaim::Retire(context, DeleteContext);
    return context;
}

}  // namespace

DriverContext *table_detail::LookupFrom(int first, const char *driverPath) {
    DriverContext *found = nullptr;
    for (int i = first; i < kDriverTableSlots; ++i) {
        if (WalkEndsAt(g_slots[i], driverPath, &found)) break;
    }
    return found;
}

DriverContext *table_detail::FindOrCreateDriverSlow(const char *driverPath, int walked,
                                                    bool outermost) {
    if (driverPath == nullptr) return nullptr;
    uint8_t state = g_tableState.load(std::memory_order_acquire);
    // A shutdown being decided waits for the calls inside the table, with a
    // bound; a new call waits for the decision outside it, so that the
    // decision neither waits for it nor refuses it. A nested call is part of
    // a call that the decision waits for, and goes on.
    while (state == kTableDeciding && outermost) {
        reclaim::StepOut();
        {
            std::unique_lock<std::mutex> lock(g_decisionMutex);
            g_decided.wait(lock, [] {
                return g_tableState.load(std::memory_order_acquire) != kTableDeciding;
            });
        }
        reclaim::StepIn();
        state = g_tableState.load(std::memory_order_acquire);
        walked = 0;  // the table may have been emptied meanwhile
    }
    if (state == kTableClosed) {
        // Closed for a shutdown under way: refused.
        if (mono_get_root_domain() != nullptr) return nullptr;
        // After the shutdown. A context that calls made while the shutdown
        // waited holds an instance of the runtime that is gone, and a thread
        // that was attached to it still counts as attached (no event came):
        // such a context is never handed out. A new one loads no core.
        if (LookupFrom(0, driverPath) != nullptr) return nullptr;
        walked = kDriverTableSlots;
    }
    if (DriverContext *found = LookupFrom(walked, driverPath)) return found;
    // A longer path could not be stored whole, would never find its own
    // context again and would load a new core at every call. (Such a path
    // never matches a stored one, so the hit path above needs no length.)
    if (strnlen(driverPath, kPathBound) >= kPathBound) {
        LogMessage("The driver path is too long to be stored.");
        return nullptr;
    }
    return CreateDriver(driverPath);
}

void DestroyDriverTable() {
    DriverContext *taken[kDriverTableSlots];
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        for (Slot &slot : g_slots) {
            DriverContext *context = slot.context.exchange(nullptr, std::memory_order_acq_rel);
            if (context != nullptr) taken[count++] = context;
            Reservation *reservation = slot.reservation.load(std::memory_order_relaxed);
            if (reservation == &kVacant) {
                slot.reservation.store(nullptr, std::memory_order_relaxed);
            } else if (reservation != nullptr) {
                // A load under way keeps its slot until it ends, so that
                // callers for its path still wait for it, but its context
                // will not enter the emptied table.
                reservation->disowned = true;
            }
        }
    }
    for (int i = 0; i < count; ++i) reclaim::Retire(taken[i], DeleteContext);
    reclaim::Collect();
}

void HoldNewCallsForDecision() {
    // The generation that the decider's wait for the calls inside closes comes
    // after this store: a call that enters later sees the decision under way.
    g_tableState.store(kTableDeciding, std::memory_order_seq_cst);
}

void CloseDriverTable() { EndDecision(kTableClosed); }

void ReopenDriverTable() { EndDecision(kTableOpen); }

void CloseDriverTableForExit() {
    g_tableState.store(kTableClosed, std::memory_order_seq_cst);
    // A call that enters after this sees the table closed; one that shows as
    // outside now is refused whenever it comes.
    reclaim::SynchronizeWithReaders();
    // Callers that wait for a load, or for a decision, give up.
    { std::lock_guard<std::mutex> lock(g_tableMutex); }
    g_loadFinished.notify_all();
    { std::lock_guard<std::mutex> lock(g_decisionMutex); }
    g_decided.notify_all();
}

int DriverTableSize() {
    int n = 0;
    for (const Slot &slot : g_slots) {
        if (slot.context.load(std::memory_order_acquire) != nullptr) ++n;
    }
    return n;
}

int DriverTableSlotForTesting(const char *driverPath) {
    for (int i = 0; i < kDriverTableSlots; ++i) {
        DriverContext *context = g_slots[i].context.load(std::memory_order_acquire);
        if (context != nullptr && strcmp(context->GetDriverPath(), driverPath) == 0) return i;
    }
    return -1;
}
