// The sample core: ODBC over SQLite, as TalvoOdbcCore.MorvexOdbcImp.
//
// libtalvort calls one public method per ODBC function, by name, with each
// argument at its ODBC width and every handle or pointer as the caller's own
// address. This part holds the handles, their diagnostics, and the helpers
// that read and write the caller's memory; the ODBC functions are in the
// other parts, and Stubs.g.cs (generated) answers the rest with HYC00.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace TalvoOdbcCore
{
    internal static class Odbc
    {
        public const short SUCCESS = 0, SUCCESS_WITH_INFO = 1, ERROR = -1, INVALID_HANDLE = -2, NO_DATA = 100;
        public const short HANDLE_ENV = 1, HANDLE_DBC = 2, HANDLE_STMT = 3, HANDLE_DESC = 4;
        public const int NTS = -3;
        public const long NULL_DATA = -1;
        public const string Prefix = "[Talvo][Sample SQLite]";
    }

    internal sealed class DiagRecord
    {
        public string State;
        public int Native;
        public string Message;
    }

    internal abstract class OdbcHandle
    {
        public IntPtr Address;
        public readonly List<DiagRecord> Diags = new List<DiagRecord>();
        // Everything done on a handle happens under this lock: the
        // environment's own, or the connection's for a connection and all
        // its statements and descriptors (they share its SQLite connection).
        public abstract object Sync { get; }
        // Wide text width in bytes: 2 (UTF-16) or 4 (UTF-32).
        public abstract int WideSize { get; }

        public short Post(string state, string message, int native = 0)
        {
            Diags.Add(new DiagRecord { State = state, Native = native, Message = Odbc.Prefix + message });
            return Odbc.ERROR;
        }

        public short Warn(string state, string message)
        {
            Post(state, message);
            return Odbc.SUCCESS_WITH_INFO;
        }
    }

    internal sealed class EnvHandle : OdbcHandle
    {
        readonly object sync = new object();
        public int OdbcVersion = 3;
        public readonly Dictionary<int, long> Attributes = new Dictionary<int, long>();
        public override object Sync { get { return sync; } }
        public override int WideSize { get { return MorvexOdbcImp.DefaultWideSize; } }
    }

    internal sealed class DescHandle : OdbcHandle
    {
        public StmtHandle Stmt;
        public override object Sync { get { return Stmt.Sync; } }
        public override int WideSize { get { return Stmt.WideSize; } }
    }

    public partial class MorvexOdbcImp
    {
        // The width of SQLWCHAR when nothing says otherwise: unixODBC's.
        internal const int DefaultWideSize = 2;

        readonly object tableSync = new object();
        readonly Dictionary<IntPtr, OdbcHandle> handles = new Dictionary<IntPtr, OdbcHandle>();

        public MorvexOdbcImp() { }

        // ---- the handle table ----

        IntPtr Register(OdbcHandle handle)
        {
            // A small block of native memory gives each handle an address of
            // its own that no other handle can have while it lives.
            handle.Address = Marshal.AllocHGlobal(16);
            lock (tableSync) handles[handle.Address] = handle;
            return handle.Address;
        }

        void Unregister(OdbcHandle handle)
        {
            lock (tableSync)
            {
                if (!handles.Remove(handle.Address)) return;
            }
            Marshal.FreeHGlobal(handle.Address);
        }

        OdbcHandle Find(IntPtr address)
        {
            if (address == IntPtr.Zero) return null;
            lock (tableSync)
            {
                OdbcHandle h;
                return handles.TryGetValue(address, out h) ? h : null;
            }
        }

        // Runs one ODBC function on a handle of type T: under the handle's
        // lock, with its diagnostics cleared first; anything thrown becomes
        // an HY000 diagnostic instead of a bare -1.
        short Run<T>(IntPtr address, Func<T, short> body) where T : OdbcHandle
        {
            T handle = Find(address) as T;
            if (handle == null) return Odbc.INVALID_HANDLE;
            lock (handle.Sync)
            {
                handle.Diags.Clear();
                try { return body(handle); }
                catch (Exception e) { return handle.Post("HY000", e.GetType().Name + ": " + e.Message); }
            }
        }

        // The same for a function whose handle may be of any type.
        short RunAny(IntPtr address, Func<OdbcHandle, short> body)
        {
            return Run<OdbcHandle>(address, body);
        }

        // What every function the core does not implement answers. The
        // diagnostic goes on the most specific handle passed.
        short NotImplemented(string function, params IntPtr[] candidates)
        {
            OdbcHandle handle = null;
            foreach (IntPtr address in candidates)
            {
                OdbcHandle h = Find(address);
                if (h != null) handle = h;
            }
            if (handle == null) return Odbc.INVALID_HANDLE;
            lock (handle.Sync)
            {
                handle.Diags.Clear();
                return handle.Post("HYC00", "Optional feature not implemented: " + function);
            }
        }

        // ---- the caller's memory ----

        internal static unsafe void WriteInt16(IntPtr p, long value) { if (p != IntPtr.Zero) *(short*)p = (short)value; }
        internal static unsafe void WriteInt32(IntPtr p, long value) { if (p != IntPtr.Zero) *(int*)p = (int)value; }
        internal static unsafe void WriteInt64(IntPtr p, long value) { if (p != IntPtr.Zero) *(long*)p = value; }
        internal static unsafe void WritePointer(IntPtr p, IntPtr value) { if (p != IntPtr.Zero) *(IntPtr*)p = value; }

        static Encoding Utf32 = new UTF32Encoding(false, false);

        internal static Encoding WideEncoding(int width) { return width == 4 ? Utf32 : Encoding.Unicode; }

        // Narrow text is UTF-8. `length` counts bytes, or is SQL_NTS.
        internal static unsafe string ReadNarrow(IntPtr p, long length)
        {
            if (p == IntPtr.Zero) return null;
            byte* b = (byte*)p;
            if (length == Odbc.NTS || length < 0)
            {
                length = 0;
                while (b[length] != 0) length++;
            }
            return Encoding.UTF8.GetString(b, (int)length);
        }

        // Wide text of `width`-byte units. `length` counts characters, or is
        // SQL_NTS.
        internal static unsafe string ReadWide(IntPtr p, long length, int width)
        {
            if (p == IntPtr.Zero) return null;
            byte* b = (byte*)p;
            if (length == Odbc.NTS || length < 0)
            {
                length = 0;
                while (width == 4 ? ((uint*)b)[length] != 0 : ((ushort*)b)[length] != 0) length++;
            }
            return WideEncoding(width).GetString(b, (int)(length * width));
        }

        // The width of a wide string whose width no setting has told yet: a
        // first character followed by two zero bytes is UTF-32 (in UTF-16 it
        // would be a one-character string).
        internal static unsafe int SniffWidth(IntPtr p, long length)
        {
            if (p == IntPtr.Zero || length == 0 || length == 1) return DefaultWideSize;
            byte* b = (byte*)p;
            if (b[0] == 0 && b[1] == 0) return DefaultWideSize;
            return b[2] == 0 && b[3] == 0 ? 4 : 2;
        }

        internal static string ReadText(IntPtr p, long length, int width)
        {
            return width == 1 ? ReadNarrow(p, length) : ReadWide(p, length, width);
        }

        internal static byte[] Encode(string s, int width)
        {
            return width == 1 ? Encoding.UTF8.GetBytes(s) : WideEncoding(width).GetBytes(s);
        }

        // Copies `s` NUL-terminated into a buffer of `bufferBytes` bytes,
        // cutting on a character boundary. `width` is 1 for narrow (UTF-8)
        // text, else the wide width. Returns the whole text's length in
        // bytes; `truncated` says whether it did not fit.
        internal static unsafe long WriteText(IntPtr buffer, long bufferBytes, string s, int width, out bool truncated)
        {
            byte[] bytes = Encode(s ?? "", width);
            truncated = false;
            if (buffer == IntPtr.Zero) return bytes.Length;
            long room = bufferBytes - width;
            if (room < 0)
            {
                truncated = true;
                return bytes.Length;
            }
            long n = bytes.Length;
            if (n > room)
            {
                truncated = true;
                n = room - room % width;
                if (width == 1) while (n > 0 && (bytes[n] & 0xC0) == 0x80) n--;
                if (width == 2 && n >= 2 && (bytes[n - 1] & 0xFC) == 0xD8) n -= 2;
            }
            byte* d = (byte*)buffer;
            for (long i = 0; i < n; i++) d[i] = bytes[i];
            for (int i = 0; i < width; i++) d[n + i] = 0;
            return bytes.Length;
        }

        // The common output shape: text into a buffer with its length in
        // characters (bytes for narrow text) through a SQLSMALLINT*.
        internal static short PutText(OdbcHandle h, IntPtr buffer, long bufferUnits, IntPtr lengthPtr, string s, int width)
        {
            bool truncated;
            long bytes = WriteText(buffer, bufferUnits * width, s, width, out truncated);
            WriteInt16(lengthPtr, bytes / width);
            return truncated ? h.Warn("01004", "String data, right truncated") : Odbc.SUCCESS;
        }
    }
}
