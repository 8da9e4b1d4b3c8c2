// SQLGetInfo: what the driver and SQLite can do, in the answers the driver
// managers and clients ask for.
using System;
using System.Collections.Generic;

namespace TalvoOdbcCore
{
    public partial class MorvexOdbcImp
    {
        // Each answer is a string, a ushort (SQLUSMALLINT) or a uint
        // (SQLUINTEGER and bitmasks).
        static readonly Dictionary<int, object> info = new Dictionary<int, object>
        {
            { 0, (ushort)0 },            // SQL_MAX_DRIVER_CONNECTIONS
            { 1, (ushort)0 },            // SQL_MAX_CONCURRENT_ACTIVITIES
            { 6, "libtalvosample.so" },  // SQL_DRIVER_NAME
            { 7, "01.00.0000" },         // SQL_DRIVER_VER
            { 8, 1u },                   // SQL_FETCH_DIRECTION: next
            { 9, (ushort)1 },            // SQL_ODBC_API_CONFORMANCE
            { 11, "N" },                 // SQL_ROW_UPDATES
            { 12, (ushort)1 },           // SQL_ODBC_SAG_CLI_CONFORMANCE
            { 13, "" },                  // SQL_SERVER_NAME
            { 14, "\\" },                // SQL_SEARCH_PATTERN_ESCAPE
            { 15, (ushort)1 },           // SQL_ODBC_SQL_CONFORMANCE
            { 16, "main" },              // SQL_DATABASE_NAME
            { 17, "SQLite" },            // SQL_DBMS_NAME
            { 19, "Y" },                 // SQL_ACCESSIBLE_TABLES
            { 20, "N" },                 // SQL_ACCESSIBLE_PROCEDURES
            { 21, "N" },                 // SQL_PROCEDURES
            { 22, (ushort)0 },           // SQL_CONCAT_NULL_BEHAVIOR: SQL_CB_NULL
            { 23, (ushort)1 },           // SQL_CURSOR_COMMIT_BEHAVIOR: SQL_CB_CLOSE
            { 24, (ushort)1 },           // SQL_CURSOR_ROLLBACK_BEHAVIOR: SQL_CB_CLOSE
            { 25, "N" },                 // SQL_DATA_SOURCE_READ_ONLY
            { 26, 8u },                  // SQL_DEFAULT_TXN_ISOLATION: serializable
            { 27, "Y" },                 // SQL_EXPRESSIONS_IN_ORDERBY
            { 28, (ushort)4 },           // SQL_IDENTIFIER_CASE: SQL_IC_MIXED
            { 29, "\"" },                // SQL_IDENTIFIER_QUOTE_CHAR
            { 30, (ushort)255 },         // SQL_MAX_COLUMN_NAME_LEN
            { 31, (ushort)255 },         // SQL_MAX_CURSOR_NAME_LEN
            { 32, (ushort)0 },           // SQL_MAX_SCHEMA_NAME_LEN
            { 33, (ushort)0 },           // SQL_MAX_PROCEDURE_NAME_LEN
            { 34, (ushort)0 },           // SQL_MAX_CATALOG_NAME_LEN
            { 35, (ushort)255 },         // SQL_MAX_TABLE_NAME_LEN
            { 36, "N" },                 // SQL_MULT_RESULT_SETS
            { 37, "Y" },                 // SQL_MULTIPLE_ACTIVE_TXN
            { 38, "Y" },                 // SQL_OUTER_JOINS
            { 39, "" },                  // SQL_SCHEMA_TERM
            { 40, "" },                  // SQL_PROCEDURE_TERM
            { 41, "" },                  // SQL_CATALOG_NAME_SEPARATOR
            { 42, "" },                  // SQL_CATALOG_TERM
            { 43, 1u },                  // SQL_SCROLL_CONCURRENCY: read only
            { 44, 1u },                  // SQL_SCROLL_OPTIONS: forward only
            { 45, "table" },             // SQL_TABLE_TERM
            { 46, (ushort)2 },           // SQL_TXN_CAPABLE: SQL_TC_ALL
            { 47, "" },                  // SQL_USER_NAME
            { 72, 8u },                  // SQL_TXN_ISOLATION_OPTION: serializable
            { 73, "N" },                 // SQL_INTEGRITY
            { 74, (ushort)2 },           // SQL_CORRELATION_NAME: SQL_CN_ANY
            { 75, (ushort)1 },           // SQL_NON_NULLABLE_COLUMNS
            { 77, "03.51" },             // SQL_DRIVER_ODBC_VER
            { 81, 3u },                  // SQL_GETDATA_EXTENSIONS: any column, any order
            { 84, (ushort)0 },           // SQL_FILE_USAGE
            { 85, (ushort)1 },           // SQL_NULL_COLLATION: SQL_NC_LOW
            { 86, 1u },                  // SQL_ALTER_TABLE: add column
            { 87, "Y" },                 // SQL_COLUMN_ALIAS
            { 88, (ushort)2 },           // SQL_GROUP_BY: contains select
            { 89, "" },                  // SQL_KEYWORDS
            { 90, "N" },                 // SQL_ORDER_BY_COLUMNS_IN_SELECT
            { 93, (ushort)3 },           // SQL_QUOTED_IDENTIFIER_CASE: SQL_IC_SENSITIVE
            { 94, "" },                  // SQL_SPECIAL_CHARACTERS
            { 95, 0x1Fu },               // SQL_SUBQUERIES
            { 96, 3u },                  // SQL_UNION
            { 103, "N" },                // SQL_MAX_ROW_SIZE_INCLUDES_LONG
            { 111, "N" },                // SQL_NEED_LONG_DATA_LEN
            { 113, "Y" },                // SQL_LIKE_ESCAPE_CLAUSE
            { 114, (ushort)0 },          // SQL_CATALOG_LOCATION
            { 115, 0x79u },              // SQL_OJ_CAPABILITIES
            { 116, (ushort)0 },          // SQL_ACTIVE_ENVIRONMENTS
            { 118, 1u },                 // SQL_SQL_CONFORMANCE: entry
            { 132, 1u },                 // SQL_CREATE_TABLE
            { 146, 1u },                 // SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1: next
            { 147, 1u },                 // SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2: read only
            { 152, 1u },                 // SQL_ODBC_INTERFACE_CONFORMANCE: core
            { 153, 2u },                 // SQL_PARAM_ARRAY_ROW_COUNTS: no batch
            { 154, 3u },                 // SQL_PARAM_ARRAY_SELECTS: no select
            { 169, 0x7Fu },              // SQL_AGGREGATE_FUNCTIONS
            { 10000, "1995" },           // SQL_XOPEN_CLI_YEAR
            { 10001, 0u },               // SQL_CURSOR_SENSITIVITY: unspecified
            { 10002, "N" },              // SQL_DESCRIBE_PARAMETER
            { 10004, "" },               // SQL_COLLATION_SEQ
            { 10005, (ushort)255 },      // SQL_MAX_IDENTIFIER_LEN
            { 10021, 0u },               // SQL_ASYNC_MODE: none
            { 10022, 0u },               // SQL_MAX_ASYNC_CONCURRENT_STATEMENTS
        };

        // The other numeric answers are zero: no such functions, conversions,
        // limits or cursor kinds.
        static bool IsZeroMask(int type)
        {
            return (type >= 48 && type <= 71) || (type >= 78 && type <= 80) || type == 82 || type == 83 ||
                   type == 91 || type == 92 || (type >= 97 && type <= 110 && type != 103) || type == 112 ||
                   type == 117 || type == 119 || type == 120 || type == 121 ||
                   (type >= 122 && type <= 145 && type != 132) || (type >= 148 && type <= 151) ||
                   (type >= 155 && type <= 168) || type == 170 || type == 173 || type == 174;
        }

        static readonly ushort[] shortLimits = { 97, 98, 99, 100, 101, 106, 107 };

        short GetInfo(DbcHandle dbc, ushort type, IntPtr value, short bufferLength, IntPtr lengthPtr, int width)
        {
            object answer;
            switch (type)
            {
                case 2: answer = dbc.Dsn; break;                         // SQL_DATA_SOURCE_NAME
                case 18: answer = Sqlite.Version(); break;               // SQL_DBMS_VER
                default:
                    if (info.TryGetValue(type, out answer)) break;
                    if (Array.IndexOf(shortLimits, type) >= 0) { answer = (ushort)0; break; }
                    if (IsZeroMask(type)) { answer = 0u; break; }
                    return dbc.Post("HY096", "Information type out of range: " + type);
            }
            if (answer is ushort)
            {
                WriteInt16(value, (ushort)answer);
                WriteInt16(lengthPtr, 2);
                return Odbc.SUCCESS;
            }
            if (answer is uint)
            {
                WriteInt32(value, (uint)answer);
                WriteInt16(lengthPtr, 4);
                return Odbc.SUCCESS;
            }
            // Strings: BufferLength and the length returned count bytes, for
            // the wide function too.
            bool truncated;
            long bytes = WriteText(value, bufferLength, (string)answer, width, out truncated);
            WriteInt16(lengthPtr, bytes);
            return truncated ? dbc.Warn("01004", "String data, right truncated") : Odbc.SUCCESS;
        }

        public short SQLGetInfo(IntPtr ConnectionHandle, ushort InfoType, IntPtr InfoValuePtr, short BufferLength, IntPtr StringLengthPtr)
        {
            return Run<DbcHandle>(ConnectionHandle, dbc => GetInfo(dbc, InfoType, InfoValuePtr, BufferLength, StringLengthPtr, 1));
        }

        public short SQLGetInfoW(IntPtr ConnectionHandle, ushort InfoType, IntPtr InfoValuePtr, short BufferLength, IntPtr StringLengthPtr)
        {
            return Run<DbcHandle>(ConnectionHandle, dbc => GetInfo(dbc, InfoType, InfoValuePtr, BufferLength, StringLengthPtr, dbc.Wide));
        }
    }
}
