/* Helpers for expanding the rows of odbc_functions.def.
 *
 * Each row lists its parameters as P(type, name), which the table turns into
 * one parenthesised group (type, name) per parameter. TALVORT_MAP applies a
 * macro to every group, joined by commas:
 *   TALVORT_MAP(TALVORT_DECL, ...)  ->  SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber
 *   TALVORT_MAP(TALVORT_NAME, ...)  ->  StatementHandle, ColumnNumber
 *   TALVORT_MAP(TALVORT_TYPE, ...)  ->  SQLHSTMT, SQLUSMALLINT
 *   TALVORT_MAP(TALVORT_ADDR, ...)  ->  &StatementHandle, &ColumnNumber
 */
#ifndef TALVORT_ODBC_MACROS_H
#define TALVORT_ODBC_MACROS_H

#define TALVORT_DECL(type, name) type name
#define TALVORT_NAME(type, name) name
#define TALVORT_TYPE(type, name) type
#define TALVORT_ADDR(type, name) ((void *)&name)

#define TALVORT_CAT_(a, b) a##b
#define TALVORT_CAT(a, b) TALVORT_CAT_(a, b)

#define TALVORT_NARG(...) TALVORT_NARG_(__VA_ARGS__, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define TALVORT_NARG_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, n, ...) n

#define TALVORT_MAP(m, ...) TALVORT_CAT(TALVORT_MAP_, TALVORT_NARG(__VA_ARGS__))(m, __VA_ARGS__)
#define TALVORT_MAP_1(m, x) m x
#define TALVORT_MAP_2(m, x, ...) m x, TALVORT_MAP_1(m, __VA_ARGS__)
#define TALVORT_MAP_3(m, x, ...) m x, TALVORT_MAP_2(m, __VA_ARGS__)
#define TALVORT_MAP_4(m, x, ...) m x, TALVORT_MAP_3(m, __VA_ARGS__)
#define TALVORT_MAP_5(m, x, ...) m x, TALVORT_MAP_4(m, __VA_ARGS__)
#define TALVORT_MAP_6(m, x, ...) m x, TALVORT_MAP_5(m, __VA_ARGS__)
#define TALVORT_MAP_7(m, x, ...) m x, TALVORT_MAP_6(m, __VA_ARGS__)
#define TALVORT_MAP_8(m, x, ...) m x, TALVORT_MAP_7(m, __VA_ARGS__)
#define TALVORT_MAP_9(m, x, ...) m x, TALVORT_MAP_8(m, __VA_ARGS__)
#define TALVORT_MAP_10(m, x, ...) m x, TALVORT_MAP_9(m, __VA_ARGS__)
#define TALVORT_MAP_11(m, x, ...) m x, TALVORT_MAP_10(m, __VA_ARGS__)
#define TALVORT_MAP_12(m, x, ...) m x, TALVORT_MAP_11(m, __VA_ARGS__)
#define TALVORT_MAP_13(m, x, ...) m x, TALVORT_MAP_12(m, __VA_ARGS__)

#endif
