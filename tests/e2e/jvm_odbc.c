/* The JVM host's JNI library (the native methods of Odbc.java): built with a
 * plain `cc -shared`, linked with unixODBC's -lodbc and bound lazily, as JNI
 * libraries are, and loaded by the JVM with dlopen(RTLD_LAZY), so that each
 * ODBC function is looked up at its first call, in the global scope first.
 *
 * A connection is a malloc'd pair of handles, its address the Java long. A
 * failed ODBC call throws java.sql.SQLException with the first diagnostic
 * record's SQLSTATE and message (SQLGetDiagRec).
 */
#include <jni.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sql.h>
#include <sqlext.h>

/* The environment and connection handles travel together in one calloc'd block, and its address is
   the jlong that Java holds. The connection handle is allocated from the environment, so each path
   that frees them releases the connection first and the environment second. */
typedef struct {
    SQLHENV env;
    SQLHDBC dbc;
} Connection;

/* Throws SQLException from the handle's first diagnostic record. */
static void ThrowDiag(JNIEnv *jni, SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc) {
    /* If SQLGetDiagRec fails, the fallback below rewrites both buffers, so what the failed call
       may have left in them never reaches the exception. */
    SQLCHAR state[6] = "HY000", message[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    /* Only record 1 is read, so a handle with several records reports just its first. */
    if (!SQL_SUCCEEDED(
            SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) {
        strcpy((char *)state, "HY000");
        /* With no record to read, the return code stands in for the message. For example,
           SQL_INVALID_HANDLE (-2) gives "no diagnostic, return code -2". */
        snprintf((char *)message, sizeof message, "no diagnostic, return code %d", rc);
    }
    /* When FindClass fails, the JVM already has its own exception pending, and returning leaves
       that one for Java to see. */
    jclass cls = (*jni)->FindClass(jni, "java/sql/SQLException");
    if (cls == NULL) return;
    /* The (reason, SQLState, vendorCode) constructor is used so that Java code can read the
       SQLSTATE and the native error code from the exception. */
    jmethodID init =
        (*jni)->GetMethodID(jni, cls, "<init>", "(Ljava/lang/String;Ljava/lang/String;I)V");
    jstring reason = (*jni)->NewStringUTF(jni, (const char *)message);
    jstring sqlState = (*jni)->NewStringUTF(jni, (const char *)state);
    /* A null here means a JNI call failed and left its own exception pending, so nothing is thrown
       on top of it. */
    if (init == NULL || reason == NULL || sqlState == NULL) return;
    jobject error = (*jni)->NewObject(jni, cls, init, reason, sqlState, (jint)native);
    if (error != NULL) (*jni)->Throw(jni, (jthrowable)error);
}

/* Returns the Connection's address, or 0 on any failure. When an ODBC call failed, the 0 comes
   with a pending SQLException. The target string is used as a complete connection string, and the
   driver manager is never allowed to prompt. */
JNIEXPORT jlong JNICALL Java_Odbc_connect(JNIEnv *jni, jclass cls, jstring target) {
    (void)cls;
    Connection *c = calloc(1, sizeof *c);
    if (c == NULL) return 0;
    /* There is no environment yet to hold diagnostics, so a failed allocation passes the null
       handle to ThrowDiag. */
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c->env);
    if (SQL_SUCCEEDED(rc)) {
        /* The ODBC version has to be set on the environment before a connection handle can be
           allocated from it. */
        SQLSetEnvAttr(c->env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
        rc = SQLAllocHandle(SQL_HANDLE_DBC, c->env, &c->dbc);
        /* Diagnostics for a failed connection-handle allocation are posted on the parent
           environment, so that handle is the one read. */
        if (!SQL_SUCCEEDED(rc)) ThrowDiag(jni, SQL_HANDLE_ENV, c->env, rc);
    } else {
        ThrowDiag(jni, SQL_HANDLE_ENV, SQL_NULL_HANDLE, rc);
    }
    /* rc still holds the last allocation result here, so the connect step runs only when both
       handles exist. */
    if (SQL_SUCCEEDED(rc)) {
        const char *text = (*jni)->GetStringUTFChars(jni, target, NULL);
        if (text == NULL) return 0;
        /* No output buffer is passed, because the completed connection string is not needed. */
        rc = SQLDriverConnect(c->dbc, NULL, (SQLCHAR *)text, SQL_NTS, NULL, 0, NULL,
                              SQL_DRIVER_NOPROMPT);
        (*jni)->ReleaseStringUTFChars(jni, target, text);
        /* The pointer is converted through intptr_t, which keeps the conversion to jlong well
           defined at any pointer width. */
        if (SQL_SUCCEEDED(rc)) return (jlong)(intptr_t)c;
        ThrowDiag(jni, SQL_HANDLE_DBC, c->dbc, rc);
    }
    /* This is the shared cleanup after an allocation or connect failure. calloc zeroed both
       handles, so only the handles that were actually allocated get freed. */
    if (c->dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, c->dbc);
    if (c->env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, c->env);
    free(c);
    return 0;
}

/* A zero handle is a no-op. A failed SQLDisconnect still throws, but the handles and the block are
   freed either way, so the Java long is dead after this call. */
JNIEXPORT void JNICALL Java_Odbc_disconnect(JNIEnv *jni, jclass cls, jlong handle) {
    (void)cls;
    Connection *c = (Connection *)(intptr_t)handle;
    if (c == NULL) return;
    SQLRETURN rc = SQLDisconnect(c->dbc);
    if (!SQL_SUCCEEDED(rc)) ThrowDiag(jni, SQL_HANDLE_DBC, c->dbc, rc);
    SQLFreeHandle(SQL_HANDLE_DBC, c->dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, c->env);
    free(c);
}

/* One bound parameter's storage, alive until the statement has run. */
typedef struct {
    /* Each slot holds the storage whose address SQLBindParameter records. The driver reads it at
       SQLExecute, so the array is freed only after that call. */
    SQLBIGINT integer;
    double real;
    char *text;
    /* Set to SQL_NULL_DATA for a null parameter and SQL_NTS for text. Integer and double bindings
       pass no indicator at all. */
    SQLLEN indicator;
} Parameter;

/* SQLPrepare, the parameters' SQLBindParameter and SQLExecute; NULL with a
 * pending exception when one of them failed. */
static SQLHSTMT Execute(JNIEnv *jni, Connection *c, jstring sql, jobjectArray parameters) {
    /* A returned handle has already run and is owned by the caller, who must free it. */
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, c->dbc, &stmt);
    if (!SQL_SUCCEEDED(rc)) {
        ThrowDiag(jni, SQL_HANDLE_DBC, c->dbc, rc);
        return SQL_NULL_HSTMT;
    }
    const char *text = (*jni)->GetStringUTFChars(jni, sql, NULL);
    if (text == NULL) {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return SQL_NULL_HSTMT;
    }
    /* The SQLPrepare result carries into the binding loop, whose condition stops at once on
       failure. A prepare error therefore reaches the ThrowDiag below with this statement's
       diagnostics. */
    rc = SQLPrepare(stmt, (SQLCHAR *)text, SQL_NTS);
    (*jni)->ReleaseStringUTFChars(jni, sql, text);

    /* A null array means a statement without parameters. */
    jsize count = parameters != NULL ? (*jni)->GetArrayLength(jni, parameters) : 0;
    /* At least one slot is allocated even for zero parameters. calloc leaves text NULL in every
       slot, so the free loop is harmless for slots that were never bound. */
    Parameter *values = calloc(count > 0 ? count : 1, sizeof *values);
    jclass longClass = (*jni)->FindClass(jni, "java/lang/Long");
    jclass integerClass = (*jni)->FindClass(jni, "java/lang/Integer");
    jclass doubleClass = (*jni)->FindClass(jni, "java/lang/Double");
    /* longValue is looked up on Number, so this one method id serves both Long and Integer values. */
    jmethodID longValue =
        (*jni)->GetMethodID(jni, (*jni)->FindClass(jni, "java/lang/Number"), "longValue", "()J");
    jmethodID doubleValue = (*jni)->GetMethodID(jni, doubleClass, "doubleValue", "()D");
    for (jsize i = 0; SQL_SUCCEEDED(rc) && i < count; ++i) {
        Parameter *p = &values[i];
        /* ODBC numbers markers from 1, so element i binds marker i + 1. The element's local
           reference is deleted at the end of each iteration, which keeps a long array within the
           JNI local-reference limit. */
        jobject value = (*jni)->GetObjectArrayElement(jni, parameters, i);
        SQLUSMALLINT number = (SQLUSMALLINT)(i + 1);
        if (value == NULL) {
            p->indicator = SQL_NULL_DATA;
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0,
                                  NULL, 0, &p->indicator);
        } else if ((*jni)->IsInstanceOf(jni, value, longClass) ||
                   (*jni)->IsInstanceOf(jni, value, integerClass)) {
            /* An Integer is widened through longValue and sent as BIGINT, just like a Long. For
               example, Integer 7 binds as the 64-bit value 7. */
            p->integer = (*jni)->CallLongMethod(jni, value, longValue);
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                  &p->integer, 0, NULL);
        } else if ((*jni)->IsInstanceOf(jni, value, doubleClass)) {
            p->real = (*jni)->CallDoubleMethod(jni, value, doubleValue);
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                  &p->real, 0, NULL);
        } else {
            /* Any other object is treated as a String. Its UTF bytes are copied with strdup
               because the JNI chars are released before SQLExecute reads the buffer. */
            const char *utf = (*jni)->GetStringUTFChars(jni, (jstring)value, NULL);
            if (utf != NULL) {
                p->text = strdup(utf);
                (*jni)->ReleaseStringUTFChars(jni, (jstring)value, utf);
            }
            /* With SQL_NTS the driver finds the length from the NUL. The column size is the byte
               length, so "héllo" gives 6. */
            p->indicator = SQL_NTS;
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                  p->text != NULL ? strlen(p->text) : 0, 0, p->text, 0,
                                  &p->indicator);
        }
        (*jni)->DeleteLocalRef(jni, value);
    }
    /* SQLExecute runs only when every bind succeeded. Its SQL_NO_DATA, from a searched UPDATE or
       DELETE that matched no rows, is not treated as an error below. */
    if (SQL_SUCCEEDED(rc)) rc = SQLExecute(stmt);
    /* The copies are released only now, after the driver has read the bound text. */
    for (jsize i = 0; i < count; ++i) free(values[i].text);
    free(values);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        ThrowDiag(jni, SQL_HANDLE_STMT, stmt, rc);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return SQL_NULL_HSTMT;
    }
    return stmt;
}

JNIEXPORT jlong JNICALL Java_Odbc_update(JNIEnv *jni, jclass cls, jlong handle, jstring sql,
                                         jobjectArray parameters) {
    (void)cls;
    SQLHSTMT stmt = Execute(jni, (Connection *)(intptr_t)handle, sql, parameters);
    if (stmt == SQL_NULL_HSTMT) return -1;
    /* Starts at -1, and that is the value returned alongside the exception if SQLRowCount fails
       without setting it. */
    SQLLEN rows = -1;
    SQLRETURN rc = SQLRowCount(stmt, &rows);
    if (!SQL_SUCCEEDED(rc)) ThrowDiag(jni, SQL_HANDLE_STMT, stmt, rc);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rows;
}

/* A column's value through SQLGetData(SQL_C_CHAR), in pieces until it is
 * whole; NULL for SQL NULL, and NULL with a pending exception on failure. */
static jstring Value(JNIEnv *jni, SQLHSTMT stmt, SQLUSMALLINT column, int *failed) {
    /* Each call fills at most 255 bytes and a NUL. A 600-byte value arrives as 255, 255 and 90
       bytes, the first two with SQL_SUCCESS_WITH_INFO. */
    char piece[256];
    char *whole = NULL;
    size_t length = 0;
    for (;;) {
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, piece, sizeof piece, &indicator);
        /* SQL_NO_DATA means the value has been consumed, so whatever was gathered so far is
           returned. */
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            ThrowDiag(jni, SQL_HANDLE_STMT, stmt, rc);
            *failed = 1;
            free(whole);
            return NULL;
        }
        /* SQL NULL leaves whole as NULL, so the row's array slot stays null in Java. */
        if (indicator == SQL_NULL_DATA) break;
        /* strlen is used rather than the indicator, because the indicator counts all the bytes
           still to come, not this piece's size. */
        size_t n = strlen(piece);
        /* The + 1 leaves room for the NUL that memcpy copies along with the n bytes, so whole is a
           C string after every round. */
        char *grown = realloc(whole, length + n + 1);
        if (grown == NULL) break;
        whole = grown;
        memcpy(whole + length, piece, n + 1);
        length += n;
        /* SQL_SUCCESS means this piece was the last one. SQL_SUCCESS_WITH_INFO (truncated) loops
           back for the next piece. */
        if (rc == SQL_SUCCESS) break;
    }
    /* An empty value still takes one round and leaves whole as "", so Java gets an empty string
       rather than null. */
    jstring result = whole != NULL ? (*jni)->NewStringUTF(jni, whole) : NULL;
    free(whole);
    return result;
}

/* Returns an ArrayList of String[] rows with one element per column, null standing for SQL NULL.
   Returns NULL, with the exception pending, when Execute failed. */
JNIEXPORT jobject JNICALL Java_Odbc_query(JNIEnv *jni, jclass cls, jlong handle, jstring sql,
                                          jobjectArray parameters) {
    (void)cls;
    SQLHSTMT stmt = Execute(jni, (Connection *)(intptr_t)handle, sql, parameters);
    if (stmt == SQL_NULL_HSTMT) return NULL;
    jclass listClass = (*jni)->FindClass(jni, "java/util/ArrayList");
    jclass stringClass = (*jni)->FindClass(jni, "java/lang/String");
    jmethodID init = (*jni)->GetMethodID(jni, listClass, "<init>", "()V");
    jmethodID add = (*jni)->GetMethodID(jni, listClass, "add", "(Ljava/lang/Object;)Z");
    jobject rows = (*jni)->NewObject(jni, listClass, init);
    SQLSMALLINT columns = 0;
    /* The column count is read once and sizes every row's array. */
    SQLNumResultCols(stmt, &columns);
    SQLRETURN rc;
    int failed = 0;
    /* failed stops fetching after the first column whose SQLGetData threw, and the inner loop
       stops at that column too. */
    while (!failed && SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
        jobjectArray row = (*jni)->NewObjectArray(jni, columns, stringClass, NULL);
        for (SQLUSMALLINT c = 1; !failed && c <= columns; ++c) {
            jstring value = Value(jni, stmt, c, &failed);
            if (value != NULL) {
                (*jni)->SetObjectArrayElement(jni, row, c - 1, value);
                (*jni)->DeleteLocalRef(jni, value);
            }
        }
        (*jni)->CallBooleanMethod(jni, rows, add, row);
        (*jni)->DeleteLocalRef(jni, row);
    }
    /* The normal end of the loop leaves rc at SQL_NO_DATA, and any other value is a fetch error. A
       Value failure has already thrown, so it is not thrown twice. */
    if (!failed && rc != SQL_NO_DATA) ThrowDiag(jni, SQL_HANDLE_STMT, stmt, rc);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rows;
}
