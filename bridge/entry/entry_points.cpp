// The exported RT_ entry points, ANSI and wide, made from the function table.
// Each logs its own exported name, then forwards its arguments unchanged.
#include "talvort/talvort.h"

#include "../host/env_counting.h"
#include "../host/log.h"
#include "forward.h"
#include "handle_entry_points.h"

// The plain shape: the worker of the function's own name.
#define TV_ENTRY_PLAIN(name, ...)                                                        \
    TV_EXPORT SQLRETURN RT_##name(const char *driverPath, TV_MAP(TV_DECL, __VA_ARGS__)) { \
        LogMessage("RT_" #name);                                                         \
        return entry::Forward(driverPath, [&](DriverContext *context) {                  \
            return context->name(TV_MAP(TV_NAME, __VA_ARGS__));                          \
        });                                                                              \
    }

// The handle functions go through the counted operations (handle_entry_points.h).
#define TV_ENTRY_COUNTED(name, ...)                                                      \
    TV_EXPORT SQLRETURN RT_##name(const char *driverPath, TV_MAP(TV_DECL, __VA_ARGS__)) { \
        LogMessage("RT_" #name);                                                         \
        return entry::Guarded(                                                           \
            [&] { return handles::name(driverPath, TV_MAP(TV_NAME, __VA_ARGS__)); });    \
    }
#define TV_ENTRY_ODBC2 TV_ENTRY_COUNTED

#define ODBC_FUNCTION(slot, name, shape, count, ...) TV_ENTRY_##shape(name, __VA_ARGS__)
#include "talvort/odbc_functions.def"
