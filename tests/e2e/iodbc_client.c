/* A small ODBC client for iODBC, through the wide functions with iODBC's
 * 4-byte SQLWCHAR (wchar_t), as applications meet it on macOS.
 *
 *   iodbc_client (--dsn NAME | --connect STRING) SQL...
 *
 * Connects with SQLConnectW or SQLDriverConnectW, runs each statement with
 * SQLExecDirectW and prints, per statement:
 *   columns: <name>|<name>...      then one line per row: <value>|<value>...
 *   rows: <count>                  for a statement without a result set
 *   error: <SQLSTATE> <message>    when it fails (the client goes on)
 * Values are read with SQLGetData(SQL_C_WCHAR) in small pieces, so that long
 * values come back through truncation (01004); NULL prints as NULL.
 *
 * unixODBC's headers cannot be used (their SQLWCHAR is 2 bytes, and iODBC's
 * own headers conflict with them as packages), so the few prototypes needed
 * are declared here; the program links iODBC's library by its file.
 */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

typedef void *SQLHANDLE;
typedef short SQLSMALLINT;
typedef unsigned short SQLUSMALLINT;
typedef int SQLINTEGER;
typedef long SQLLEN;
typedef unsigned long SQLULEN;
typedef short SQLRETURN;
typedef wchar_t SQLWCHAR;

#define SQL_HANDLE_ENV 1
#define SQL_HANDLE_DBC 2
#define SQL_HANDLE_STMT 3
#define SQL_ATTR_ODBC_VERSION 200
#define SQL_OV_ODBC3 3L
#define SQL_NTS (-3)
#define SQL_NULL_DATA (-1)
#define SQL_NO_TOTAL (-4)
#define SQL_NO_DATA 100
#define SQL_C_WCHAR (-8)
#define SQL_DRIVER_NOPROMPT 0
#define SQL_SUCCEEDED(rc) (((rc) & (~1)) == 0)

SQLRETURN SQLAllocHandle(SQLSMALLINT, SQLHANDLE, SQLHANDLE *);
SQLRETURN SQLFreeHandle(SQLSMALLINT, SQLHANDLE);
SQLRETURN SQLSetEnvAttr(SQLHANDLE, SQLINTEGER, void *, SQLINTEGER);
SQLRETURN SQLConnectW(SQLHANDLE, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                      SQLSMALLINT);
SQLRETURN SQLDriverConnectW(SQLHANDLE, void *, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                            SQLSMALLINT *, SQLUSMALLINT);
SQLRETURN SQLDisconnect(SQLHANDLE);
SQLRETURN SQLExecDirectW(SQLHANDLE, SQLWCHAR *, SQLINTEGER);
SQLRETURN SQLNumResultCols(SQLHANDLE, SQLSMALLINT *);
SQLRETURN SQLDescribeColW(SQLHANDLE, SQLUSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *,
                          SQLSMALLINT *, SQLULEN *, SQLSMALLINT *, SQLSMALLINT *);
SQLRETURN SQLFetch(SQLHANDLE);
SQLRETURN SQLGetData(SQLHANDLE, SQLUSMALLINT, SQLSMALLINT, void *, SQLLEN, SQLLEN *);
SQLRETURN SQLRowCount(SQLHANDLE, SQLLEN *);
SQLRETURN SQLGetDiagRecW(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR *, SQLINTEGER *, SQLWCHAR *,
                         SQLSMALLINT, SQLSMALLINT *);

static SQLWCHAR *Widen(const char *s) {
    size_t n = mbstowcs(NULL, s, 0);
    if (n == (size_t)-1) {
        fprintf(stderr, "not valid text in this locale: %s\n", s);
        exit(2);
    }
    SQLWCHAR *w = calloc(n + 1, sizeof(SQLWCHAR));
    mbstowcs(w, s, n + 1);
    return w;
}

static void PrintDiag(SQLSMALLINT type, SQLHANDLE handle) {
    SQLWCHAR state[6] = {0}, message[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, 1, state, &native, message, 512, &length))) {
        printf("error: %ls %ls\n", state, message);
    } else {
        printf("error: no diagnostic\n");
    }
}

/* One value through SQLGetData in pieces of 7 characters and a NUL. */
static int PrintValue(SQLHANDLE stmt, SQLUSMALLINT column) {
    SQLWCHAR piece[8];
    SQLLEN indicator = 0;
    int first = 1;
    for (;;) {
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, piece, sizeof piece, &indicator);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return 0;
        if (indicator == SQL_NULL_DATA) {
            printf("NULL");
            break;
        }
        /* The indicator counts the bytes still to come, this piece included. */
        if (first && indicator != SQL_NO_TOTAL && indicator % (SQLLEN)sizeof(SQLWCHAR) != 0) {
            printf("<odd length %ld>", (long)indicator);
        }
        first = 0;
        printf("%ls", piece);
        if (rc == 0) break;
    }
    return 1;
}

static void Run(SQLHANDLE dbc, const char *sql) {
    SQLHANDLE stmt = NULL;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
        PrintDiag(SQL_HANDLE_DBC, dbc);
        return;
    }
    SQLWCHAR *text = Widen(sql);
    if (!SQL_SUCCEEDED(SQLExecDirectW(stmt, text, SQL_NTS))) {
        PrintDiag(SQL_HANDLE_STMT, stmt);
    } else {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        if (columns == 0) {
            SQLLEN rows = 0;
            SQLRowCount(stmt, &rows);
            printf("rows: %ld\n", (long)rows);
        } else {
            printf("columns: ");
            for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                SQLWCHAR name[128] = {0};
                SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
                SQLULEN size = 0;
                SQLDescribeColW(stmt, c, name, 128, &length, &type, &size, &digits, &nullable);
                printf("%s%ls", c > 1 ? "|" : "", name);
                if ((size_t)length != wcslen(name)) printf("<name length %d>", length);
            }
            printf("\n");
            SQLRETURN rc;
            while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
                for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                    if (c > 1) printf("|");
                    if (!PrintValue(stmt, c)) PrintDiag(SQL_HANDLE_STMT, stmt);
                }
                printf("\n");
            }
            if (rc != SQL_NO_DATA) PrintDiag(SQL_HANDLE_STMT, stmt);
        }
    }
    free(text);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

int main(int argc, char **argv) {
    if (argc < 3 || (strcmp(argv[1], "--dsn") != 0 && strcmp(argv[1], "--connect") != 0)) {
        fprintf(stderr, "usage: %s (--dsn NAME | --connect STRING) SQL...\n", argv[0]);
        return 2;
    }
    if (setlocale(LC_ALL, "C.UTF-8") == NULL) setlocale(LC_ALL, "");
    setvbuf(stdout, NULL, _IOLBF, 0);

    SQLHANDLE env = NULL, dbc = NULL;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, NULL, &env))) return 3;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (void *)SQL_OV_ODBC3, 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return 3;

    SQLWCHAR *target = Widen(argv[2]);
    SQLRETURN rc;
    if (strcmp(argv[1], "--dsn") == 0) {
        rc = SQLConnectW(dbc, target, SQL_NTS, NULL, 0, NULL, 0);
    } else {
        SQLWCHAR out[1024] = {0};
        SQLSMALLINT outLength = 0;
        rc = SQLDriverConnectW(dbc, NULL, target, SQL_NTS, out, 1024, &outLength,
                               SQL_DRIVER_NOPROMPT);
    }
    free(target);
    if (!SQL_SUCCEEDED(rc)) {
        PrintDiag(SQL_HANDLE_DBC, dbc);
        return 1;
    }
    printf("connected\n");
    for (int i = 3; i < argc; ++i) Run(dbc, argv[i]);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
