// The bound method table: the 113 managed ODBC methods by name, parameter
// count and the ODBC width of each parameter, in slot order, made from the
// function table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "odbc_types.h"

constexpr int kMaxParameterCount = 13;

struct BoundMethodRow {
    int slot;
    const char *name;
    int parameterCount;
    const char *missingMessage;  // "Unable to load the method '<name>'"
    // Bytes of each parameter's native copy (2, 4 or 8), as the argument-array
    // workers hold it; a bound method's parameter must have that width.
    uint8_t parameterBytes[kMaxParameterCount];
};

constexpr int kBoundMethodCount = 113;

#define TALVORT_BYTES(type, name) sizeof(type)
inline constexpr BoundMethodRow kBoundMethodTable[] = {
#define ODBC_FUNCTION(slot, name, shape, count, ...) \
    {slot,                                           \
     #name,                                          \
     count,                                          \
     "Unable to load the method '" #name "'",        \
     {TALVORT_MAP(TALVORT_BYTES, __VA_ARGS__)}},
#include "talvort/odbc_functions.def"
};
#undef TALVORT_BYTES

typedef struct _MonoClass MonoClass;
typedef struct _MonoMethod MonoMethod;

// The method of the class that binds to `row`: the first one that the class
// itself declares with the row's name and a signature that can take the call
// (method_table.cpp), or none. `pointerParameters` gets a bit for each of its
// parameters that is an unmanaged pointer (bit i for parameter i). When none
// binds, `misfit` gets what does not fit in a method of that name, e.g.
// "SQLFreeStmt's parameter 2 'Option' is System.Int32, 4 bytes wide where the
// call passes 2", cut to misfitSize - 1 bytes; it is empty when the class
// declares no method of that name, and when one binds.
MonoMethod *FindBoundMethod(MonoClass *managedClass, const BoundMethodRow &row,
                            uint16_t &pointerParameters, char *misfit, size_t misfitSize);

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

// Every parameter is 16, 32 or 64 bits wide, and only the row's own
// parameters have a width.
constexpr bool WidthsAreOdbcWidths() {
    for (const BoundMethodRow &row : kBoundMethodTable) {
        for (int i = 0; i < kMaxParameterCount; ++i) {
            int bytes = row.parameterBytes[i];
            if (i < row.parameterCount ? bytes != 2 && bytes != 4 && bytes != 8 : bytes != 0)
                return false;
        }
    }
    return true;
}
static_assert(WidthsAreOdbcWidths(), "parameter widths of 16, 32 or 64 bits");

// The parameter count column agrees with the parameters listed.
#define ODBC_FUNCTION(slot, name, shape, count, ...) \
    static_assert(TALVORT_NARG(__VA_ARGS__) == count, #name ": parameter count");
#include "talvort/odbc_functions.def"
}  // namespace bound_method_table_checks
