// What the cores of the thread and exit tests share: each instance numbered
// in the order made, a constructor that the host can hold at a gate, and
// handles that carry the number of the instance that made them.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace TalvoOdbcCore {

public partial class MorvexOdbcImp {
    static int created;
    readonly int id;

    // With CORE_CTOR_GATE (the address of three ints in native memory): when
    // the first int is 1, the constructor takes it, sets the third and waits
    // until the host sets the second.
    public unsafe MorvexOdbcImp() {
        id = Interlocked.Increment(ref created);
        string gateAddress = Environment.GetEnvironmentVariable("CORE_CTOR_GATE");
        if (gateAddress == null) return;
        int *gate = (int *)new IntPtr(long.Parse(gateAddress));
        if (Interlocked.CompareExchange(ref gate[0], 0, 1) != 1) return;
        Volatile.Write(ref gate[2], 1);
        while (Volatile.Read(ref gate[1]) == 0) Thread.Sleep(1);
    }

    // The new handle carries the answering instance: id * 0x100 + handle type.
    public short SQLAllocHandle(short HandleType, IntPtr InputHandle, IntPtr OutputHandlePtr) {
        if (OutputHandlePtr != IntPtr.Zero) Marshal.WriteIntPtr(OutputHandlePtr, new IntPtr(id * 0x100 + HandleType));
        return 0;
    }

    public short SQLFreeHandle(short HandleType, IntPtr Handle) { return 0; }
}

}
