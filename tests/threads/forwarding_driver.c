/* A driver library that a driver manager can load: GetCoreName, and the few
 * ODBC functions that a session of the thread tests needs, each forwarded to
 * its RT_ entry point with this library's own path. The RT_ symbols are taken
 * from whichever copy of the library the process already has loaded. */
#define _GNU_SOURCE
#include <dlfcn.h>

#include "talvort/talvort.h"

#define EXPORT __attribute__((visibility("default")))

static const char *SelfPath(void) {
    static Dl_info info;
    if (info.dli_fname == 0) dladdr((void *)&SelfPath, &info);
    return info.dli_fname;
}

EXPORT const char *GetCoreName(void) { return FORWARDING_CORE_NAME; }

EXPORT SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE *output) {
    return RT_SQLAllocHandle(SelfPath(), type, input, output);
}
EXPORT SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    return RT_SQLFreeHandle(SelfPath(), type, handle);
}
EXPORT SQLRETURN SQLDriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR *in, SQLSMALLINT inLength,
                                  SQLCHAR *out, SQLSMALLINT outLength, SQLSMALLINT *outLengthPtr,
                                  SQLUSMALLINT completion) {
    return RT_SQLDriverConnect(SelfPath(), dbc, window, in, inLength, out, outLength, outLengthPtr,
                               completion);
}
EXPORT SQLRETURN SQLDisconnect(SQLHDBC dbc) { return RT_SQLDisconnect(SelfPath(), dbc); }
EXPORT SQLRETURN SQLExecDirect(SQLHSTMT stmt, SQLCHAR *text, SQLINTEGER length) {
    return RT_SQLExecDirect(SelfPath(), stmt, text, length);
}
