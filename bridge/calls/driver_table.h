// The DriverTable: 255 slots of contexts, filled in order of first use and
// found again by driver path.
//
// Threads: finding a context takes no lock. A call is inside the table
// (EnterDriverTable to LeaveDriverTable, call_scope.h) from
// before it looks a context up until it has left the managed core; a context
// that the stop step takes out of the table is deleted only once no thread
// that may have found it is still inside. The first call for a path reserves
// the next slot under a short lock and loads the core outside it; the slot
// shows a context to other callers only once the context is fully loaded, and
// until then they wait. While the unloading stop decides whether to shut the
// runtime down, new calls wait outside the table for its decision; once the
// shutdown is certain, or the runtime exits, every call is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "driver_context.h"
#include "reclaim.h"

constexpr int kDriverTableSlots = 255;

// The context of driverPath, created and loaded on the first call; none for a
// null path, a path of 1024 bytes or more, a full table, a closed table, or a
// core that calls back for its own driver while it is being constructed. The
// calling thread must be inside the table, by `inside`, while it uses the
// result. While a shutdown is being decided an outermost call waits outside
// the table for the decision, and a nested one goes on.
inline DriverContext *FindOrCreateDriver(const char *driverPath, const reclaim::Entry &inside);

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
extern Slot g_slots[kDriverTableSlots] __attribute__((visibility("hidden")));

// Open; a shutdown being decided (new outermost calls wait for the decision
// outside the table); closed for good (every call refused), once the runtime
// is about to be shut down or exits.
constexpr uint8_t kTableOpen = 0;
constexpr uint8_t kTableDeciding = 1;
constexpr uint8_t kTableClosed = 2;
extern std::atomic<uint8_t> g_tableState __attribute__((visibility("hidden")));

// One step of the walk: true when the walk ends at this slot, with its
// context in *found when that context is driverPath's. A slot with a context
// is compared; a reserved one (a load, or vacant) is passed over; a slot with
// neither ends the used slots.
inline bool WalkEndsAt(const Slot &slot, const char *driverPath, DriverContext **found) {
    DriverContext *context = slot.context.load(std::memory_order_acquire);
    if (context != nullptr) {
        if (strcmp(context->GetDriverPath(), driverPath) != 0) return false;
        *found = context;
        return true;
    }
    return slot.reservation.load(std::memory_order_acquire) == nullptr;
}

// The walk from slot `first` on: the loaded context of driverPath, or none.
DriverContext *LookupFrom(int first, const char *driverPath);

// Everything but a hit in slot 0: the rest of the walk, creation, a table
// that is not open. `walked` is where the walk goes on: the number of slots
// already passed, or kDriverTableSlots when the walk has ended. `outermost`:
// the caller's Enter was its thread's outermost one.
DriverContext *FindOrCreateDriverSlow(const char *driverPath, int walked, bool outermost);

}  // namespace table_detail

// The walk's first step is made here, inline, and the rest out of line: most
// processes have one driver, and the registers that a loop over the slots
// would hold would be saved and restored around every call.
inline DriverContext *FindOrCreateDriver(const char *driverPath, const reclaim::Entry &inside) {
    using namespace table_detail;
    int walked = 0;
    if (driverPath != nullptr && g_tableState.load(std::memory_order_acquire) == kTableOpen) {
        DriverContext *found = nullptr;
        if (!WalkEndsAt(g_slots[0], driverPath, &found)) {
            walked = 1;
        } else if (found != nullptr) {
            return found;
        } else {
            walked = kDriverTableSlots;  // the walk ended: no slot is used
        }
    }
    return FindOrCreateDriverSlow(driverPath, walked, inside.entered != 0);
}

// Empties every slot and deletes each context once no call uses it. The start
// and the stop step both run it, under the environment lock.
void DestroyDriverTable();

// The stop's decision (runtime.cpp), in three steps. HoldNewCallsForDecision:
// from now on a new outermost call waits outside the table until the decision
// (a call that entered before is not waited for here). Then either
// CloseDriverTable: the shutdown is certain, and every call is refused from
// now on, the waiting ones too; or ReopenDriverTable: it was declined, and
// the waiting calls go on.
void HoldNewCallsForDecision();
void CloseDriverTable();
void ReopenDriverTable();

// Closes the table for the runtime's exit (Environment.Exit), waiting for
// nothing: from now on every call is refused, and callers that wait for a
// core's load or for a decision give up with no context. Once it has returned, a thread that
// shows as outside the table (reclaim::ThreadInside) runs no core code again.
void CloseDriverTableForExit();

// How many slots hold a context now.
int DriverTableSize();

// Tests: the slot that holds the context of driverPath, or -1.
int DriverTableSlotForTesting(const char *driverPath);
