// The bound method table: the 113 managed ODBC methods by name and parameter
// count, in slot order, made from the function table.
#pragma once

#include "odbc_types.h"

struct BoundMethodRow {
    int slot;
    const char *name;
    int parameterCount;
    const char *missingMessage;  // "Unable to load the method '<name>'"
};

constexpr int kBoundMethodCount = 113;

inline constexpr BoundMethodRow kBoundMethodTable[] = {
#define ODBC_FUNCTION(slot, name, shape, count, ...) \
    {slot, #name, count, "Unable to load the method '" #name "'"},
#include "talvort/odbc_functions.def"
};

// Slot numbers by name: kSlot_SQLFetch, ...
enum BoundSlot : int {
#define ODBC_FUNCTION(slot, name, shape, count, ...) kSlot_##name = slot,
#include "talvort/odbc_functions.def"
};

namespace bound_method_table_checks {
constexpr bool RowsStandAtTheirSlots() {
    int i = 0;
    for (const BoundMethodRow &row : kBoundMethodTable) {
        if (row.slot != i++) return false;
    }
    return i == kBoundMethodCount;
}
static_assert(RowsStandAtTheirSlots(), "113 rows, each at its own slot");

// The parameter count column agrees with the parameters listed.
#define ODBC_FUNCTION(slot, name, shape, count, ...) \
    static_assert(TALVORT_NARG(__VA_ARGS__) == count, #name ": parameter count");
#include "talvort/odbc_functions.def"
}  // namespace bound_method_table_checks
