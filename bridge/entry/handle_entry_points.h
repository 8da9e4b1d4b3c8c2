// The seven counted handle entry points: the ODBC 2 allocation and free
// functions reach the managed core as SQLAllocHandle and SQLFreeHandle with a
// fixed handle type.
#pragma once

#include "env_counting.h"

namespace handles {

// Passes the caller's handle type through unchanged, so the ODBC 3 call and its ODBC 2 forms below
// all meet in AllocHandleCounted.
inline SQLRETURN SQLAllocHandle(const char *driverPath, SQLSMALLINT HandleType,
                                SQLHANDLE InputHandle, SQLHANDLE *OutputHandlePtr) {
    return AllocHandleCounted(driverPath, HandleType, InputHandle, OutputHandlePtr);
}
inline SQLRETURN SQLAllocEnv(const char *driverPath, SQLHENV *EnvironmentHandlePtr) {
    // An environment has no parent handle, so the input handle is null and the type is fixed to
    // SQL_HANDLE_ENV.
    return AllocHandleCounted(driverPath, SQL_HANDLE_ENV, nullptr, EnvironmentHandlePtr);
}
inline SQLRETURN SQLAllocConnect(const char *driverPath, SQLHENV EnvironmentHandle,
                                 SQLHDBC *ConnectionHandlePtr) {
    // The environment handle becomes the parent (input) handle of the new connection.
    return AllocHandleCounted(driverPath, SQL_HANDLE_DBC, EnvironmentHandle, ConnectionHandlePtr);
}
inline SQLRETURN SQLAllocStmt(const char *driverPath, SQLHDBC ConnectionHandle,
                              SQLHSTMT *StatementHandlePtr) {
    // The connection handle becomes the parent (input) handle of the new statement.
    return AllocHandleCounted(driverPath, SQL_HANDLE_STMT, ConnectionHandle, StatementHandlePtr);
}
inline SQLRETURN SQLFreeHandle(const char *driverPath, SQLSMALLINT HandleType, SQLHANDLE Handle) {
    return FreeHandleCounted(driverPath, HandleType, Handle);
}
inline SQLRETURN SQLFreeEnv(const char *driverPath, SQLHENV EnvironmentHandle) {
    // The ODBC 2 frees reach the same counted free with the handle type fixed; only the type
    // differs.
    return FreeHandleCounted(driverPath, SQL_HANDLE_ENV, EnvironmentHandle);
}
inline SQLRETURN SQLFreeConnect(const char *driverPath, SQLHDBC ConnectionHandle) {
    return FreeHandleCounted(driverPath, SQL_HANDLE_DBC, ConnectionHandle);
}

}  // namespace handles
