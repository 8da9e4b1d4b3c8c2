// The entry gate's byte (entry_gate.h): the log's bit stands until the log
// switch is read and found off (log.cpp); the fork guard sets its own bit in
// a forked child (fork_guard.cpp).
//
// Threads: each bit changes once, before any call can depend on it (at the
// library's load, or in a child before it runs anything); every call only
// reads the byte, relaxed.
#include "entry_gate.h"

std::atomic<uint8_t> g_entryGate{kGateLog};
