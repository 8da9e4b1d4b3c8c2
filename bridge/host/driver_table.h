// The DriverTable: 255 slots of contexts, filled in order of first use and
// found again by driver path.
//
// Threads: finding a context takes no lock. A call marks its thread as inside
// the table (EnterDriverTable) before it looks a context up and until it has
// left the managed core (LeaveDriverTable); a context that the stop step takes
// out of the table is freed only once no thread that may have found it is
// still inside. Creating a context takes a short lock around the slot
// bookkeeping, not around the loading, and a context becomes visible only when
// it is fully loaded.
#pragma once

class DriverContext;

constexpr int kDriverTableSlots = 255;

// Marks the calling thread as inside the table. Nested calls (a managed core
// calling back into the library) nest.
void EnterDriverTable();
void LeaveDriverTable();

// Inside the table for one scope.
class DriverTableScope {
public:
    DriverTableScope() { EnterDriverTable(); }
    ~DriverTableScope() { LeaveDriverTable(); }
    DriverTableScope(const DriverTableScope &) = delete;
    DriverTableScope &operator=(const DriverTableScope &) = delete;
};

// The context of driverPath, created and loaded on the first call; none for a
// null path, a path of 1024 bytes or more, or a full table. The calling thread
// must be inside the table while it uses the result.
DriverContext *FindOrCreateDriver(const char *driverPath);

// Empties every slot and frees each context once no call uses it. The start
// and the stop step both run it, under the environment lock.
void DestroyDriverTable();

// Waits until every context taken out of the table has been freed, except
// those that the calling thread itself may still be using.
void WaitForRetiredContexts();

// How many contexts the table holds now (the dense run from slot 0).
int DriverTableSize();
