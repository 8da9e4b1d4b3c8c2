/* libtalvort: the runtime library of the driver family.
 *
 * A driver library forwards every ODBC call it receives to the entry point of
 * the same name with an RT_ prefix, passing its own file path first:
 *
 *     SQLRETURN SQLFetch(SQLHSTMT s) { return RT_SQLFetch(self_path, s); }
 *
 * It also exports `const char *GetCoreName(void)`, the base name of its managed
 * core "<name>.DLL", which lies in the driver library's directory and holds the
 * class TalvoOdbcCore.MorvexOdbcImp.
 */
#ifndef TALVORT_H
#define TALVORT_H

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "talvort/odbc_macros.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The runtime interface version of this library: the number in its file
 * name (libtalvort.x64.<version>.so). */
int RT_Version(void);

#define ODBC_FUNCTION(slot, name, shape, count, ...) \
    SQLRETURN RT_##name(const char *driverPath, TALVORT_MAP(TALVORT_DECL, __VA_ARGS__));
#include "talvort/odbc_functions.def"

#ifdef __cplusplus
}
#endif

#endif
