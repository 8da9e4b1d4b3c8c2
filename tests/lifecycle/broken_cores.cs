// Cores that fail to load in one way each, chosen at compile time.
using System;

#if NO_CLASS
namespace Elsewhere {
public class MorvexOdbcImp {
    public short SQLFetch(IntPtr StatementHandle) { return 0; }
}
}
#else
namespace TalvoOdbcCore {
public class MorvexOdbcImp {
#if NO_DEFAULT_CONSTRUCTOR
    public MorvexOdbcImp(int required) { }
#endif
#if THROWING_CONSTRUCTOR
    public MorvexOdbcImp() { throw new InvalidOperationException("constructor fails"); }
#endif
    public short SQLAllocHandle(short HandleType, IntPtr InputHandle, IntPtr OutputHandlePtr) { return 0; }
    public short SQLFreeHandle(short HandleType, IntPtr Handle) { return 0; }
#if WRONG_COUNT
    public short SQLFetch(IntPtr StatementHandle, IntPtr Extra) { return 0; }
    public short SQLFreeStmt(IntPtr StatementHandle, ushort Option) { return (short)Option; }
#else
    public short SQLFetch(IntPtr StatementHandle) { return 0; }
#endif
}
}
#endif
