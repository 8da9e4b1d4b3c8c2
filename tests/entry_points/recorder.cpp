/*
 * Keeps, behind one mutex, the calls that managed code reports through EntryRecord; the test
 * empties the list with ResetRecords and drains it with TakeRecords.
 */
#include "recorder.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<RecordedCall> g_records;

}  // namespace

void ResetRecords() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
}

std::vector<RecordedCall> TakeRecords() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<RecordedCall> taken;
    // The swap hands back every record and leaves the shared list empty, so each take also resets.
    taken.swap(g_records);
    return taken;
}

extern "C" void EntryRecord(int slot, int count, const int64_t *values) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.push_back({slot, std::vector<int64_t>(values, values + count)});
}
