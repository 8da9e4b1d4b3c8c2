// The core of the exit tests' driver: a constructor and a call that hold
// their callers at gates (the constructor is tests/support/gated_core.cs's),
// and the ways in which a core ends the process.
using System;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;

namespace TalvoOdbcCore {

public partial class MorvexOdbcImp {
    public short SQLFetch(IntPtr StatementHandle) { return (short)(StatementHandle.ToInt64() & 0x3fff); }

    // The gate: two ints in native memory. Sets the first, then waits until
    // the host sets the second.
    public unsafe short SQLCancel(IntPtr StatementHandle) {
        int *gate = (int *)StatementHandle;
        Volatile.Write(ref gate[0], 1);
        while (Volatile.Read(ref gate[1]) == 0) Thread.Sleep(1);
        return 7;
    }

    [DllImport("libc.so.6", EntryPoint = "exit")]
    static extern void LibcExit(int status);

    static void OnCoreThread(ThreadStart body) {
        var thread = new Thread(body);
        thread.Start();
        thread.Join();
    }

    // The handle is kind * 1000 + status:
    //   1 Environment.Exit(status) on the calling thread
    //   2 Environment.Exit(status) on a foreground thread of the core's own
    //   3 Environment.Exit(status) on a thread pool thread
    //   4 Environment.FailFast
    //   5 an exception that no one catches, on a thread of the core's own
    //   6 the C library's exit(status), through a P/Invoke
    //   7 a first use of a class library that no call used before (System.Xml):
    //     returns 1 when it worked
    public short SQLCloseCursor(IntPtr StatementHandle) {
        long value = StatementHandle.ToInt64();
        int kind = (int)(value / 1000), status = (int)(value % 1000);
        switch (kind) {
            case 1: Environment.Exit(status); break;
            case 2: OnCoreThread(() => Environment.Exit(status)); break;
            case 3: Task.Run(() => Environment.Exit(status)).Wait(); break;
            case 4: Environment.FailFast("exit test"); break;
            case 5: OnCoreThread(() => { throw new InvalidOperationException("exit test"); }); break;
            case 6: LibcExit(status); break;
            case 7: return FirstXml();
        }
        return -5;
    }

    // Kept apart so that System.Xml is loaded only when this runs.
    static short FirstXml() {
        var document = new System.Xml.XmlDocument();
        document.LoadXml("<a b='1'/>");
        return (short)(document.DocumentElement.GetAttribute("b") == "1" ? 1 : 0);
    }
}

}
