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

#include "reclaim.h"

class DriverContext;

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
    DriverTableScope() { reclaim::Enter(); }
    ~DriverTableScope() {
        if (reclaim::Leave() && g_outermostLeaveAction.load(std::memory_order_relaxed) != nullptr) {
            RunOutermostLeaveAction();
        }
    }
    DriverTableScope(const DriverTableScope &) = delete;
    DriverTableScope &operator=(const DriverTableScope &) = delete;
};

// The context of driverPath, created and loaded on the first call; none for a
// null path, a path of 1024 bytes or more, a full table, a closed table, or a
// core that calls back for its own driver while it is being constructed. The
// calling thread must be inside the table while it uses the result.
DriverContext *FindOrCreateDriver(const char *driverPath);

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
