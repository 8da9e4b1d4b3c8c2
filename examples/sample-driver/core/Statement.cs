// Statements: prepare and execute with parameters, result columns, fetch and
// SQLGetData, row counts.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace TalvoOdbcCore
{
    internal sealed class Column
    {
        public string Name = "", Table = "", DeclType;
        public short SqlType;        // 0 until known (an expression before its first row)
        public long Size;
        public long Display;
        public string TypeName = "";
    }

    // One value of a result row, read from SQLite when the statement ran.
    // Text and numbers keep both forms SQLite gives, so that any target type
    // converts the way SQLite itself converts.
    internal struct Value
    {
        public int Type;        // Sqlite.INTEGER, FLOAT, TEXT, BLOB or NULL
        public long Int;
        public double Real;
        public byte[] Bytes;    // UTF-8 text, or the blob
    }

    internal sealed class ParamBinding
    {
        public short CType, SqlType;
        public IntPtr Value, Indicator;
        public long BufferLength;
    }

    internal sealed class ColBinding
    {
        public short CType;
        public IntPtr Value, Indicator;
        public long BufferLength;
    }

    internal sealed class StmtHandle : OdbcHandle
    {
        public DbcHandle Dbc;
        public IntPtr Prepared;          // sqlite3_stmt*
        public bool IsPrepared;          // by SQLPrepare, for SQLExecute
        public bool Executed;
        public Column[] Columns = new Column[0];
        // The open cursor's rows, all read when the statement ran: SQLite
        // then holds no read lock for a cursor the application leaves open,
        // and ends transactions and serves other connections freely.
        public bool CursorOpen, OnRow;
        public List<Value[]> Rows;
        public int RowIndex = -1;
        public long RowCount = -1;
        public readonly Dictionary<int, ParamBinding> Params = new Dictionary<int, ParamBinding>();
        public readonly Dictionary<int, ColBinding> Bound = new Dictionary<int, ColBinding>();
        // SQLGetData's place: the column being read and how far (-1: all of it).
        public int DataColumn;
        public long DataOffset;
        public readonly DescHandle[] Descs = new DescHandle[4];   // ARD, APD, IRD, IPD
        public readonly Dictionary<int, long> Attributes = new Dictionary<int, long>();
        public override object Sync { get { return Dbc.Sync; } }
        public override int WideSize { get { return Dbc.Wide; } }
    }

    public unsafe partial class MorvexOdbcImp
    {
        // SQL data types
        const short SQL_CHAR = 1, SQL_VARCHAR = 12, SQL_LONGVARCHAR = -1, SQL_WCHAR = -8, SQL_WVARCHAR = -9,
                    SQL_WLONGVARCHAR = -10, SQL_BIGINT = -5, SQL_INTEGER = 4, SQL_SMALLINT = 5, SQL_TINYINT = -6,
                    SQL_BIT = -7, SQL_DOUBLE = 8, SQL_FLOAT = 6, SQL_REAL = 7, SQL_NUMERIC = 2, SQL_DECIMAL = 3,
                    SQL_BINARY = -2, SQL_VARBINARY = -3, SQL_LONGVARBINARY = -4;
        // C data types
        const short C_CHAR = 1, C_WCHAR = -8, C_LONG = 4, C_SHORT = 5, C_SLONG = -16, C_ULONG = -18,
                    C_SSHORT = -15, C_USHORT = -17, C_TINYINT = -6, C_STINYINT = -26, C_UTINYINT = -28,
                    C_SBIGINT = -25, C_UBIGINT = -27, C_BIT = -7, C_DOUBLE = 8, C_FLOAT = 7, C_BINARY = -2,
                    C_DEFAULT = 99, C_TYPE_DATE = 91, C_TYPE_TIME = 92, C_TYPE_TIMESTAMP = 93;
        const long SQL_DATA_AT_EXEC = -2, SQL_LEN_DATA_AT_EXEC_OFFSET = -100;
        const int SQL_ATTR_ROW_ARRAY_SIZE = 27, SQL_ATTR_ROWS_FETCHED_PTR = 26, SQL_ATTR_ROW_STATUS_PTR = 25,
                  SQL_ATTR_CURSOR_TYPE = 6, SQL_ATTR_CONCURRENCY = 7, SQL_ATTR_PARAMSET_SIZE = 22,
                  SQL_ATTR_ROW_NUMBER = 14, SQL_ATTR_RETRIEVE_DATA = 11, SQL_ATTR_APP_ROW_DESC = 10010,
                  SQL_ATTR_IMP_PARAM_DESC = 10013;

        // ---- preparing ----

        void CloseCursor(StmtHandle s)
        {
            if (s.Prepared != IntPtr.Zero) Sqlite.sqlite3_reset(s.Prepared);
            s.CursorOpen = s.OnRow = false;
            s.Rows = null;
            s.RowIndex = -1;
        }

        void Unprepare(StmtHandle s)
        {
            CloseCursor(s);
            if (s.Prepared != IntPtr.Zero) Sqlite.sqlite3_finalize(s.Prepared);
            s.Prepared = IntPtr.Zero;
            s.IsPrepared = s.Executed = false;
            s.Columns = new Column[0];
            s.RowCount = -1;
        }

        void FreeStatement(StmtHandle s)
        {
            Unprepare(s);
            s.Dbc.Statements.Remove(s);
            foreach (DescHandle d in s.Descs) if (d != null) Unregister(d);
            Unregister(s);
        }

        static bool IsBlank(byte* p)
        {
            for (; *p != 0; p++) if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';') return false;
            return true;
        }

        // Prepares `sql`. With `direct` (SQLExecDirect) a text of several
        // statements runs all but the last one here, in order; the last one
        // stays prepared. SQLPrepare takes a single statement.
        short Prepare(StmtHandle s, string sql, bool direct)
        {
            Unprepare(s);
            if (sql == null) return s.Post("HY009", "Invalid use of null pointer");
            IntPtr db = s.Dbc.Db;
            byte[] bytes = Encoding.UTF8.GetBytes(sql + "\0");
            fixed (byte* start = bytes)
            {
                byte* p = start;
                for (;;)
                {
                    IntPtr stmt;
                    byte* tail;
                    int rc = Sqlite.sqlite3_prepare_v2(db, p, -1, out stmt, out tail);
                    if (rc != Sqlite.OK) return PostSqlite(s, db, rc);
                    if (stmt == IntPtr.Zero) break;   // only white space or comments were left
                    if (IsBlank(tail))
                    {
                        s.Prepared = stmt;
                        break;
                    }
                    if (!direct)
                    {
                        Sqlite.sqlite3_finalize(stmt);
                        return s.Post("HY000", "SQLPrepare takes one statement at a time");
                    }
                    short early = BeginIfNeeded(s);
                    if (early == Odbc.ERROR) { Sqlite.sqlite3_finalize(stmt); return early; }
                    int before = Sqlite.sqlite3_total_changes(db);
                    do rc = Sqlite.sqlite3_step(stmt); while (rc == Sqlite.ROW);
                    if (rc != Sqlite.DONE)
                    {
                        short failed = PostSqlite(s, db, rc);
                        Sqlite.sqlite3_finalize(stmt);
                        return failed;
                    }
                    s.RowCount = Sqlite.sqlite3_total_changes(db) - before;
                    Sqlite.sqlite3_finalize(stmt);
                    p = tail;
                }
            }
            if (s.Prepared == IntPtr.Zero)
            {
                if (direct && s.RowCount >= 0) return Odbc.SUCCESS;   // everything ran already
                return s.Post("42000", "Syntax error or access violation: no statement");
            }
            Describe(s);
            return Odbc.SUCCESS;
        }

        void Describe(StmtHandle s)
        {
            int count = Sqlite.sqlite3_column_count(s.Prepared);
            s.Columns = new Column[count];
            for (int i = 0; i < count; i++)
            {
                var c = new Column
                {
                    Name = Sqlite.ColumnName(s.Prepared, i) ?? "",
                    DeclType = Sqlite.ColumnDeclType(s.Prepared, i),
                    Table = Sqlite.ColumnTable(s.Prepared, i),
                };
                if (c.DeclType != null) SetColumnType(c, DeclaredType(c.DeclType), DeclaredLength(c.DeclType));
                s.Columns[i] = c;
            }
        }

        // SQLite's type affinity of a declared type, as the ODBC type the
        // column reports.
        static short DeclaredType(string decl)
        {
            string d = decl.ToUpperInvariant();
            if (d.Contains("INT")) return SQL_BIGINT;
            if (d.Contains("CHAR") || d.Contains("CLOB") || d.Contains("TEXT")) return SQL_VARCHAR;
            if (d.Contains("BLOB") || d.Length == 0) return SQL_VARBINARY;
            if (d.Contains("REAL") || d.Contains("FLOA") || d.Contains("DOUB")) return SQL_DOUBLE;
            return SQL_VARCHAR;
        }

        static long DeclaredLength(string decl)
        {
            int open = decl.IndexOf('('), close = decl.IndexOf(')');
            if (open < 0 || close < open) return 0;
            long n = 0;
            for (int i = open + 1; i < close; i++)
            {
                char ch = decl[i];
                if (ch == ',') break;
                if (ch < '0' || ch > '9') { if (ch == ' ') continue; return 0; }
                n = n * 10 + (ch - '0');
            }
            return n;
        }

        static void SetColumnType(Column c, short type, long length)
        {
            c.SqlType = type;
            switch (type)
            {
                case SQL_BIGINT: c.Size = 19; c.Display = 20; c.TypeName = "INTEGER"; break;
                case SQL_DOUBLE: c.Size = 15; c.Display = 24; c.TypeName = "REAL"; break;
                case SQL_VARBINARY:
                    c.Size = length > 0 ? length : 255; c.Display = 2 * c.Size; c.TypeName = "BLOB"; break;
                default:
                    c.Size = length > 0 ? length : 255; c.Display = c.Size; c.TypeName = "TEXT"; break;
            }
            if (c.DeclType != null) c.TypeName = c.DeclType;
        }

        // Columns without a declared type take the type of their first value.
        void ResolveTypes(StmtHandle s)
        {
            for (int i = 0; i < s.Columns.Length; i++)
            {
                Column c = s.Columns[i];
                if (c.SqlType != 0) continue;
                int vt = s.Rows != null && s.Rows.Count > 0 ? s.Rows[0][i].Type : Sqlite.NULL;
                SetColumnType(c, vt == Sqlite.INTEGER ? SQL_BIGINT : vt == Sqlite.FLOAT ? SQL_DOUBLE
                                 : vt == Sqlite.BLOB ? SQL_VARBINARY : SQL_VARCHAR, 0);
            }
        }

        short BeginIfNeeded(StmtHandle s)
        {
            if (s.Dbc.AutoCommit || Sqlite.sqlite3_get_autocommit(s.Dbc.Db) == 0) return Odbc.SUCCESS;
            int rc = Sqlite.Exec(s.Dbc.Db, "BEGIN");
            return rc == Sqlite.OK ? Odbc.SUCCESS : PostSqlite(s, s.Dbc.Db, rc);
        }

        // ---- executing ----

        // Runs the prepared statement with the bound parameters, or with the
        // core's own `values` for the catalog functions.
        short Execute(StmtHandle s, object[] values)
        {
            if (s.Prepared == IntPtr.Zero)
            {
                if (s.RowCount >= 0) return Odbc.SUCCESS;
                return s.Post("HY010", "Function sequence error");
            }
            CloseCursor(s);
            Sqlite.sqlite3_clear_bindings(s.Prepared);
            int count = Sqlite.sqlite3_bind_parameter_count(s.Prepared);
            for (int i = 1; i <= count; i++)
            {
                short bound;
                if (values != null) bound = BindValue(s, i, i <= values.Length ? values[i - 1] : null);
                else
                {
                    ParamBinding b;
                    if (!s.Params.TryGetValue(i, out b)) return s.Post("07002", "COUNT field incorrect: parameter " + i + " is not bound");
                    bound = BindParameterValue(s, i, b);
                }
                if (bound != Odbc.SUCCESS) return bound;
            }
            short begun = BeginIfNeeded(s);
            if (begun == Odbc.ERROR) return begun;

            IntPtr db = s.Dbc.Db;
            int before = Sqlite.sqlite3_total_changes(db);
            var rows = new List<Value[]>();
            int rc;
            while ((rc = Sqlite.sqlite3_step(s.Prepared)) == Sqlite.ROW) rows.Add(ReadRow(s.Prepared, s.Columns.Length));
            s.Executed = true;
            if (rc != Sqlite.DONE)
            {
                short failed = PostSqlite(s, db, rc);
                Sqlite.sqlite3_reset(s.Prepared);
                return failed;
            }
            Sqlite.sqlite3_reset(s.Prepared);
            s.CursorOpen = s.Columns.Length > 0;
            s.Rows = s.CursorOpen ? rows : null;
            s.RowIndex = -1;
            s.RowCount = s.CursorOpen ? -1 : Sqlite.sqlite3_total_changes(db) - before;
            ResolveTypes(s);
            return Odbc.SUCCESS;
        }

        static Value[] ReadRow(IntPtr stmt, int count)
        {
            var row = new Value[count];
            for (int i = 0; i < count; i++)
            {
                int type = Sqlite.sqlite3_column_type(stmt, i);
                row[i].Type = type;
                if (type == Sqlite.NULL) continue;
                if (type == Sqlite.BLOB)
                {
                    row[i].Bytes = Sqlite.ColumnBytes(stmt, i, true);
                    continue;
                }
                // The numeric forms first: reading the text changes how
                // SQLite holds a number.
                row[i].Int = Sqlite.sqlite3_column_int64(stmt, i);
                row[i].Real = Sqlite.sqlite3_column_double(stmt, i);
                row[i].Bytes = Sqlite.ColumnBytes(stmt, i, false);
            }
            return row;
        }

        short BindValue(StmtHandle s, int index, object value)
        {
            int rc;
            if (value == null) rc = Sqlite.sqlite3_bind_null(s.Prepared, index);
            else if (value is long) rc = Sqlite.sqlite3_bind_int64(s.Prepared, index, (long)value);
            else if (value is double) rc = Sqlite.sqlite3_bind_double(s.Prepared, index, (double)value);
            else if (value is byte[]) rc = Sqlite.BindBlob(s.Prepared, index, (byte[])value);
            else rc = Sqlite.BindText(s.Prepared, index, value.ToString());
            return rc == Sqlite.OK ? Odbc.SUCCESS : PostSqlite(s, s.Dbc.Db, rc);
        }

        static string Pad(long v, int width)
        {
            string t = v.ToString();
            return t.Length >= width ? t : new string('0', width - t.Length) + t;
        }

        // The application's parameter buffer as a value for SQLite.
        short BindParameterValue(StmtHandle s, int index, ParamBinding b)
        {
            IntPtr v = b.Value;
            long ind = b.Indicator != IntPtr.Zero ? *(long*)b.Indicator : Odbc.NTS;
            if (ind == Odbc.NULL_DATA || v == IntPtr.Zero) return BindValue(s, index, null);
            if (ind == SQL_DATA_AT_EXEC || ind <= SQL_LEN_DATA_AT_EXEC_OFFSET)
                return s.Post("HYC00", "Optional feature not implemented: data at execution");
            short ctype = b.CType == C_DEFAULT ? DefaultCType(b.SqlType) : b.CType;
            object value;
            switch (ctype)
            {
                case C_CHAR:
                    value = ReadNarrow(v, ind == Odbc.NTS ? Odbc.NTS : ind);
                    break;
                case C_WCHAR:
                    value = ReadWide(v, ind == Odbc.NTS ? Odbc.NTS : ind / s.WideSize, s.WideSize);
                    break;
                case C_LONG: case C_SLONG: value = (long)*(int*)v; break;
                case C_ULONG: value = (long)*(uint*)v; break;
                case C_SHORT: case C_SSHORT: value = (long)*(short*)v; break;
                case C_USHORT: value = (long)*(ushort*)v; break;
                case C_TINYINT: case C_STINYINT: value = (long)*(sbyte*)v; break;
                case C_UTINYINT: case C_BIT: value = (long)*(byte*)v; break;
                case C_SBIGINT: case C_UBIGINT: value = *(long*)v; break;
                case C_DOUBLE: value = *(double*)v; break;
                case C_FLOAT: value = (double)*(float*)v; break;
                case C_BINARY:
                {
                    long n = ind >= 0 ? ind : b.BufferLength;
                    var bytes = new byte[n];
                    Marshal.Copy(v, bytes, 0, (int)n);
                    value = bytes;
                    break;
                }
                case C_TYPE_DATE:
                {
                    short* d = (short*)v;
                    value = Pad(d[0], 4) + "-" + Pad((ushort)d[1], 2) + "-" + Pad((ushort)d[2], 2);
                    break;
                }
                case C_TYPE_TIME:
                {
                    ushort* t = (ushort*)v;
                    value = Pad(t[0], 2) + ":" + Pad(t[1], 2) + ":" + Pad(t[2], 2);
                    break;
                }
                case C_TYPE_TIMESTAMP:
                {
                    short* d = (short*)v;
                    uint fraction = *(uint*)((byte*)v + 12);
                    string text = Pad(d[0], 4) + "-" + Pad((ushort)d[1], 2) + "-" + Pad((ushort)d[2], 2) + " " +
                                  Pad((ushort)d[3], 2) + ":" + Pad((ushort)d[4], 2) + ":" + Pad((ushort)d[5], 2);
                    if (fraction != 0) text += "." + Pad(fraction / 1000, 6);
                    value = text;
                    break;
                }
                default:
                    return s.Post("HY003", "Invalid application buffer type " + ctype);
            }
            return BindValue(s, index, value);
        }

        static short DefaultCType(short sqlType)
        {
            switch (sqlType)
            {
                case SQL_BIGINT: return C_SBIGINT;
                case SQL_INTEGER: return C_SLONG;
                case SQL_SMALLINT: return C_SSHORT;
                case SQL_TINYINT: return C_STINYINT;
                case SQL_BIT: return C_BIT;
                case SQL_DOUBLE: case SQL_FLOAT: return C_DOUBLE;
                case SQL_REAL: return C_FLOAT;
                case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return C_BINARY;
                case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR: return C_WCHAR;
                default: return C_CHAR;
            }
        }

        public short SQLPrepare(IntPtr StatementHandle, IntPtr StatementText, int TextLength)
        {
            return Run<StmtHandle>(StatementHandle, s => PrepareOnly(s, ReadNarrow(StatementText, TextLength)));
        }

        public short SQLPrepareW(IntPtr StatementHandle, IntPtr StatementText, int TextLength)
        {
            return Run<StmtHandle>(StatementHandle, s => PrepareOnly(s, ReadWide(StatementText, TextLength, s.WideSize)));
        }

        short PrepareOnly(StmtHandle s, string sql)
        {
            short rc = Prepare(s, sql, false);
            s.IsPrepared = rc == Odbc.SUCCESS;
            return rc;
        }

        public short SQLExecute(IntPtr StatementHandle)
        {
            return Run<StmtHandle>(StatementHandle, s =>
                s.IsPrepared ? Execute(s, null) : s.Post("HY010", "Function sequence error: no prepared statement"));
        }

        short ExecDirect(StmtHandle s, string sql, object[] values)
        {
            short rc = Prepare(s, sql, true);
            return rc == Odbc.SUCCESS ? Execute(s, values) : rc;
        }

        public short SQLExecDirect(IntPtr StatementHandle, IntPtr StatementText, int TextLength)
        {
            return Run<StmtHandle>(StatementHandle, s => ExecDirect(s, ReadNarrow(StatementText, TextLength), null));
        }

        public short SQLExecDirectW(IntPtr StatementHandle, IntPtr StatementText, int TextLength)
        {
            return Run<StmtHandle>(StatementHandle, s => ExecDirect(s, ReadWide(StatementText, TextLength, s.WideSize), null));
        }

        // ---- parameters ----

        public short SQLBindParameter(IntPtr StatementHandle, ushort ParameterNumber, short InputOutputType, short ValueType, short ParameterType, ulong ColumnSize, short DecimalDigits, IntPtr ParameterValuePtr, long BufferLength, IntPtr StrLen_or_IndPtr)
        {
            return Run<StmtHandle>(StatementHandle, s =>
            {
                if (ParameterNumber < 1) return s.Post("07009", "Invalid descriptor index");
                if (InputOutputType != 1) return s.Post("HYC00", "Optional feature not implemented: output parameters");
                s.Params[ParameterNumber] = new ParamBinding
                {
                    CType = ValueType, SqlType = ParameterType, Value = ParameterValuePtr,
                    BufferLength = BufferLength, Indicator = StrLen_or_IndPtr,
                };
                return Odbc.SUCCESS;
            });
        }

        public short SQLBindParam(IntPtr StatementHandle, ushort ParameterNumber, short ValueType, short ParameterType, ulong LengthPrecision, short ParameterScale, IntPtr ParameterValue, IntPtr StrLen_or_Ind)
        {
            return SQLBindParameter(StatementHandle, ParameterNumber, 1, ValueType, ParameterType, LengthPrecision, ParameterScale, ParameterValue, 0, StrLen_or_Ind);
        }

        public short SQLSetParam(IntPtr StatementHandle, ushort ParameterNumber, short ValueType, short ParameterType, ulong LengthPrecision, short ParameterScale, IntPtr ParameterValue, IntPtr StrLen_or_Ind)
        {
            return SQLBindParam(StatementHandle, ParameterNumber, ValueType, ParameterType, LengthPrecision, ParameterScale, ParameterValue, StrLen_or_Ind);
        }

        public short SQLNumParams(IntPtr StatementHandle, IntPtr ParameterCountPtr)
        {
            return Run<StmtHandle>(StatementHandle, s =>
            {
                if (s.Prepared == IntPtr.Zero) return s.Post("HY010", "Function sequence error");
                WriteInt16(ParameterCountPtr, Sqlite.sqlite3_bind_parameter_count(s.Prepared));
                return Odbc.SUCCESS;
            });
        }

        // SQLite's parameters have no declared type: each is described as a
        // nullable VARCHAR, and a value arrives as whatever C type the
        // application binds (clients such as Node's odbc ask before binding).
        public short SQLDescribeParam(IntPtr StatementHandle, ushort ParameterNumber, IntPtr DataTypePtr, IntPtr ParameterSizePtr, IntPtr DecimalDigitsPtr, IntPtr NullablePtr)
        {
            return Run<StmtHandle>(StatementHandle, s =>
            {
                if (s.Prepared == IntPtr.Zero) return s.Post("HY010", "Function sequence error");
                if (ParameterNumber < 1 || ParameterNumber > Sqlite.sqlite3_bind_parameter_count(s.Prepared))
                    return s.Post("07009", "Invalid descriptor index");
                WriteInt16(DataTypePtr, SQL_VARCHAR);
                WriteInt64(ParameterSizePtr, 255);
                WriteInt16(DecimalDigitsPtr, 0);
                WriteInt16(NullablePtr, 1);   // SQL_NULLABLE
                return Odbc.SUCCESS;
            });
        }

        // ---- result columns ----

        public short SQLNumResultCols(IntPtr StatementHandle, IntPtr ColumnCountPtr)
        {
            return Run<StmtHandle>(StatementHandle, s =>
            {
                if (s.Prepared == IntPtr.Zero && s.RowCount < 0) return s.Post("HY010", "Function sequence error");
                WriteInt16(ColumnCountPtr, s.Columns.Length);
                return Odbc.SUCCESS;
            });
        }

        Column ColumnAt(StmtHandle s, int number)
        {
            if (number < 1 || number > s.Columns.Length) return null;
            Column c = s.Columns[number - 1];
            if (c.SqlType == 0) SetColumnType(c, SQL_VARCHAR, 0);
            return c;
        }

        short DescribeCol(StmtHandle s, ushort number, IntPtr name, short bufferLength, IntPtr nameLength, IntPtr dataType, IntPtr columnSize, IntPtr decimalDigits, IntPtr nullable, int width)
        {
            Column c = ColumnAt(s, number);
            if (c == null) return s.Post("07009", "Invalid descriptor index");
            WriteInt16(dataType, c.SqlType);
            WriteInt64(columnSize, c.Size);
            WriteInt16(decimalDigits, 0);
            WriteInt16(nullable, 2);   // SQL_NULLABLE_UNKNOWN
            return PutText(s, name, bufferLength, nameLength, c.Name, width);
        }

        public short SQLDescribeCol(IntPtr StatementHandle, ushort ColumnNumber, IntPtr ColumnName, short BufferLength, IntPtr NameLengthPtr, IntPtr DataTypePtr, IntPtr ColumnSizePtr, IntPtr DecimalDigitsPtr, IntPtr NullablePtr)
        {
            return Run<StmtHandle>(StatementHandle, s => DescribeCol(s, ColumnNumber, ColumnName, BufferLength, NameLengthPtr, DataTypePtr, ColumnSizePtr, DecimalDigitsPtr, NullablePtr, 1));
        }

        public short SQLDescribeColW(IntPtr StatementHandle, ushort ColumnNumber, IntPtr ColumnName, short BufferLength, IntPtr NameLengthPtr, IntPtr DataTypePtr, IntPtr ColumnSizePtr, IntPtr DecimalDigitsPtr, IntPtr NullablePtr)
        {
            return Run<StmtHandle>(StatementHandle, s => DescribeCol(s, ColumnNumber, ColumnName, BufferLength, NameLengthPtr, DataTypePtr, ColumnSizePtr, DecimalDigitsPtr, NullablePtr, s.WideSize));
        }

        short ColAttribute(StmtHandle s, ushort number, ushort field, IntPtr text, short bufferLength, IntPtr textLength, IntPtr numeric, int width)
        {
            if (field == 1001 || field == 0)   // SQL_DESC_COUNT, SQL_COLUMN_COUNT
            {
                WriteInt64(numeric, s.Columns.Length);
                return Odbc.SUCCESS;
            }
            Column c = ColumnAt(s, number);
            if (c == null) return s.Post("07009", "Invalid descriptor index");
            string str = null;
            long num = 0;
            switch (field)
            {
                case 1: case 1011: case 18: case 22: str = c.Name; break;              // NAME, LABEL, BASE_COLUMN_NAME
                case 15: case 23: str = c.Table; break;                                // TABLE_NAME, BASE_TABLE_NAME
                case 16: case 17: case 27: case 28: str = ""; break;                   // SCHEMA, CATALOG, LITERAL_PREFIX/SUFFIX
                case 14: case 29: str = c.TypeName; break;                             // TYPE_NAME, LOCAL_TYPE_NAME
                case 2: case 1002: num = c.SqlType; break;                             // CONCISE_TYPE, TYPE
                case 3: case 1003: case 4: case 1005: num = c.Size; break;             // LENGTH, PRECISION
                case 1013: num = c.SqlType == SQL_BIGINT || c.SqlType == SQL_DOUBLE ? 8 : c.Size; break;
                case 6: num = c.Display; break;                                        // DISPLAY_SIZE
                case 5: case 1006: num = 0; break;                                     // SCALE
                case 7: case 1008: num = 2; break;                                     // NULLABLE: unknown
                case 8: num = c.SqlType == SQL_BIGINT || c.SqlType == SQL_DOUBLE ? 0 : 1; break;   // UNSIGNED
                case 9: case 11: num = 0; break;                                       // FIXED_PREC_SCALE, AUTO_UNIQUE_VALUE
                case 10: num = 2; break;                                               // UPDATABLE: unknown
                case 12: num = c.SqlType == SQL_VARCHAR ? 1 : 0; break;                // CASE_SENSITIVE
                case 13: num = 3; break;                                               // SEARCHABLE
                case 32: num = c.SqlType == SQL_BIGINT ? 10 : c.SqlType == SQL_DOUBLE ? 2 : 0; break;
                case 1012: num = c.Name.Length > 0 ? 0 : 1; break;                     // UNNAMED
                default: return s.Post("HY091", "Invalid descriptor field identifier " + field);
            }
            if (str == null)
            {
                WriteInt64(numeric, num);
                return Odbc.SUCCESS;
            }
            bool truncated;
            long bytes = WriteText(text, bufferLength, str, width, out truncated);
            WriteInt16(textLength, bytes);
            return truncated ? s.Warn("01004", "String data, right truncated") : Odbc.SUCCESS;
        }

        public short SQLColAttribute(IntPtr StatementHandle, ushort ColumnNumber, ushort FieldIdentifier, IntPtr CharacterAttributePtr, short BufferLength, IntPtr StringLengthPtr, IntPtr NumericAttributePtr)
        {
            return Run<StmtHandle>(StatementHandle, s => ColAttribute(s, ColumnNumber, FieldIdentifier, CharacterAttributePtr, BufferLength, StringLengthPtr, NumericAttributePtr, 1));
        }

        public short SQLColAttributeW(IntPtr StatementHandle, ushort ColumnNumber, ushort FieldIdentifier, IntPtr CharacterAttributePtr, short BufferLength, IntPtr StringLengthPtr, IntPtr NumericAttributePtr)
        {
            return Run<StmtHandle>(StatementHandle, s => ColAttribute(s, ColumnNumber, FieldIdentifier, CharacterAttributePtr, BufferLength, StringLengthPtr, NumericAttributePtr, s.WideSize));
        }

        public short SQLColAttributes(IntPtr hstmt, ushort icol, ushort fDescType, IntPtr rgbDesc, short cbDescMax, IntPtr pcbDesc, IntPtr pfDesc)
        {
            return SQLColAttribute(hstmt, icol, fDescType, rgbDesc, cbDescMax, pcbDesc, pfDesc);
        }

        public short SQLColAttributesW(IntPtr hstmt, ushort icol, ushort fDescType, IntPtr rgbDesc, short cbDescMax, IntPtr pcbDesc, IntPtr pfDesc)
        {
            return SQLColAttributeW(hstmt, icol, fDescType, rgbDesc, cbDescMax, pcbDesc, pfDesc);
        }

        // ---- fetching ----

        public short SQLBindCol(IntPtr StatementHandle, ushort ColumnNumber, short TargetType, IntPtr TargetValuePtr, long BufferLength, IntPtr StrLen_or_IndPtr)
        {
            return Run<StmtHandle>(StatementHandle, s =>
            {
                if (ColumnNumber < 1) return s.Post("07009", "Invalid descriptor index: bookmarks are not supported");
                if (TargetValuePtr == IntPtr.Zero && StrLen_or_IndPtr == IntPtr.Zero) s.Bound.Remove(ColumnNumber);
                else s.Bound[ColumnNumber] = new ColBinding { CType = TargetType, Value = TargetValuePtr, BufferLength = BufferLength, Indicator = StrLen_or_IndPtr };
                return Odbc.SUCCESS;
            });
        }

        short Fetch(StmtHandle s)
        {
            if (!s.CursorOpen) return s.Post("24000", "Invalid cursor state");
            IntPtr fetched = AttributePointer(s, SQL_ATTR_ROWS_FETCHED_PTR);
            IntPtr status = AttributePointer(s, SQL_ATTR_ROW_STATUS_PTR);
            WriteInt64(fetched, 0);
            if (s.RowIndex + 1 >= s.Rows.Count)
            {
                s.OnRow = false;
                s.RowIndex = s.Rows.Count;
                return Odbc.NO_DATA;
            }
            s.RowIndex++;
            s.OnRow = true;
            s.DataColumn = 0;
            s.DataOffset = 0;
            WriteInt64(fetched, 1);
            if (status != IntPtr.Zero) WriteInt16(status, 0);   // SQL_ROW_SUCCESS

            short result = Odbc.SUCCESS;
            foreach (KeyValuePair<int, ColBinding> entry in s.Bound)
            {
                if (entry.Key > s.Columns.Length) continue;
                long offset = 0;
                ColBinding b = entry.Value;
                short rc = Transfer(s, entry.Key - 1, b.CType, b.Value, b.BufferLength, b.Indicator, ref offset);
                if (rc == Odbc.ERROR) return rc;
                if (rc == Odbc.SUCCESS_WITH_INFO) result = rc;
            }
            if (result == Odbc.SUCCESS_WITH_INFO && status != IntPtr.Zero) WriteInt16(status, 6);   // SQL_ROW_SUCCESS_WITH_INFO
            return result;
        }

        public short SQLFetch(IntPtr StatementHandle)
        {
            return Run<StmtHandle>(StatementHandle, Fetch);
        }

        public short SQLFetchScroll(IntPtr StatementHandle, short FetchOrientation, long FetchOffset)
        {
            return Run<StmtHandle>(StatementHandle, s =>
                FetchOrientation == 1 ? Fetch(s) : s.Post("HY106", "Fetch type out of range: the cursor is forward-only"));
        }

        static bool IsNumericText(byte[] t)
        {
            int i = 0, n = t.Length;
            while (i < n && t[i] == ' ') i++;
            if (i < n && (t[i] == '+' || t[i] == '-')) i++;
            int digits = 0;
            while (i < n && t[i] >= '0' && t[i] <= '9') { i++; digits++; }
            if (i < n && t[i] == '.') { i++; while (i < n && t[i] >= '0' && t[i] <= '9') { i++; digits++; } }
            if (digits == 0) return false;
            if (i < n && (t[i] == 'e' || t[i] == 'E'))
            {
                i++;
                if (i < n && (t[i] == '+' || t[i] == '-')) i++;
                int exp = 0;
                while (i < n && t[i] >= '0' && t[i] <= '9') { i++; exp++; }
                if (exp == 0) return false;
            }
            while (i < n && t[i] == ' ') i++;
            return i == n;
        }

        // Moves column `i` of the current row into an application buffer as C
        // type `ctype`. `offset` is how much of a character or binary value
        // earlier calls returned; -1 once all of it was.
        short Transfer(StmtHandle s, int i, short ctype, IntPtr target, long bufferLength, IntPtr indicator, ref long offset)
        {
            if (offset < 0) return Odbc.NO_DATA;
            Value value = s.Rows[s.RowIndex][i];
            int vt = value.Type;
            if (vt == Sqlite.NULL)
            {
                if (indicator == IntPtr.Zero) return s.Post("22002", "Indicator variable required but not supplied");
                WriteInt64(indicator, Odbc.NULL_DATA);
                offset = -1;
                return Odbc.SUCCESS;
            }
            if (ctype == C_DEFAULT) ctype = DefaultCType(s.Columns[i].SqlType);
            switch (ctype)
            {
                case C_CHAR: case C_WCHAR: case C_BINARY:
                {
                    byte[] bytes;
                    int unit;
                    if (ctype == C_BINARY) { bytes = value.Bytes; unit = 0; }
                    else if (ctype == C_CHAR) { bytes = value.Bytes; unit = 1; }
                    else { unit = s.WideSize; bytes = WideEncoding(unit).GetBytes(Encoding.UTF8.GetString(value.Bytes)); }
                    long remaining = bytes.Length - offset;
                    if (offset > 0 && remaining == 0) { offset = -1; return Odbc.NO_DATA; }
                    long room = Math.Max(0, bufferLength - unit);
                    long n = Math.Min(remaining, room);
                    if (unit > 1) n -= n % unit;
                    if (target != IntPtr.Zero)
                    {
                        if (n > 0) Marshal.Copy(bytes, (int)offset, target, (int)n);
                        if (unit > 0 && bufferLength >= unit) for (int k = 0; k < unit; k++) ((byte*)target)[n + k] = 0;
                    }
                    WriteInt64(indicator, remaining);
                    if (n < remaining)
                    {
                        offset += n;
                        return s.Warn("01004", "String data, right truncated");
                    }
                    offset = -1;
                    return Odbc.SUCCESS;
                }
                case C_DOUBLE: case C_FLOAT:
                {
                    if (vt == Sqlite.TEXT && !IsNumericText(value.Bytes))
                        return s.Post("22018", "Invalid character value for cast specification");
                    if (vt == Sqlite.BLOB) return s.Post("07006", "Restricted data type attribute violation");
                    double d = value.Real;
                    if (ctype == C_DOUBLE) { if (target != IntPtr.Zero) *(double*)target = d; WriteInt64(indicator, 8); }
                    else { if (target != IntPtr.Zero) *(float*)target = (float)d; WriteInt64(indicator, 4); }
                    offset = -1;
                    return Odbc.SUCCESS;
                }
                case C_LONG: case C_SLONG: case C_ULONG: case C_SHORT: case C_SSHORT: case C_USHORT:
                case C_TINYINT: case C_STINYINT: case C_UTINYINT: case C_SBIGINT: case C_UBIGINT: case C_BIT:
                {
                    if (vt == Sqlite.BLOB) return s.Post("07006", "Restricted data type attribute violation");
                    bool fractional = false;
                    long v;
                    if (vt == Sqlite.INTEGER) v = value.Int;
                    else
                    {
                        if (vt == Sqlite.TEXT && !IsNumericText(value.Bytes))
                            return s.Post("22018", "Invalid character value for cast specification");
                        double d = value.Real;
                        if (d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
                            return s.Post("22003", "Numeric value out of range");
                        v = (long)d;
                        fractional = v != d;
                    }
                    long min, max;
                    int size;
                    switch (ctype)
                    {
                        case C_LONG: case C_SLONG: min = int.MinValue; max = int.MaxValue; size = 4; break;
                        case C_ULONG: min = 0; max = uint.MaxValue; size = 4; break;
                        case C_SHORT: case C_SSHORT: min = short.MinValue; max = short.MaxValue; size = 2; break;
                        case C_USHORT: min = 0; max = ushort.MaxValue; size = 2; break;
                        case C_TINYINT: case C_STINYINT: min = sbyte.MinValue; max = sbyte.MaxValue; size = 1; break;
                        case C_UTINYINT: min = 0; max = byte.MaxValue; size = 1; break;
                        case C_BIT: min = 0; max = 1; size = 1; break;
                        case C_UBIGINT: min = 0; max = long.MaxValue; size = 8; break;
                        default: min = long.MinValue; max = long.MaxValue; size = 8; break;
                    }
                    if (v < min || v > max) return s.Post("22003", "Numeric value out of range");
                    if (target != IntPtr.Zero)
                    {
                        if (size == 8) *(long*)target = v;
                        else if (size == 4) *(int*)target = (int)v;
                        else if (size == 2) *(short*)target = (short)v;
                        else *(byte*)target = (byte)v;
                    }
                    WriteInt64(indicator, size);
                    offset = -1;
                    return fractional ? s.Warn("01S07", "Fractional truncation") : Odbc.SUCCESS;
                }
                default:
                    return s.Post("HY003", "Invalid application buffer type " + ctype);
            }
        }

        public short SQLGetData(IntPtr StatementHandle, ushort Col_or_Param_Num, short TargetType, IntPtr TargetValuePtr, long BufferLength, IntPtr StrLen_or_IndPtr)
        {
            return Run<StmtHandle>(StatementHandle, s =>
            {
                if (!s.OnRow) return s.Post("24000", "Invalid cursor state: no current row");
                if (Col_or_Param_Num < 1 || Col_or_Param_Num > s.Columns.Length) return s.Post("07009", "Invalid descriptor index");
                if (Col_or_Param_Num != s.DataColumn)
                {
                    s.DataColumn = Col_or_Param_Num;
                    s.DataOffset = 0;
                }
                long offset = s.DataOffset;
                short rc = Transfer(s, Col_or_Param_Num - 1, TargetType, TargetValuePtr, BufferLength, StrLen_or_IndPtr, ref offset);
                s.DataOffset = offset;
                return rc;
            });
        }

        public short SQLRowCount(IntPtr StatementHandle, IntPtr RowCountPtr)
        {
            return Run<StmtHandle>(StatementHandle, s =>
            {
                if (!s.Executed && s.RowCount < 0) return s.Post("HY010", "Function sequence error");
                WriteInt64(RowCountPtr, s.RowCount);
                return Odbc.SUCCESS;
            });
        }

        public short SQLMoreResults(IntPtr StatementHandle)
        {
            return Run<StmtHandle>(StatementHandle, s =>
            {
                CloseCursor(s);
                return Odbc.NO_DATA;
            });
        }

        public short SQLCloseCursor(IntPtr StatementHandle)
        {
            return Run<StmtHandle>(StatementHandle, s =>
            {
                if (!s.CursorOpen) return s.Post("24000", "Invalid cursor state");
                CloseCursor(s);
                return Odbc.SUCCESS;
            });
        }

        public short SQLCancel(IntPtr StatementHandle)
        {
            return Run<StmtHandle>(StatementHandle, s => Odbc.SUCCESS);
        }

        public short SQLFreeStmt(IntPtr StatementHandle, ushort Option)
        {
            return Run<StmtHandle>(StatementHandle, s =>
            {
                switch (Option)
                {
                    case 0: CloseCursor(s); return Odbc.SUCCESS;            // SQL_CLOSE
                    case 1: FreeStatement(s); return Odbc.SUCCESS;          // SQL_DROP
                    case 2: s.Bound.Clear(); return Odbc.SUCCESS;           // SQL_UNBIND
                    case 3: s.Params.Clear(); return Odbc.SUCCESS;          // SQL_RESET_PARAMS
                    default: return s.Post("HY092", "Invalid attribute/option identifier");
                }
            });
        }

        // ---- statement attributes ----

        static IntPtr AttributePointer(StmtHandle s, int attribute)
        {
            long v;
            return s.Attributes.TryGetValue(attribute, out v) ? new IntPtr(v) : IntPtr.Zero;
        }

        short SetStmtAttr(StmtHandle s, int attribute, IntPtr value)
        {
            long number = value.ToInt64();
            switch (attribute)
            {
                case SQL_ATTR_ROW_ARRAY_SIZE:
                case SQL_ATTR_PARAMSET_SIZE:
                    if (number == 1) return Odbc.SUCCESS;
                    return s.Warn("01S02", "Option value changed: one row at a time");
                case SQL_ATTR_CURSOR_TYPE:
                case SQL_ATTR_CONCURRENCY:
                    if (number == (attribute == SQL_ATTR_CONCURRENCY ? 1 : 0)) return Odbc.SUCCESS;
                    return s.Warn("01S02", "Option value changed: forward-only, read-only cursor");
                default:
                    if (attribute >= SQL_ATTR_APP_ROW_DESC && attribute <= SQL_ATTR_IMP_PARAM_DESC)
                        return s.Post("HYC00", "Optional feature not implemented: explicit descriptors");
                    s.Attributes[attribute] = number;
                    return Odbc.SUCCESS;
            }
        }

        short GetStmtAttr(StmtHandle s, int attribute, IntPtr value)
        {
            if (attribute >= SQL_ATTR_APP_ROW_DESC && attribute <= SQL_ATTR_IMP_PARAM_DESC)
            {
                WritePointer(value, s.Descs[attribute - SQL_ATTR_APP_ROW_DESC].Address);
                return Odbc.SUCCESS;
            }
            long number;
            switch (attribute)
            {
                case SQL_ATTR_ROW_ARRAY_SIZE: case SQL_ATTR_PARAMSET_SIZE: case SQL_ATTR_CONCURRENCY: number = 1; break;
                case SQL_ATTR_ROW_NUMBER: number = s.OnRow ? s.RowIndex + 1 : 0; break;
                case SQL_ATTR_RETRIEVE_DATA: number = 1; break;
                default:
                    if (!s.Attributes.TryGetValue(attribute, out number)) number = 0;
                    break;
            }
            WriteInt64(value, number);
            return Odbc.SUCCESS;
        }

        public short SQLSetStmtAttr(IntPtr StatementHandle, int Attribute, IntPtr ValuePtr, int StringLength)
        {
            return Run<StmtHandle>(StatementHandle, s => SetStmtAttr(s, Attribute, ValuePtr));
        }

        public short SQLSetStmtAttrW(IntPtr StatementHandle, int Attribute, IntPtr ValuePtr, int StringLength)
        {
            return Run<StmtHandle>(StatementHandle, s => SetStmtAttr(s, Attribute, ValuePtr));
        }

        public short SQLGetStmtAttr(IntPtr StatementHandle, int Attribute, IntPtr ValuePtr, int BufferLength, IntPtr StringLengthPtr)
        {
            return Run<StmtHandle>(StatementHandle, s => GetStmtAttr(s, Attribute, ValuePtr));
        }

        public short SQLGetStmtAttrW(IntPtr StatementHandle, int Attribute, IntPtr ValuePtr, int BufferLength, IntPtr StringLengthPtr)
        {
            return Run<StmtHandle>(StatementHandle, s => GetStmtAttr(s, Attribute, ValuePtr));
        }
    }
}
