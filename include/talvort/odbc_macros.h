/* Helpers for expanding the rows of odbc_functions.def.
 *
 * Each row lists its parameters as P(type, name), which the table turns into
 * one parenthesised group (type, name) per parameter. TV_MAP applies a macro
 * to every group, joined by commas:
 *   TV_MAP(TV_DECL, ...)  ->  SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber
 *   TV_MAP(TV_NAME, ...)  ->  StatementHandle, ColumnNumber
 *   TV_MAP(TV_TYPE, ...)  ->  SQLHSTMT, SQLUSMALLINT
 *   TV_MAP(TV_ADDR, ...)  ->  &StatementHandle, &ColumnNumber
 */
#ifndef TALVORT_ODBC_MACROS_H
#define TALVORT_ODBC_MACROS_H

#define TV_DECL(type, name) type name
#define TV_NAME(type, name) name
#define TV_TYPE(type, name) type
#define TV_ADDR(type, name) ((void *)&name)

#define TV_CAT_(a, b) a##b
#define TV_CAT(a, b) TV_CAT_(a, b)

#define TV_NARG(...) TV_NARG_(__VA_ARGS__, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define TV_NARG_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, n, ...) n

#define TV_MAP(m, ...) TV_CAT(TV_MAP_, TV_NARG(__VA_ARGS__))(m, __VA_ARGS__)
#define TV_MAP_1(m, x) m x
#define TV_MAP_2(m, x, ...) m x, TV_MAP_1(m, __VA_ARGS__)
#define TV_MAP_3(m, x, ...) m x, TV_MAP_2(m, __VA_ARGS__)
#define TV_MAP_4(m, x, ...) m x, TV_MAP_3(m, __VA_ARGS__)
#define TV_MAP_5(m, x, ...) m x, TV_MAP_4(m, __VA_ARGS__)
#define TV_MAP_6(m, x, ...) m x, TV_MAP_5(m, __VA_ARGS__)
#define TV_MAP_7(m, x, ...) m x, TV_MAP_6(m, __VA_ARGS__)
#define TV_MAP_8(m, x, ...) m x, TV_MAP_7(m, __VA_ARGS__)
#define TV_MAP_9(m, x, ...) m x, TV_MAP_8(m, __VA_ARGS__)
#define TV_MAP_10(m, x, ...) m x, TV_MAP_9(m, __VA_ARGS__)
#define TV_MAP_11(m, x, ...) m x, TV_MAP_10(m, __VA_ARGS__)
#define TV_MAP_12(m, x, ...) m x, TV_MAP_11(m, __VA_ARGS__)
#define TV_MAP_13(m, x, ...) m x, TV_MAP_12(m, __VA_ARGS__)

#endif
