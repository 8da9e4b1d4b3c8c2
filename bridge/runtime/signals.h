// The runtime's start and shutdown as a guest in the host's signal handling.
// Of the signals the runtime takes it needs SIGSEGV and SIGFPE for faults in
// managed code, three real-time signals for suspending its threads, and
// SIGPIPE ignored for its own writes; every fault, signal and broken pipe
// that is not the runtime's goes to the host's handler or default action, and
// no other disposition of the host's changes, from the first instruction of
// the start to the last of the shutdown. The runtime's start and shutdown
// themselves are runtime.cpp's; these run around them.
#pragma once

#include <csignal>

// What the thread that starts the runtime had before the start.
struct StartingThreadSignals {
    sigset_t hostMask;
};

// Before mono_jit_init_version, on the thread that starts the runtime: the
// policy of each signal that the runtime will ask for is set from then on.
StartingThreadSignals BeforeRuntimeStart();

// After mono_jit_init_version: the thread's signal mask, which the runtime
// opened, goes back to the host's but for what managed code there needs.
void AfterRuntimeStart(const StartingThreadSignals &before);

// After mono_jit_cleanup: the host's dispositions of the signals that the
// library held for the runtime come back, unless the host replaced them.
void AfterRuntimeShutdown();
