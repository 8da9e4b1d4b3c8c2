// The native libraries the sample core calls: SQLite, and the driver
// manager's installer library for reading a data source's entries.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace TalvoOdbcCore
{
    // SQLite through the system's libsqlite3 ("sqlite3" is mapped to the
    // platform's file name by the runtime's configuration).
    internal static unsafe class Sqlite
    {
        const string Lib = "sqlite3";

        public const int OK = 0, ERROR = 1, BUSY = 5, LOCKED = 6, READONLY = 8, CANTOPEN = 14,
                         TOOBIG = 18, CONSTRAINT = 19, MISMATCH = 20, RANGE = 25, ROW = 100, DONE = 101;
        public const int INTEGER = 1, FLOAT = 2, TEXT = 3, BLOB = 4, NULL = 5;
        public const int OPEN_READWRITE = 0x2, OPEN_CREATE = 0x4, OPEN_FULLMUTEX = 0x10000;
        static readonly IntPtr Transient = new IntPtr(-1);

        [DllImport(Lib)] public static extern int sqlite3_open_v2(byte[] filename, out IntPtr db, int flags, IntPtr vfs);
        [DllImport(Lib)] public static extern int sqlite3_close_v2(IntPtr db);
        [DllImport(Lib)] public static extern int sqlite3_busy_timeout(IntPtr db, int ms);
        [DllImport(Lib)] public static extern int sqlite3_extended_result_codes(IntPtr db, int onoff);
        [DllImport(Lib)] public static extern IntPtr sqlite3_errmsg(IntPtr db);
        [DllImport(Lib)] public static extern int sqlite3_extended_errcode(IntPtr db);
        [DllImport(Lib)] public static extern int sqlite3_total_changes(IntPtr db);
        [DllImport(Lib)] public static extern int sqlite3_get_autocommit(IntPtr db);
        [DllImport(Lib)] public static extern IntPtr sqlite3_libversion();
        [DllImport(Lib)] public static extern int sqlite3_prepare_v2(IntPtr db, byte* sql, int bytes, out IntPtr stmt, out byte* tail);
        [DllImport(Lib)] public static extern int sqlite3_step(IntPtr stmt);
        [DllImport(Lib)] public static extern int sqlite3_reset(IntPtr stmt);
        [DllImport(Lib)] public static extern int sqlite3_finalize(IntPtr stmt);
        [DllImport(Lib)] public static extern int sqlite3_clear_bindings(IntPtr stmt);
        [DllImport(Lib)] public static extern int sqlite3_bind_parameter_count(IntPtr stmt);
        [DllImport(Lib)] public static extern int sqlite3_bind_null(IntPtr stmt, int index);
        [DllImport(Lib)] public static extern int sqlite3_bind_int64(IntPtr stmt, int index, long value);
        [DllImport(Lib)] public static extern int sqlite3_bind_double(IntPtr stmt, int index, double value);
        [DllImport(Lib)] static extern int sqlite3_bind_text(IntPtr stmt, int index, byte* text, int bytes, IntPtr destructor);
        [DllImport(Lib)] static extern int sqlite3_bind_blob(IntPtr stmt, int index, byte* data, int bytes, IntPtr destructor);
        [DllImport(Lib)] public static extern int sqlite3_column_count(IntPtr stmt);
        [DllImport(Lib)] static extern IntPtr sqlite3_column_name(IntPtr stmt, int column);
        [DllImport(Lib)] static extern IntPtr sqlite3_column_decltype(IntPtr stmt, int column);
        [DllImport(Lib)] static extern IntPtr sqlite3_column_table_name(IntPtr stmt, int column);
        [DllImport(Lib)] public static extern int sqlite3_column_type(IntPtr stmt, int column);
        [DllImport(Lib)] public static extern long sqlite3_column_int64(IntPtr stmt, int column);
        [DllImport(Lib)] public static extern double sqlite3_column_double(IntPtr stmt, int column);
        [DllImport(Lib)] static extern IntPtr sqlite3_column_text(IntPtr stmt, int column);
        [DllImport(Lib)] static extern IntPtr sqlite3_column_blob(IntPtr stmt, int column);
        [DllImport(Lib)] static extern int sqlite3_column_bytes(IntPtr stmt, int column);

        public static string Utf8(IntPtr p)
        {
            if (p == IntPtr.Zero) return null;
            byte* b = (byte*)p;
            int n = 0;
            while (b[n] != 0) n++;
            return Encoding.UTF8.GetString(b, n);
        }

        public static int Open(string path, out IntPtr db)
        {
            return sqlite3_open_v2(Encoding.UTF8.GetBytes(path + "\0"), out db,
                                   OPEN_READWRITE | OPEN_CREATE | OPEN_FULLMUTEX, IntPtr.Zero);
        }

        // Runs SQL of the core's own (no parameters, no rows wanted).
        public static int Exec(IntPtr db, string sql)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(sql + "\0");
            fixed (byte* p = bytes)
            {
                IntPtr stmt;
                byte* tail;
                int rc = sqlite3_prepare_v2(db, p, bytes.Length - 1, out stmt, out tail);
                if (rc != OK) return rc;
                do rc = sqlite3_step(stmt); while (rc == ROW);
                sqlite3_finalize(stmt);
                return rc == DONE ? OK : rc;
            }
        }

        public static string ErrorMessage(IntPtr db) { return Utf8(sqlite3_errmsg(db)); }
        public static string Version() { return Utf8(sqlite3_libversion()); }
        public static string ColumnName(IntPtr stmt, int i) { return Utf8(sqlite3_column_name(stmt, i)); }
        public static string ColumnDeclType(IntPtr stmt, int i) { return Utf8(sqlite3_column_decltype(stmt, i)); }

        // The column's table, where this SQLite was built with column metadata.
        public static string ColumnTable(IntPtr stmt, int i)
        {
            try { return Utf8(sqlite3_column_table_name(stmt, i)) ?? ""; }
            catch (EntryPointNotFoundException) { return ""; }
        }

        // The value's bytes as stored: UTF-8 text, or a blob.
        public static byte[] ColumnBytes(IntPtr stmt, int i, bool blob)
        {
            IntPtr p = blob ? sqlite3_column_blob(stmt, i) : sqlite3_column_text(stmt, i);
            int n = sqlite3_column_bytes(stmt, i);
            byte[] bytes = new byte[n];
            if (n > 0) Marshal.Copy(p, bytes, 0, n);
            return bytes;
        }

        public static int BindText(IntPtr stmt, int index, string value)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(value);
            fixed (byte* p = bytes) return sqlite3_bind_text(stmt, index, bytes.Length == 0 ? (byte*)&index : p, bytes.Length, Transient);
        }

        public static int BindBlob(IntPtr stmt, int index, byte[] value)
        {
            fixed (byte* p = value) return sqlite3_bind_blob(stmt, index, value.Length == 0 ? (byte*)&index : p, value.Length, Transient);
        }
    }

    // The installer library of the driver manager that loaded us: iODBC's
    // libiodbcinst when iODBC is in the process, unixODBC's libodbcinst
    // otherwise. Each reads the odbc.ini files of its own manager (ODBCSYSINI,
    // ODBCINI, ...), the files the manager itself found the driver by.
    internal static class Profile
    {
        [DllImport("libdl.so.2")] static extern IntPtr dlopen(string file, int mode);
        [DllImport("libdl.so.2")] static extern int dlclose(IntPtr handle);

        [DllImport("libodbcinst.so.2", EntryPoint = "SQLGetPrivateProfileString")]
        static extern int UnixOdbcProfileString(byte[] section, byte[] entry, byte[] defaultValue, byte[] buffer, int size, byte[] file);
        [DllImport("libiodbcinst.so.2", EntryPoint = "SQLGetPrivateProfileString")]
        static extern int IodbcProfileString(byte[] section, byte[] entry, byte[] defaultValue, byte[] buffer, int size, byte[] file);

        const int RTLD_LAZY = 1, RTLD_NOLOAD = 4;
        static int manager = -1;  // 0 unixODBC, 1 iODBC
        static readonly object sync = new object();

        static bool IsLoaded(string library)
        {
            IntPtr h = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
            if (h == IntPtr.Zero) return false;
            dlclose(h);
            return true;
        }

        static byte[] Z(string s) { return Encoding.UTF8.GetBytes((s ?? "") + "\0"); }

        // The value of `key` in the data source `dsn` of odbc.ini, or null.
        public static string Get(string dsn, string key)
        {
            if (string.IsNullOrEmpty(dsn)) return null;
            try
            {
                lock (sync)
                {
                    if (manager < 0) manager = IsLoaded("libiodbc.so.2") ? 1 : 0;
                    byte[] buffer = new byte[4096];
                    int n = manager == 1
                        ? IodbcProfileString(Z(dsn), Z(key), Z(""), buffer, buffer.Length, Z("odbc.ini"))
                        : UnixOdbcProfileString(Z(dsn), Z(key), Z(""), buffer, buffer.Length, Z("odbc.ini"));
                    if (n <= 0) return null;
                    int end = Array.IndexOf(buffer, (byte)0);
                    if (end < 0) end = Math.Min(n, buffer.Length);
                    return end == 0 ? null : Encoding.UTF8.GetString(buffer, 0, end);
                }
            }
            catch (DllNotFoundException) { return null; }
            catch (EntryPointNotFoundException) { return null; }
        }
    }
}
