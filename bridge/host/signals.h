// The runtime's start and shutdown as a guest in the host's signal handling.
// Of the signals the runtime takes at its start it needs two, SIGSEGV and
// SIGFPE, for faults in its own code; every other disposition it changes goes
// back to what the host had, and faults that are not the runtime's go to the
// host's handler or default action.
#pragma once

#include <mono/jit/jit.h>

// Starts the runtime with mono_jit_init_version. Returns the root domain, or
// nullptr when the start failed or was not tried: the runtime needs three
// real-time signals with their default disposition for suspending its
// threads and would end the process without them.
MonoDomain *StartRuntimeAsGuest(const char *domainName, const char *version);

// Shuts the runtime down with mono_jit_cleanup and gives the host back
// SIGSEGV and SIGFPE; the signals given back at the start keep what they have.
void StopRuntimeAsGuest(MonoDomain *root);
