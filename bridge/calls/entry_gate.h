// What every entry point tests before anything else: one byte, zero on the
// common road. Each bit stands for a check that a call must make first: the
// log switch while it is unread or on, and a child forked after the runtime
// started (fork_guard.h). Set bits send the call through those checks.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint8_t kGateLog = 1;
constexpr uint8_t kGateForkedChild = 2;

// Hidden, as is all that a call reads: reached at its own address rather than
// through the GOT.
extern std::atomic<uint8_t> g_entryGate __attribute__((visibility("hidden")));

inline bool EntryGateClosed() {
    return __builtin_expect(g_entryGate.load(std::memory_order_relaxed) != 0, 0);
}
