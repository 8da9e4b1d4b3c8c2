// The core of the signal tests: real faults in managed code, which the
// runtime turns into exceptions, and one crash of managed code that is none.
// The statement handle's value chooses; the result tells what was caught.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace TalvoOdbcCore {

public class MorvexOdbcImp {
    const long NullDereference = 1, DivisionByZero = 2, WildWrite = 3;
    public const short CaughtNullReference = 10, CaughtDivideByZero = 20, CaughtOther = 90, NothingCaught = 99;

    class Holder { public int Value = 7; }

    // Neither is a constant, so the fault happens at run time: a load through
    // a null reference (SIGSEGV) and an integer division by zero (SIGFPE).
#pragma warning disable 0649  // never assigned, on purpose
    static Holder nobody;
    static int zero;
#pragma warning restore 0649

    public short SQLAllocHandle(short HandleType, IntPtr InputHandle, IntPtr OutputHandlePtr) {
        if (OutputHandlePtr != IntPtr.Zero) Marshal.WriteIntPtr(OutputHandlePtr, new IntPtr(HandleType));
        return 0;
    }

    public short SQLFreeHandle(short HandleType, IntPtr Handle) { return 0; }

    public short SQLFetch(IntPtr StatementHandle) {
        try {
            switch (StatementHandle.ToInt64()) {
            case NullDereference: return (short)Read(nobody);
            case DivisionByZero: return (short)Divide(7, zero);
            case WildWrite: Write(new IntPtr(0x10000000)); break;
            }
        } catch (NullReferenceException) {
            return CaughtNullReference;
        } catch (DivideByZeroException) {
            return CaughtDivideByZero;
        } catch (Exception) {
            return CaughtOther;
        }
        return NothingCaught;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Read(Holder holder) { return holder.Value; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static int Divide(int a, int b) { return a / b; }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static unsafe void Write(IntPtr at) { *(int*)at = 1; }
}

}
