// Environments, connections, connect and disconnect, attributes and
// transactions.
using System;
using System.Collections.Generic;
using System.Text;

namespace TalvoOdbcCore
{
    internal sealed class DbcHandle : OdbcHandle
    {
        readonly object sync = new object();
        public EnvHandle Env;
        public IntPtr Db;
        public int Wide = MorvexOdbcImp.DefaultWideSize;
        public bool AutoCommit = true;
        public string Dsn = "", Database = "";
        public readonly List<StmtHandle> Statements = new List<StmtHandle>();
        public readonly Dictionary<int, long> Attributes = new Dictionary<int, long>();
        public override object Sync { get { return sync; } }
        public override int WideSize { get { return Wide; } }
    }

    public partial class MorvexOdbcImp
    {
        const int SQL_ATTR_ODBC_VERSION = 200, SQL_ATTR_OUTPUT_NTS = 10001;
        const int SQL_ATTR_ACCESS_MODE = 101, SQL_ATTR_AUTOCOMMIT = 102, SQL_ATTR_LOGIN_TIMEOUT = 103,
                  SQL_ATTR_TXN_ISOLATION = 108, SQL_ATTR_CURRENT_CATALOG = 109,
                  SQL_ATTR_CONNECTION_TIMEOUT = 113, SQL_ATTR_CONNECTION_DEAD = 1209;

        // Connections of each environment, for SQLEndTran on an environment.
        readonly Dictionary<EnvHandle, List<DbcHandle>> connectionsOf = new Dictionary<EnvHandle, List<DbcHandle>>();

        // ---- handles ----

        public short SQLAllocHandle(short HandleType, IntPtr InputHandle, IntPtr OutputHandlePtr)
        {
            if (OutputHandlePtr == IntPtr.Zero) return Odbc.ERROR;
            WritePointer(OutputHandlePtr, IntPtr.Zero);
            switch (HandleType)
            {
                case Odbc.HANDLE_ENV:
                {
                    var env = new EnvHandle();
                    lock (tableSync) connectionsOf[env] = new List<DbcHandle>();
                    WritePointer(OutputHandlePtr, Register(env));
                    return Odbc.SUCCESS;
                }
                case Odbc.HANDLE_DBC:
                    return Run<EnvHandle>(InputHandle, env =>
                    {
                        var dbc = new DbcHandle { Env = env };
                        WritePointer(OutputHandlePtr, Register(dbc));
                        lock (tableSync) connectionsOf[env].Add(dbc);
                        return Odbc.SUCCESS;
                    });
                case Odbc.HANDLE_STMT:
                    return Run<DbcHandle>(InputHandle, dbc =>
                    {
                        if (dbc.Db == IntPtr.Zero) return dbc.Post("08003", "Connection not open");
                        var stmt = new StmtHandle { Dbc = dbc };
                        for (int i = 0; i < stmt.Descs.Length; i++)
                        {
                            stmt.Descs[i] = new DescHandle { Stmt = stmt };
                            Register(stmt.Descs[i]);
                        }
                        dbc.Statements.Add(stmt);
                        WritePointer(OutputHandlePtr, Register(stmt));
                        return Odbc.SUCCESS;
                    });
                default:
                    return RunAny(InputHandle, h => h.Post("HYC00", "Optional feature not implemented: explicit descriptors"));
            }
        }

        public short SQLFreeHandle(short HandleType, IntPtr Handle)
        {
            switch (HandleType)
            {
                case Odbc.HANDLE_ENV:
                    return Run<EnvHandle>(Handle, env =>
                    {
                        lock (tableSync)
                        {
                            if (connectionsOf[env].Count > 0) return env.Post("HY010", "Function sequence error: connections remain");
                            connectionsOf.Remove(env);
                        }
                        Unregister(env);
                        return Odbc.SUCCESS;
                    });
                case Odbc.HANDLE_DBC:
                    return Run<DbcHandle>(Handle, dbc =>
                    {
                        if (dbc.Db != IntPtr.Zero) Disconnect(dbc);
                        lock (tableSync) connectionsOf[dbc.Env].Remove(dbc);
                        Unregister(dbc);
                        return Odbc.SUCCESS;
                    });
                case Odbc.HANDLE_STMT:
                    return Run<StmtHandle>(Handle, stmt =>
                    {
                        FreeStatement(stmt);
                        return Odbc.SUCCESS;
                    });
                default:
                    return RunAny(Handle, h => h.Post("HY017", "Invalid use of an automatically allocated descriptor handle"));
            }
        }

        // The ODBC 2 shapes; the library maps them onto the handle functions
        // itself, and they are here for a caller that reaches them directly.
        public short SQLAllocEnv(IntPtr EnvironmentHandlePtr) { return SQLAllocHandle(Odbc.HANDLE_ENV, IntPtr.Zero, EnvironmentHandlePtr); }
        public short SQLAllocConnect(IntPtr EnvironmentHandle, IntPtr ConnectionHandlePtr) { return SQLAllocHandle(Odbc.HANDLE_DBC, EnvironmentHandle, ConnectionHandlePtr); }
        public short SQLAllocStmt(IntPtr ConnectionHandle, IntPtr StatementHandlePtr) { return SQLAllocHandle(Odbc.HANDLE_STMT, ConnectionHandle, StatementHandlePtr); }
        public short SQLFreeEnv(IntPtr EnvironmentHandle) { return SQLFreeHandle(Odbc.HANDLE_ENV, EnvironmentHandle); }
        public short SQLFreeConnect(IntPtr ConnectionHandle) { return SQLFreeHandle(Odbc.HANDLE_DBC, ConnectionHandle); }

        // ---- environment attributes ----

        public short SQLSetEnvAttr(IntPtr EnvironmentHandle, int Attribute, IntPtr ValuePtr, int StringLength)
        {
            return Run<EnvHandle>(EnvironmentHandle, env =>
            {
                long value = ValuePtr.ToInt64();
                if (Attribute == SQL_ATTR_ODBC_VERSION) env.OdbcVersion = (int)value;
                env.Attributes[Attribute] = value;
                return Odbc.SUCCESS;
            });
        }

        public short SQLGetEnvAttr(IntPtr EnvironmentHandle, int Attribute, IntPtr ValuePtr, int BufferLength, IntPtr StringLengthPtr)
        {
            return Run<EnvHandle>(EnvironmentHandle, env =>
            {
                long value;
                if (Attribute == SQL_ATTR_ODBC_VERSION) value = env.OdbcVersion;
                else if (Attribute == SQL_ATTR_OUTPUT_NTS) value = 1;
                else if (!env.Attributes.TryGetValue(Attribute, out value)) value = 0;
                WriteInt32(ValuePtr, value);
                return Odbc.SUCCESS;
            });
        }

        // ---- connecting ----

        // Connection string keys and values; keys without regard to case,
        // a value in braces may hold ';'.
        internal static Dictionary<string, string> ParseConnectionString(string s)
        {
            var result = new Dictionary<string, string>(StringComparer.OrdinalIgnoreCase);
            int i = 0;
            while (i < s.Length)
            {
                int eq = s.IndexOf('=', i);
                if (eq < 0) break;
                string key = s.Substring(i, eq - i).Trim().TrimStart(';').Trim();
                i = eq + 1;
                string value;
                if (i < s.Length && s[i] == '{')
                {
                    var b = new StringBuilder();
                    i++;
                    while (i < s.Length)
                    {
                        if (s[i] == '}')
                        {
                            if (i + 1 < s.Length && s[i + 1] == '}') { b.Append('}'); i += 2; continue; }
                            i++;
                            break;
                        }
                        b.Append(s[i++]);
                    }
                    value = b.ToString();
                    int semi = s.IndexOf(';', i);
                    i = semi < 0 ? s.Length : semi + 1;
                }
                else
                {
                    int semi = s.IndexOf(';', i);
                    if (semi < 0) semi = s.Length;
                    value = s.Substring(i, semi - i).Trim();
                    i = semi + 1;
                }
                if (key.Length > 0 && !result.ContainsKey(key)) result[key] = value;
            }
            return result;
        }

        static string Setting(Dictionary<string, string> settings, string dsn, string key)
        {
            string value;
            if (settings.TryGetValue(key, out value) && value.Length > 0) return value;
            return Profile.Get(dsn, key);
        }

        // The settings of a connection: the connection string's, then the
        // data source's entries in odbc.ini for what the string lacks.
        //   Database      the SQLite file (created when missing)
        //   WideCharSize  2 (UTF-16, unixODBC) or 4 (UTF-32, iODBC's wchar_t)
        short Connect(DbcHandle dbc, Dictionary<string, string> settings)
        {
            if (dbc.Db != IntPtr.Zero) return dbc.Post("08002", "Connection name in use");
            string dsn;
            settings.TryGetValue("DSN", out dsn);
            dsn = dsn ?? "";

            string width = Setting(settings, dsn, "WideCharSize");
            if (width != null)
            {
                if (width.Trim() == "2") dbc.Wide = 2;
                else if (width.Trim() == "4") dbc.Wide = 4;
                else return dbc.Post("HY024", "Invalid attribute value: WideCharSize must be 2 or 4");
            }

            string database = Setting(settings, dsn, "Database");
            if (string.IsNullOrEmpty(database))
            {
                return dbc.Post("08001", dsn.Length > 0
                    ? "Data source '" + dsn + "' has no Database entry"
                    : "No Database= in the connection string");
            }

            IntPtr db;
            int rc = Sqlite.Open(database, out db);
            if (rc != Sqlite.OK)
            {
                string message = db != IntPtr.Zero ? Sqlite.ErrorMessage(db) : "out of memory";
                if (db != IntPtr.Zero) Sqlite.sqlite3_close_v2(db);
                return dbc.Post("08001", "Unable to open '" + database + "': " + message, rc);
            }
            Sqlite.sqlite3_busy_timeout(db, 5000);
            Sqlite.sqlite3_extended_result_codes(db, 1);
            dbc.Db = db;
            dbc.Dsn = dsn;
            dbc.Database = database;
            return Odbc.SUCCESS;
        }

        public short SQLConnect(IntPtr ConnectionHandle, IntPtr ServerName, short NameLength1, IntPtr UserName, short NameLength2, IntPtr Authentication, short NameLength3)
        {
            return Run<DbcHandle>(ConnectionHandle, dbc =>
            {
                var settings = new Dictionary<string, string>(StringComparer.OrdinalIgnoreCase);
                settings["DSN"] = ReadNarrow(ServerName, NameLength1) ?? "";
                return Connect(dbc, settings);
            });
        }

        public short SQLConnectW(IntPtr ConnectionHandle, IntPtr ServerName, short NameLength1, IntPtr UserName, short NameLength2, IntPtr Authentication, short NameLength3)
        {
            return Run<DbcHandle>(ConnectionHandle, dbc =>
            {
                var settings = new Dictionary<string, string>(StringComparer.OrdinalIgnoreCase);
                settings["DSN"] = ReadWide(ServerName, NameLength1, SniffWidth(ServerName, NameLength1)) ?? "";
                dbc.Wide = DefaultWideSize;
                return Connect(dbc, settings);
            });
        }

        short DriverConnect(DbcHandle dbc, string input, IntPtr OutConnectionString, short BufferLength, IntPtr StringLength2Ptr, bool wide)
        {
            short rc = Connect(dbc, ParseConnectionString(input ?? ""));
            if (rc != Odbc.SUCCESS) return rc;
            // Everything was given: the completed string is the one passed.
            return PutText(dbc, OutConnectionString, BufferLength, StringLength2Ptr, input, wide ? dbc.Wide : 1);
        }

        public short SQLDriverConnect(IntPtr ConnectionHandle, IntPtr WindowHandle, IntPtr InConnectionString, short StringLength1, IntPtr OutConnectionString, short BufferLength, IntPtr StringLength2Ptr, ushort DriverCompletion)
        {
            return Run<DbcHandle>(ConnectionHandle, dbc =>
                DriverConnect(dbc, ReadNarrow(InConnectionString, StringLength1), OutConnectionString, BufferLength, StringLength2Ptr, false));
        }

        public short SQLDriverConnectW(IntPtr ConnectionHandle, IntPtr WindowHandle, IntPtr InConnectionString, short StringLength1, IntPtr OutConnectionString, short BufferLength, IntPtr StringLength2Ptr, ushort DriverCompletion)
        {
            return Run<DbcHandle>(ConnectionHandle, dbc =>
            {
                // The string itself is read at the width it looks like; the
                // connection's width is WideCharSize, from the string or its
                // data source, else unixODBC's.
                string input = ReadWide(InConnectionString, StringLength1, SniffWidth(InConnectionString, StringLength1));
                dbc.Wide = DefaultWideSize;
                return DriverConnect(dbc, input, OutConnectionString, BufferLength, StringLength2Ptr, true);
            });
        }

        void Disconnect(DbcHandle dbc)
        {
            foreach (StmtHandle stmt in dbc.Statements.ToArray()) FreeStatement(stmt);
            if (dbc.Db != IntPtr.Zero) Sqlite.sqlite3_close_v2(dbc.Db);
            dbc.Db = IntPtr.Zero;
        }

        public short SQLDisconnect(IntPtr ConnectionHandle)
        {
            return Run<DbcHandle>(ConnectionHandle, dbc =>
            {
                if (dbc.Db == IntPtr.Zero) return dbc.Post("08003", "Connection not open");
                Disconnect(dbc);
                return Odbc.SUCCESS;
            });
        }

        // ---- connection attributes ----

        short SetConnectAttr(DbcHandle dbc, int attribute, IntPtr value, int width)
        {
            long number = value.ToInt64();
            switch (attribute)
            {
                case SQL_ATTR_AUTOCOMMIT:
                {
                    bool on = number != 0;
                    if (on && !dbc.AutoCommit && dbc.Db != IntPtr.Zero)
                    {
                        short rc = EndTransaction(dbc, true);
                        if (rc == Odbc.ERROR) return rc;
                    }
                    dbc.AutoCommit = on;
                    return Odbc.SUCCESS;
                }
                case SQL_ATTR_CURRENT_CATALOG:
                    return Odbc.SUCCESS;
                default:
                    dbc.Attributes[attribute] = number;
                    return Odbc.SUCCESS;
            }
        }

        short GetConnectAttr(DbcHandle dbc, int attribute, IntPtr value, int bufferLength, IntPtr lengthPtr, int width)
        {
            long number;
            switch (attribute)
            {
                case SQL_ATTR_AUTOCOMMIT: number = dbc.AutoCommit ? 1 : 0; break;
                case SQL_ATTR_CONNECTION_DEAD: number = dbc.Db == IntPtr.Zero ? 1 : 0; break;
                case SQL_ATTR_TXN_ISOLATION: number = 8; break;
                case SQL_ATTR_ACCESS_MODE: number = 0; break;
                case SQL_ATTR_LOGIN_TIMEOUT:
                case SQL_ATTR_CONNECTION_TIMEOUT: number = 0; break;
                case SQL_ATTR_CURRENT_CATALOG:
                {
                    bool truncated;
                    long bytes = WriteText(value, bufferLength, "main", width, out truncated);
                    WriteInt32(lengthPtr, bytes);
                    return truncated ? dbc.Warn("01004", "String data, right truncated") : Odbc.SUCCESS;
                }
                default:
                    if (!dbc.Attributes.TryGetValue(attribute, out number))
                        return dbc.Post("HY092", "Invalid attribute/option identifier");
                    break;
            }
            WriteInt32(value, number);
            return Odbc.SUCCESS;
        }

        public short SQLSetConnectAttr(IntPtr ConnectionHandle, int Attribute, IntPtr ValuePtr, int StringLength)
        {
            return Run<DbcHandle>(ConnectionHandle, dbc => SetConnectAttr(dbc, Attribute, ValuePtr, 1));
        }

        public short SQLSetConnectAttrW(IntPtr ConnectionHandle, int Attribute, IntPtr ValuePtr, int StringLength)
        {
            return Run<DbcHandle>(ConnectionHandle, dbc => SetConnectAttr(dbc, Attribute, ValuePtr, dbc.Wide));
        }

        public short SQLGetConnectAttr(IntPtr ConnectionHandle, int Attribute, IntPtr ValuePtr, int BufferLength, IntPtr StringLengthPtr)
        {
            return Run<DbcHandle>(ConnectionHandle, dbc => GetConnectAttr(dbc, Attribute, ValuePtr, BufferLength, StringLengthPtr, 1));
        }

        public short SQLGetConnectAttrW(IntPtr ConnectionHandle, int Attribute, IntPtr ValuePtr, int BufferLength, IntPtr StringLengthPtr)
        {
            return Run<DbcHandle>(ConnectionHandle, dbc => GetConnectAttr(dbc, Attribute, ValuePtr, BufferLength, StringLengthPtr, dbc.Wide));
        }

        // ---- transactions ----

        // Commits or rolls back the connection's transaction, if one is open.
        // Cursors close first (SQL_CB_CLOSE), as SQLite cannot end a
        // transaction under a statement that is still stepping.
        short EndTransaction(DbcHandle dbc, bool commit)
        {
            if (dbc.Db == IntPtr.Zero) return dbc.Post("08003", "Connection not open");
            foreach (StmtHandle stmt in dbc.Statements) CloseCursor(stmt);
            if (Sqlite.sqlite3_get_autocommit(dbc.Db) != 0) return Odbc.SUCCESS;
            return ExecuteOn(dbc, commit ? "COMMIT" : "ROLLBACK");
        }

        short EndTran(short handleType, IntPtr handle, bool commit)
        {
            if (handleType == Odbc.HANDLE_DBC) return Run<DbcHandle>(handle, dbc => EndTransaction(dbc, commit));
            if (handleType != Odbc.HANDLE_ENV) return RunAny(handle, h => h.Post("HY092", "Invalid attribute/option identifier"));
            List<DbcHandle> connections = null;
            short envResult = Run<EnvHandle>(handle, env =>
            {
                lock (tableSync) connections = new List<DbcHandle>(connectionsOf[env]);
                return Odbc.SUCCESS;
            });
            if (envResult != Odbc.SUCCESS) return envResult;
            short result = Odbc.SUCCESS;
            foreach (DbcHandle dbc in connections)
            {
                if (dbc.Db == IntPtr.Zero) continue;
                if (Run<DbcHandle>(dbc.Address, d => EndTransaction(d, commit)) == Odbc.ERROR) result = Odbc.ERROR;
            }
            return result;
        }

        public short SQLEndTran(short HandleType, IntPtr Handle, short CompletionType)
        {
            return EndTran(HandleType, Handle, CompletionType == 0);
        }

        public short SQLTransact(IntPtr EnvironmentHandle, IntPtr ConnectionHandle, ushort CompletionType)
        {
            return ConnectionHandle != IntPtr.Zero
                ? EndTran(Odbc.HANDLE_DBC, ConnectionHandle, CompletionType == 0)
                : EndTran(Odbc.HANDLE_ENV, EnvironmentHandle, CompletionType == 0);
        }

        // Runs one statement of the core's own on the connection.
        short ExecuteOn(DbcHandle dbc, string sql)
        {
            int rc = Sqlite.Exec(dbc.Db, sql);
            return rc == Sqlite.OK ? Odbc.SUCCESS : PostSqlite(dbc, rc);
        }

        // A diagnostic for SQLite's last error on the handle's connection.
        static short PostSqlite(OdbcHandle h, IntPtr db, int rc)
        {
            string message = Sqlite.ErrorMessage(db) ?? ("SQLite error " + rc);
            return h.Post(SqlState(rc, message), message, rc);
        }

        static short PostSqlite(DbcHandle dbc, int rc) { return PostSqlite(dbc, dbc.Db, rc); }

        internal static string SqlState(int rc, string message)
        {
            switch (rc & 0xFF)
            {
                case Sqlite.CONSTRAINT: return "23000";
                case Sqlite.BUSY:
                case Sqlite.LOCKED: return "HYT00";
                case Sqlite.TOOBIG: return "22001";
                case Sqlite.MISMATCH: return "22018";
                case Sqlite.RANGE: return "07009";
                case Sqlite.CANTOPEN: return "08001";
                case Sqlite.ERROR:
                    if (message.StartsWith("no such table")) return "42S02";
                    if (message.StartsWith("no such column")) return "42S22";
                    if (message.Contains("already exists")) return message.StartsWith("index") ? "42S11" : "42S01";
                    if (message.Contains("syntax error") || message.StartsWith("incomplete input")) return "42000";
                    return "HY000";
                default: return "HY000";
            }
        }
    }
}
