// The counted handle operations: the environment count, and the start and stop
// steps that it triggers.
#pragma once

#include <cstdint>

#include "odbc_types.h"

SQLRETURN AllocHandleCounted(const char *driverPath, SQLSMALLINT HandleType, SQLHANDLE InputHandle,
                             SQLHANDLE *OutputHandlePtr);
SQLRETURN FreeHandleCounted(const char *driverPath, SQLSMALLINT HandleType, SQLHANDLE Handle);

// The environment allocations minus frees, over every driver of the process.
int32_t EnvCountForTesting();
