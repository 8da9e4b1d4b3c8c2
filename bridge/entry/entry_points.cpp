// The exported RT_ entry points, ANSI and wide, made from the function table.
// Each logs its own exported name (forward.h), then forwards its arguments
// unchanged.
#include "talvort/talvort.h"

#include "env_counting.h"
#include "forward.h"
#include "handle_entry_points.h"

// The plain shape: the worker of the function's own name.
#define TALVORT_ENTRY_PLAIN(name, ...)                                               \
    TALVORT_EXPORT SQLRETURN RT_##name(const char *driverPath,                       \
                                       TALVORT_MAP(TALVORT_DECL, __VA_ARGS__)) {     \
        return entry::Forward("RT_" #name, driverPath, [&](DriverContext *context) { \
            return context->name(TALVORT_MAP(TALVORT_NAME, __VA_ARGS__));            \
        });                                                                          \
    }

// The handle functions go through the counted operations (handle_entry_points.h).
#define TALVORT_ENTRY_COUNTED(name, ...)                                              \
    TALVORT_EXPORT SQLRETURN RT_##name(const char *driverPath,                        \
                                       TALVORT_MAP(TALVORT_DECL, __VA_ARGS__)) {      \
        return entry::Guarded("RT_" #name, [&] {                                      \
            return handles::name(driverPath, TALVORT_MAP(TALVORT_NAME, __VA_ARGS__)); \
        });                                                                           \
    }
#define TALVORT_ENTRY_ODBC2 TALVORT_ENTRY_COUNTED

#define ODBC_FUNCTION(slot, name, shape, count, ...) TALVORT_ENTRY_##shape(name, __VA_ARGS__)
#include "talvort/odbc_functions.def"
