// A call's scope in the driver table: inside from before it looks its context
// up until it has left the managed core (the reclamation of reclaim.h keeps
// what a call may use from being deleted meanwhile), and the action that the
// outermost leave of a thread may be left to run (a stop made inside a call
// shuts the runtime down only once that call has left the core).
#pragma once

#include "reclaim.h"

// Leaves `action` to be run by the calling thread, which is inside the table,
// once its outermost call has left the core: a stop made inside a call cannot
// shut the runtime down under that call's managed frames.
void RunWhenOutermostCallLeaves(void (*action)());

// Runs the action left by the calling thread, if any. Only a leave that went
// the slow way looks: RunWhenOutermostCallLeaves sends the leaves of the
// threads inside the slow way (reclaim::AttendToThoseInside).
void RunOutermostLeaveAction();

// Inside the table from EnterDriverTable until the LeaveDriverTable that it
// returned the entry for. Nested calls (a managed core calling back into the
// library) nest. The first entry of a thread may throw std::bad_alloc.
__attribute__((always_inline)) inline reclaim::Entry EnterDriverTable() { return reclaim::Enter(); }
__attribute__((always_inline)) inline void LeaveDriverTable(reclaim::Entry entry) {
    if (reclaim::Leave(entry)) RunOutermostLeaveAction();
}

// Inside the table for one scope.
class DriverTableScope {
public:
    DriverTableScope() : entry(EnterDriverTable()) {}
    ~DriverTableScope() { LeaveDriverTable(entry); }
    DriverTableScope(const DriverTableScope &) = delete;
    DriverTableScope &operator=(const DriverTableScope &) = delete;

    const reclaim::Entry &Inside() const { return entry; }

private:
    reclaim::Entry entry;
};
