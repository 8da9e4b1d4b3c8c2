// The runtime's start and shutdown as a guest in the host's signal handling.
// Of the signals the runtime takes it needs SIGSEGV and SIGFPE for faults in
// managed code, three real-time signals for suspending its threads, and
// SIGPIPE ignored for its own writes; every fault, signal and broken pipe
// that is not the runtime's goes to the host's handler or default action, and
// no other disposition of the host's changes, from the first instruction of
// the start to the last of the shutdown.
#pragma once

#include <mono/jit/jit.h>

// Starts the runtime with mono_jit_init_version; the root domain, or nullptr
// when the start failed.
MonoDomain *StartRuntimeAsGuest(const char *domainName, const char *version);

// Shuts the runtime down with mono_jit_cleanup; the host's dispositions of
// the signals the runtime took come back, unless the host replaced them.
void StopRuntimeAsGuest(MonoDomain *root);
