/* The sample driver library: what a driver manager loads.
 *
 * It exports the whole ODBC API of the function table. Every function forwards
 * to libtalvort's RT_ entry point of the same name with this library's own
 * path first; the library finds the managed core "<GetCoreName()>.DLL" beside
 * this file. Only SQLGetFunctions, which has no entry point, is answered here.
 *
 * sql.h, sqlext.h and sqlucode.h (through talvort.h) declare the driver
 * manager's prototypes, so a forwarder whose types disagree with them does
 * not compile.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* dladdr */
#endif
#include <dlfcn.h>
#include <pthread.h>
#include <string.h>

#include "talvort/talvort.h"

#define DRIVER_EXPORT __attribute__((visibility("default")))

#ifndef SAMPLE_CORE_NAME
#define SAMPLE_CORE_NAME "TalvoSample"
#endif

static char g_selfPath[1024];
static pthread_once_t g_selfPathOnce = PTHREAD_ONCE_INIT;

static void FindSelfPath(void) {
    Dl_info info;
    if (dladdr((void *)&FindSelfPath, &info) != 0 && info.dli_fname != NULL) {
        strncpy(g_selfPath, info.dli_fname, sizeof g_selfPath - 1);
    }
}

/* The file this library was loaded from, as the dynamic loader knows it. */
static const char *SelfPath(void) {
    pthread_once(&g_selfPathOnce, FindSelfPath);
    return g_selfPath;
}

DRIVER_EXPORT const char *GetCoreName(void) { return SAMPLE_CORE_NAME; }

/* One forwarder per row; the ODBC 2 shapes are forwarded by their own RT_
 * names as well (the library maps them onto the handle functions). */
#define ODBC_FUNCTION(slot, name, shape, count, ...)                               \
    DRIVER_EXPORT SQLRETURN SQL_API name(TALVORT_MAP(TALVORT_DECL, __VA_ARGS__)) { \
        return RT_##name(SelfPath(), TALVORT_MAP(TALVORT_NAME, __VA_ARGS__));      \
    }
#include "talvort/odbc_functions.def"

/* The SQL_API_ identifiers of the exported functions, from the same table
 * (generated: the wide rows share the identifiers of their ANSI ones). */
static const SQLUSMALLINT kExportedFunctions[] = {
#include "sample_function_ids.h"
    SQL_API_SQLGETFUNCTIONS,
};

#define FUNCTION_COUNT (sizeof kExportedFunctions / sizeof kExportedFunctions[0])

static int IsExported(SQLUSMALLINT id) {
    for (size_t i = 0; i < FUNCTION_COUNT; ++i) {
        if (kExportedFunctions[i] == id) return 1;
    }
    return 0;
}

/* Everything the library exports is supported: a function the core does not
 * implement still answers, with HYC00, so the application gets a diagnostic. */
DRIVER_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                                SQLUSMALLINT *SupportedPtr) {
    (void)ConnectionHandle;
    if (SupportedPtr == NULL) return SQL_ERROR;
    if (FunctionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
        memset(SupportedPtr, 0, sizeof(SQLUSMALLINT) * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE);
        for (size_t i = 0; i < FUNCTION_COUNT; ++i) {
            SQLUSMALLINT id = kExportedFunctions[i];
            SupportedPtr[id >> 4] |= (SQLUSMALLINT)(1u << (id & 0xF));
        }
        return SQL_SUCCESS;
    }
    if (FunctionId == SQL_API_ALL_FUNCTIONS) {
        memset(SupportedPtr, 0, sizeof(SQLUSMALLINT) * 100);
        for (size_t i = 0; i < FUNCTION_COUNT; ++i) {
            if (kExportedFunctions[i] < 100) SupportedPtr[kExportedFunctions[i]] = SQL_TRUE;
        }
        return SQL_SUCCESS;
    }
    *SupportedPtr = IsExported(FunctionId) ? SQL_TRUE : SQL_FALSE;
    return SQL_SUCCESS;
}
