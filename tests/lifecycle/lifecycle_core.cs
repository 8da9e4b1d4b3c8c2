// The core of the lifecycle tests' drivers: answers that show what arrived,
// and a few misbehaviours chosen by the statement handle's value.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace TalvoOdbcCore {

public class MorvexOdbcImp {
    const long Throw = 70000, InstanceId = 70001, Nested = 70002, UserMapped = 70003;
    static int created;
    readonly int id;

    public MorvexOdbcImp() { id = Interlocked.Increment(ref created); }

    [DllImport("__Internal")]
    static extern short RT_SQLFetch(string driverPath, IntPtr statementHandle);

    // A library name that only a user's own configuration maps (to a driver
    // library, which exports GetCoreName).
    [DllImport("talvo-user-mapped")]
    static extern IntPtr GetCoreName();

    static short CallUserMapped() {
        try {
            return (short)(Marshal.PtrToStringAnsi(GetCoreName()) == "Good" ? 1 : 3);
        } catch (DllNotFoundException) {
            return 2;
        }
    }

    // The new handle tells the handle type and whether an input handle came.
    public short SQLAllocHandle(short HandleType, IntPtr InputHandle, IntPtr OutputHandlePtr) {
        if (OutputHandlePtr != IntPtr.Zero)
            Marshal.WriteIntPtr(OutputHandlePtr, new IntPtr(HandleType * 0x100 + (InputHandle == IntPtr.Zero ? 0 : 1)));
        return 0;
    }

    public short SQLFreeHandle(short HandleType, IntPtr Handle) { return (short)(HandleType * 10); }

    public short SQLFreeStmt(IntPtr StatementHandle, ushort Option) { return (short)Option; }

    public short SQLFetch(IntPtr StatementHandle) {
        long value = StatementHandle.ToInt64();
        if (value == Throw) throw new InvalidOperationException("a failing core");
        if (value == InstanceId) return (short)id;
        if (value == UserMapped) return CallUserMapped();
        if (value == Nested)
            return (short)(1000 + RT_SQLFetch(
                Environment.GetEnvironmentVariable("LIFECYCLE_NESTED_DRIVER"), new IntPtr(3)));
        return (short)value;
    }
}

}
