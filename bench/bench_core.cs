// The benchmark's core: methods that do nothing but answer.
using System;
using System.Runtime.InteropServices;

namespace TalvoOdbcCore {

public class MorvexOdbcImp {
    public short SQLAllocHandle(short HandleType, IntPtr InputHandle, IntPtr OutputHandlePtr) {
        if (OutputHandlePtr != IntPtr.Zero) Marshal.WriteIntPtr(OutputHandlePtr, new IntPtr(HandleType));
        return 0;
    }

    public short SQLFreeHandle(short HandleType, IntPtr Handle) { return 0; }

    public short SQLFetch(IntPtr StatementHandle) { return 0; }
}

}
