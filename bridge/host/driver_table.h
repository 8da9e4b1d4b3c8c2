// The DriverTable: 255 slots of contexts, filled in order of first use and
// found again by driver path.
//
// Threads: finding a context takes no lock. A call is inside the table
// (DriverTableScope, the reclamation of reclaim.h) from before it looks a
// context up until it has left the managed core; a context that the stop step
// takes out of the table is deleted only once no thread that may have found it
// is still inside. The first call for a path reserves the next slot under a
// short lock and loads the core outside it; the slot shows a context to other
// callers only once the context is fully loaded, and until then they wait.
#pragma once

#include <atomic>
#include <cstring>

#include "driver_context.h"
#include "reclaim.h"

constexpr int kDriverTableSlots = 255;

// Leaves `action` to be run by the calling thread, which is inside the table,
// once its outermost call has left the core: a stop made inside a call cannot
// shut the runtime down under that call's managed frames.
void RunWhenOutermostCallLeaves(void (*action)());

extern std::atomic<void (*)()> g_outermostLeaveAction;
void RunOutermostLeaveAction();

// Inside the table for one scope. Nested calls (a managed core calling back
// into the library) nest.
class DriverTableScope {
public:
    __attribute__((always_inline)) DriverTableScope() : entry(reclaim::Enter()) {}
    __attribute__((always_inline)) ~DriverTableScope() {
        if (reclaim::Leave(entry) &&
            g_outermostLeaveAction.load(std::memory_order_relaxed) != nullptr) {
            RunOutermostLeaveAction();
        }
    }
    DriverTableScope(const DriverTableScope &) = delete;
    DriverTableScope &operator=(const DriverTableScope &) = delete;

private:
    reclaim::Entry entry;
};

// The context of driverPath, created and loaded on the first call; none for a
// null path, a path of 1024 bytes or more, a full table, a closed table, or a
// core that calls back for its own driver while it is being constructed. The
// calling thread must be inside the table while it uses the result.
inline DriverContext *FindOrCreateDriver(const char *driverPath);

// The walk over the slots runs on every call, so it is made here, inline.
namespace table_detail {

struct Reservation;

// A slot shows its context once loaded; before that, while `reservation` is
// set, it belongs to a load (or is vacant). A slot with neither ends the run
// of used slots.
struct Slot {
    std::atomic<DriverContext *> context{nullptr};
    std::atomic<Reservation *> reservation{nullptr};
};
extern Slot g_slots[kDriverTableSlots];

// Set once the runtime is about to be shut down.
extern std::atomic<bool> g_closed;

// The walk: the loaded context of driverPath, from slot 0 to the end of the
// used slots (reserved ones are passed over), or none.
inline DriverContext *Lookup(const char *driverPath) {
    for (Slot &slot : g_slots) {
        DriverContext *context = slot.context.load(std::memory_order_acquire);
        if (context != nullptr) {
            if (strcmp(context->GetDriverPath(), driverPath) == 0) return context;
        } else if (slot.reservation.load(std::memory_order_acquire) == nullptr) {
            break;
        }
    }
    return nullptr;
}

// Everything but a hit: creation, a closed table, a missed walk.
DriverContext *FindOrCreateDriverSlow(const char *driverPath);

}  // namespace table_detail

inline DriverContext *FindOrCreateDriver(const char *driverPath) {
    using namespace table_detail;
    if (driverPath != nullptr && !g_closed.load(std::memory_order_acquire)) {
        if (DriverContext *found = Lookup(driverPath)) return found;
    }
    return FindOrCreateDriverSlow(driverPath);
}

// Empties every slot and deletes each context once no call uses it. The start
// and the stop step both run it, under the environment lock.
void DestroyDriverTable();

// Closes the table: from now on every call is refused, and this
// waits until every other call inside has left and every context taken out of
// the table has been deleted, except those that the calling thread itself may
// still be using. Runs just before the runtime is shut down.
void CloseDriverTable();

// Opens the table again after CloseDriverTable, when the shutdown that it
// prepared was not made.
void ReopenDriverTable();

// How many slots hold a context now.
int DriverTableSize();

// Tests: the slot that holds the context of driverPath, or -1.
int DriverTableSlotForTesting(const char *driverPath);
