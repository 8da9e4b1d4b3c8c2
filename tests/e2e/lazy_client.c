/* A client module as hosts load their ODBC clients: a shared object built
 * with a plain `cc -shared`, linked with unixODBC's -lodbc and bound lazily,
 * so that each ODBC function is looked up at its first call, in the global
 * scope first. lazy_host dlopens it RTLD_LAZY | RTLD_LOCAL.
 *
 *   int lazy_client_run(const char *connect, int count, char **statements)
 *
 * Connects with SQLDriverConnect, runs each statement with SQLExecDirect and
 * prints, per statement:
 *   columns: <name>|<name>...      then one line per row: <value>|<value>...
 *   rows: <count>                  for a statement without a result set
 *   error: <SQLSTATE> <message>    when it fails (the client goes on)
 * Values are read with SQLGetData(SQL_C_CHAR); NULL prints as NULL. Returns 0,
 * or 1 when it could not connect.
 */
#include <stdio.h>

#include <sql.h>
#include <sqlext.h>

static void PrintDiag(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc) {
    SQLCHAR state[6] = {0}, message[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(
            SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) {
        printf("error: %s %s\n", state, message);
    } else {
        printf("error: no diagnostic, return code %d\n", rc);
    }
}

static void PrintRows(SQLHSTMT stmt, SQLSMALLINT columns) {
    printf("columns: ");
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        SQLCHAR name[128] = {0};
        SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(stmt, c, name, sizeof name, &length, &type, &size, &digits, &nullable);
        printf("%s%s", c > 1 ? "|" : "", name);
    }
    printf("\n");
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            char value[256] = {0};
            SQLLEN indicator = 0;
            SQLRETURN got = SQLGetData(stmt, c, SQL_C_CHAR, value, sizeof value, &indicator);
            if (c > 1) printf("|");
            if (!SQL_SUCCEEDED(got)) {
                PrintDiag(SQL_HANDLE_STMT, stmt, got);
            } else {
                printf("%s", indicator == SQL_NULL_DATA ? "NULL" : value);
            }
        }
        printf("\n");
    }
    if (rc != SQL_NO_DATA) PrintDiag(SQL_HANDLE_STMT, stmt, rc);
}

static void Run(SQLHDBC dbc, const char *sql) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    if (!SQL_SUCCEEDED(rc)) {
        PrintDiag(SQL_HANDLE_DBC, dbc, rc);
        return;
    }
    rc = SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        PrintDiag(SQL_HANDLE_STMT, stmt, rc);
    } else {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        if (columns > 0) {
            PrintRows(stmt, columns);
        } else {
            SQLLEN rows = 0;
            SQLRowCount(stmt, &rows);
            printf("rows: %ld\n", (long)rows);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

int lazy_client_run(const char *connect, int count, char **statements) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return 1;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return 1;
    SQLCHAR out[1024] = {0};
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR *)connect, SQL_NTS, out, sizeof out,
                                    &outLength, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        PrintDiag(SQL_HANDLE_DBC, dbc, rc);
        return 1;
    }
    printf("connected\n");
    for (int i = 0; i < count; ++i) Run(dbc, statements[i]);
    rc = SQLDisconnect(dbc);
    if (!SQL_SUCCEEDED(rc)) PrintDiag(SQL_HANDLE_DBC, dbc, rc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    printf("disconnected\n");
    return 0;
}
