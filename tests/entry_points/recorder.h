// What the recording cores hand the test program: one record per managed call,
// in the order of the calls.
#pragma once

#include <cstdint>
#include <vector>

struct RecordedCall {
    int slot;
    std::vector<int64_t> values;
};

// Forgets every record so far.
void ResetRecords();
// The records since the last reset, which it forgets.
std::vector<RecordedCall> TakeRecords();

// Called from managed code through [DllImport("__Internal")]: the program
// exports it (ENABLE_EXPORTS).
extern "C" __attribute__((visibility("default"))) void EntryRecord(int slot, int count,
                                                                   const int64_t *values);
