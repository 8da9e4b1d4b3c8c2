// A core whose methods are typed every way a driver author might type them:
// each row's method either can take the call, and answers with what arrived,
// or cannot, and must not be bound.
using System;

namespace TalvoOdbcCore {

public enum Operation : ushort { Add = 4 }

public unsafe class MorvexOdbcImp {
    public short SQLAllocHandle(short HandleType, IntPtr InputHandle, IntPtr OutputHandlePtr) { return 0; }
    public short SQLFreeHandle(short HandleType, IntPtr Handle) { return 0; }

    // ---- results that are not a 16-bit integer
    public string SQLCancel(IntPtr StatementHandle) { return "text"; }
    public object SQLCloseCursor(IntPtr StatementHandle) { return "text"; }
    public int SQLExecute(IntPtr StatementHandle) { return 0x10000; }
    public long SQLDisconnect(IntPtr ConnectionHandle) { return 5; }
    public void SQLMoreResults(IntPtr StatementHandle) { }

    // ---- an open generic method
    public short SQLFetch<T>(long StatementHandle) { return 3; }

    // ---- parameters that the native copies cannot serve
    public short SQLExecDirect(IntPtr StatementHandle, string StatementText, int TextLength) {
        return (short)StatementText.Length;
    }
    public short SQLRowCount(IntPtr StatementHandle, ref long RowCount) { RowCount = 9; return 9; }
    public short SQLNumParams(IntPtr StatementHandle, out short ParameterCount) { ParameterCount = 9; return 9; }
    public short SQLFreeStmt(IntPtr StatementHandle, int Option) { return (short)(Option >> 16); }
    public short SQLPrepare(IntPtr StatementHandle, IntPtr StatementText, short TextLength) { return TextLength; }
    public short SQLGetTypeInfo(int StatementHandle, short DataType) { return DataType; }
    public short SQLSetConnectAttr(IntPtr ConnectionHandle, long Attribute, IntPtr Value, int Length) {
        return (short)(Attribute >> 32);
    }
    public short SQLBulkOperations(IntPtr StatementHandle, Operation Operation) { return (short)Operation; }
    public short SQLCopyDesc(IntPtr SourceDescHandle, IntPtr TargetDescHandle, __arglist) { return 6; }

    // ---- methods that take the call
    // The first overload cannot, the second can.
    public short SQLFetchScroll(IntPtr StatementHandle, short FetchOrientation, string FetchOffset) { return -7; }
    public short SQLFetchScroll(IntPtr StatementHandle, short FetchOrientation, long FetchOffset) {
        return (short)(FetchOrientation * 100 + FetchOffset);
    }
    public static short SQLEndTran(short HandleType, IntPtr Handle, short CompletionType) {
        return (short)(HandleType * 100 + CompletionType);
    }
    public short SQLNumResultCols(IntPtr StatementHandle, short* ColumnCount) { *ColumnCount = 42; return 7; }
    public short SQLPutData(UIntPtr StatementHandle, void* Data, IntPtr StrLen_or_Ind) {
        *(long*)Data = StrLen_or_Ind.ToInt64() * 2;
        return (short)(long)StatementHandle.ToUInt64();
    }
    public short SQLSetPos(IntPtr StatementHandle, ulong RowNumber, ushort Operation, ushort LockType) {
        return (short)(RowNumber >> 48);
    }
    public ushort SQLGetTypeInfoW(IntPtr StatementHandle, short DataType) { return unchecked((ushort)DataType); }
    public short SQLGetConnectAttr(UIntPtr ConnectionHandle, uint Attribute, byte* Value, int BufferLength,
                                   int* StringLength) {
        return (short)(Attribute >> 24);
    }
}

}
