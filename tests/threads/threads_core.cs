// The core of the thread tests' drivers (with tests/support/gated_core.cs).
// Answers show what arrived and which instance answered; one method holds its caller at a gate, one drives a
// driver manager from inside the core, one leaves threads of the runtime's
// own behind.
using System;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;

namespace TalvoOdbcCore {

public partial class MorvexOdbcImp {
    static object[] survivors = new object[64];

    // Allocates enough to keep the collector busy, keeps a little of it
    // alive, and echoes the low bits of the handle.
    public short SQLFetch(IntPtr StatementHandle) {
        long value = StatementHandle.ToInt64();
        object[] chain = new object[8];
        for (int i = 0; i < chain.Length; ++i) chain[i] = new byte[2048 + i];
        survivors[(int)(value & 63)] = chain;
        return (short)(value & 0x3fff);
    }

    // The instance that answers, with the number of instances made so far.
    public short SQLNumResultCols(IntPtr StatementHandle, IntPtr ColumnCountPtr) {
        if (ColumnCountPtr != IntPtr.Zero) Marshal.WriteInt16(ColumnCountPtr, (short)Volatile.Read(ref created));
        return (short)id;
    }

    [DllImport("__Internal")]
    static extern short RT_SQLAllocHandle(string driverPath, short HandleType, IntPtr InputHandle, out IntPtr OutputHandle);
    [DllImport("__Internal")]
    static extern short RT_SQLFreeHandle(string driverPath, short HandleType, IntPtr Handle);

    // The gate: two ints in native memory. Sets the first, then waits until
    // the host sets the second. Then, when THREADS_GATE_ENV_DRIVER names a
    // driver, allocates and frees an environment of it, as a driver manager
    // inside the core would.
    public unsafe short SQLCancel(IntPtr StatementHandle) {
        int *gate = (int *)StatementHandle;
        Volatile.Write(ref gate[0], 1);
        while (Volatile.Read(ref gate[1]) == 0) Thread.Sleep(1);
        string other = Environment.GetEnvironmentVariable("THREADS_GATE_ENV_DRIVER");
        if (other != null) {
            IntPtr env;
            RT_SQLAllocHandle(other, 1, IntPtr.Zero, out env);
            RT_SQLFreeHandle(other, 1, env);
        }
        return 7;
    }

    // Frees an environment of the driver named by THREADS_FREE_DRIVER from
    // inside the core, as a driver manager inside it would: on the caller's
    // own thread (a null statement handle), or on a thread of the core's own,
    // which the call waits for. 200 + the free's result.
    public short SQLCloseCursor(IntPtr StatementHandle) {
        string driver = Environment.GetEnvironmentVariable("THREADS_FREE_DRIVER");
        if (StatementHandle == IntPtr.Zero) return (short)(200 + RT_SQLFreeHandle(driver, 1, IntPtr.Zero));
        short result = -100;
        var thread = new Thread(() => { result = (short)(200 + RT_SQLFreeHandle(driver, 1, IntPtr.Zero)); });
        thread.Start();
        thread.Join();
        return result;
    }

    // Kept alive, and so kept running, for the rest of the process.
    public static Timer timer;
    public static Thread kept;

    // Leaves threads of the runtime's own behind, by the statement handle:
    // 1 the thread pool's (a Task.Run waited for), 2 a timer's (a periodic
    // timer that has fired), 3 a background thread that stays, 4 a foreground
    // thread named "Finalizer" that stays, 5 a thread named "Finalizer" that
    // has ended. 0 once done.
    public short SQLRowCount(IntPtr StatementHandle, IntPtr RowCountPtr) {
        switch (StatementHandle.ToInt64()) {
            case 1:
                Task.Run(() => Thread.Sleep(1)).Wait();
                break;
            case 2:
                var fired = new ManualResetEventSlim();
                timer = new Timer(_ => fired.Set(), null, 0, 50);
                fired.Wait();
                break;
            case 3:
            case 4:
                bool background = StatementHandle.ToInt64() == 3;
                var started = new ManualResetEventSlim();
                kept = new Thread(() => { started.Set(); Thread.Sleep(Timeout.Infinite); });
                kept.IsBackground = background;
                if (!background) kept.Name = "Finalizer";
                kept.Start();
                started.Wait();
                break;
            case 5:
                var ended = new Thread(() => {});
                ended.Name = "Finalizer";
                ended.Start();
                ended.Join();
                break;
            default:
                return -1;
        }
        return 0;
    }

    // Per thread: the nested call runs on the caller's thread.
    [ThreadStatic] static int executions;

    // With a connection string ("DRIVER=..."): a session through the driver
    // manager, to connect, execute and free. Its result is 100 + the
    // executions that reached a core meanwhile, or -100 - the step that
    // failed. With any other text: one execution.
    public short SQLExecDirect(IntPtr StatementHandle, IntPtr StatementText, int TextLength) {
        if (Marshal.ReadByte(StatementText) != (byte)'D') {
            ++executions;
            return 0;
        }
        int before = executions;
        IntPtr env, dbc, stmt;
        if (Dm.SQLAllocHandle(1, IntPtr.Zero, out env) != 0) return -101;
        if (Dm.SQLSetEnvAttr(env, 200, new IntPtr(3), 0) != 0) return -102;
        if (Dm.SQLAllocHandle(2, env, out dbc) != 0) return -103;
        short connected = Dm.SQLDriverConnect(dbc, IntPtr.Zero, StatementText, -3, IntPtr.Zero, 0, IntPtr.Zero, 0);
        if (connected != 0 && connected != 1) return -104;
        if (Dm.SQLAllocHandle(3, dbc, out stmt) != 0) return -105;
        short executed = Dm.SQLExecDirect(stmt, new byte[] {(byte)'x', 0}, -3);
        if (Dm.SQLFreeHandle(3, stmt) != 0) return -106;
        if (Dm.SQLDisconnect(dbc) != 0) return -107;
        if (Dm.SQLFreeHandle(2, dbc) != 0) return -108;
        if (Dm.SQLFreeHandle(1, env) != 0) return -109;
        if (executed != 0) return -110;
        return (short)(100 + executions - before);
    }

    // Reached through the driver manager from another core's session.
    public short SQLDriverConnect(IntPtr ConnectionHandle, IntPtr WindowHandle, IntPtr InConnectionString,
                                  short StringLength1, IntPtr OutConnectionString, short BufferLength,
                                  IntPtr StringLength2Ptr, ushort DriverCompletion) {
        return 0;
    }

    public short SQLDisconnect(IntPtr ConnectionHandle) { return 0; }
}

static class Dm {
    const string Lib = "libodbc.so.2";
    [DllImport(Lib)] public static extern short SQLAllocHandle(short type, IntPtr input, out IntPtr output);
    [DllImport(Lib)] public static extern short SQLSetEnvAttr(IntPtr env, int attribute, IntPtr value, int length);
    [DllImport(Lib)] public static extern short SQLDriverConnect(IntPtr dbc, IntPtr window, IntPtr inText, short inLength,
                                                                 IntPtr outText, short outLength, IntPtr outLengthPtr,
                                                                 ushort completion);
    [DllImport(Lib)] public static extern short SQLExecDirect(IntPtr stmt, byte[] text, int length);
    [DllImport(Lib)] public static extern short SQLFreeHandle(short type, IntPtr handle);
    [DllImport(Lib)] public static extern short SQLDisconnect(IntPtr dbc);
}

}
