#include "entry_gate.h"

// The log's bit stands until the log switch is read and found off.
std::atomic<uint8_t> g_entryGate{kGateLog};
