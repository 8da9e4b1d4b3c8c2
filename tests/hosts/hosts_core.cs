// The core of the host tests' driver: a fetch that needs the runtime's own
// threads, a full collection and the finalizer thread.
using System;
using System.Threading;

namespace TalvoOdbcCore {

public class MorvexOdbcImp {
    static int finalized;

    class Finalizable {
        ~Finalizable() { Interlocked.Increment(ref finalized); }
    }

    public short SQLAllocHandle(short HandleType, IntPtr InputHandle, IntPtr OutputHandlePtr) { return 0; }

    public short SQLFreeHandle(short HandleType, IntPtr Handle) { return 0; }

    // 1 once a full collection ran and the finalizers of its garbage did.
    static void MakeGarbage() {
        for (int i = 0; i < 100; i++) new Finalizable();
    }

    public short SQLFetch(IntPtr StatementHandle) {
        int before = Volatile.Read(ref finalized);
        MakeGarbage();
        GC.Collect();
        GC.WaitForPendingFinalizers();
        return (short)(Volatile.Read(ref finalized) > before ? 1 : 0);
    }
}

}
