// Catalog functions: SQLTables and SQLGetTypeInfo, as result sets of queries
// the core runs on SQLite itself.
using System;
using System.Collections.Generic;

namespace TalvoOdbcCore
{
    public partial class MorvexOdbcImp
    {
        const string TablesColumns =
            "NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, name AS TABLE_NAME, " +
            "CASE type WHEN 'view' THEN 'VIEW' ELSE 'TABLE' END AS TABLE_TYPE, NULL AS REMARKS";

        // The table types named in a SQLTables list such as "'TABLE','VIEW'".
        static List<string> TableTypes(string list)
        {
            var types = new List<string>();
            foreach (string part in list.Split(','))
            {
                string t = part.Trim().Trim('\'').Trim().ToUpperInvariant();
                if (t.Length > 0) types.Add(t);
            }
            return types;
        }

        short Tables(StmtHandle s, string catalog, string schema, string table, string type)
        {
            // SQL_ALL_TABLE_TYPES: the types alone.
            if (type == "%" && catalog == "" && schema == "" && table == "")
                return ExecDirect(s, "SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, NULL AS TABLE_NAME, t AS TABLE_TYPE, " +
                                     "NULL AS REMARKS FROM (SELECT 'TABLE' AS t UNION ALL SELECT 'VIEW')", null);
            // There are no catalogs or schemas to list, nor tables in any
            // catalog or schema but the unnamed one.
            bool none = (catalog != null && catalog != "" && catalog != "%") || (schema != null && schema != "" && schema != "%");
            string sql = "SELECT " + TablesColumns + " FROM sqlite_master WHERE type IN ('table', 'view')" +
                         " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name LIKE ?1 ESCAPE '\\'";
            if (none) sql += " AND 0";
            if (type != null && type != "%" && type.Length > 0)
            {
                List<string> types = TableTypes(type);
                bool tables = types.Contains("TABLE"), views = types.Contains("VIEW");
                if (!tables && !views) sql += " AND 0";
                else if (!tables) sql += " AND type = 'view'";
                else if (!views) sql += " AND type = 'table'";
            }
            sql += " ORDER BY TABLE_TYPE, TABLE_NAME";
            return ExecDirect(s, sql, new object[] { string.IsNullOrEmpty(table) ? "%" : table });
        }

        public short SQLTables(IntPtr StatementHandle, IntPtr CatalogName, short NameLength1, IntPtr SchemaName, short NameLength2, IntPtr TableName, short NameLength3, IntPtr TableType, short NameLength4)
        {
            return Run<StmtHandle>(StatementHandle, s => Tables(s,
                ReadNarrow(CatalogName, NameLength1), ReadNarrow(SchemaName, NameLength2),
                ReadNarrow(TableName, NameLength3), ReadNarrow(TableType, NameLength4)));
        }

        public short SQLTablesW(IntPtr StatementHandle, IntPtr CatalogName, short NameLength1, IntPtr SchemaName, short NameLength2, IntPtr TableName, short NameLength3, IntPtr TableType, short NameLength4)
        {
            return Run<StmtHandle>(StatementHandle, s => Tables(s,
                ReadWide(CatalogName, NameLength1, s.WideSize), ReadWide(SchemaName, NameLength2, s.WideSize),
                ReadWide(TableName, NameLength3, s.WideSize), ReadWide(TableType, NameLength4, s.WideSize)));
        }

        // The types SQLite stores, under the ODBC types the core reports, in
        // the 19 columns of SQLGetTypeInfo. Text and blobs have no length
        // limit worth reporting.
        const string TypeInfoValues =
            "('INTEGER', -5, 19, NULL, NULL, NULL, 1, 0, 3, 0, 0, 0, 'INTEGER', 0, 0, -5, NULL, 10, NULL), " +
            "('BLOB', -3, 1000000000, 'X''', '''', NULL, 1, 0, 0, NULL, 0, NULL, 'BLOB', NULL, NULL, -3, NULL, NULL, NULL), " +
            "('REAL', 8, 15, NULL, NULL, NULL, 1, 0, 3, 0, 0, 0, 'REAL', NULL, NULL, 8, NULL, 2, NULL), " +
            "('TEXT', 12, 1000000000, '''', '''', NULL, 1, 1, 3, NULL, 0, NULL, 'TEXT', NULL, NULL, 12, NULL, NULL, NULL), " +
            "('TEXT', -9, 1000000000, '''', '''', NULL, 1, 1, 3, NULL, 0, NULL, 'TEXT', NULL, NULL, -9, NULL, NULL, NULL)";

        static readonly string[] TypeInfoColumns = {
            "TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS",
            "NULLABLE", "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE",
            "AUTO_UNIQUE_VALUE", "LOCAL_TYPE_NAME", "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE",
            "SQL_DATETIME_SUB", "NUM_PREC_RADIX", "INTERVAL_PRECISION" };

        short TypeInfo(StmtHandle s, short dataType)
        {
            var columns = new List<string>();
            for (int i = 0; i < TypeInfoColumns.Length; i++) columns.Add("column" + (i + 1) + " AS " + TypeInfoColumns[i]);
            string sql = "SELECT " + string.Join(", ", columns) + " FROM (VALUES " + TypeInfoValues + ")" +
                         (dataType == 0 ? "" : " WHERE column2 = ?1") + " ORDER BY column2";
            return ExecDirect(s, sql, dataType == 0 ? null : new object[] { (long)dataType });
        }

        public short SQLGetTypeInfo(IntPtr StatementHandle, short DataType)
        {
            return Run<StmtHandle>(StatementHandle, s => TypeInfo(s, DataType));
        }

        public short SQLGetTypeInfoW(IntPtr StatementHandle, short DataType)
        {
            return Run<StmtHandle>(StatementHandle, s => TypeInfo(s, DataType));
        }
    }
}
