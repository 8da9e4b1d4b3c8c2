// A core whose methods are typed every way a driver author might type them:
// each row's method either can take the call, and answers with what arrived,
// or cannot, and must not be bound.
using System;

namespace TalvoOdbcCore {

public enum Operation : ushort { Add = 4 }
public enum FreeOption : ushort { Close = 0, Drop = 1, Unbind = 2, ResetParams = 3 }
public enum Statement : long { }
public enum SqlReturn : short { Success = 0, InvalidHandle = -2 }
public enum InfoType : int { }
public enum Status32 : int { }

public struct Hstmt { public IntPtr Value; }
public struct Handle { public Hstmt Inner; }
public unsafe struct Buffer { public byte* Address; }
public struct Pair16 { public short Low; public short High; }
public struct Ret16 { public short Value; }
public struct Named { public string Name; }
public struct Boxed { public object Value; }
public struct Wrapped { public Boxed Inner; }
public struct Wide { public long A; public long B; }
public struct Box<T> { public T Value; }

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
    public short SQLGetStmtOption(IntPtr StatementHandle, int Option, IntPtr Value) { return (short)(Option >> 16); }
    public short SQLPrepare(IntPtr StatementHandle, IntPtr StatementText, short TextLength) { return TextLength; }
    public short SQLGetTypeInfo(int StatementHandle, short DataType) { return DataType; }
    public short SQLSetConnectAttr(IntPtr ConnectionHandle, long Attribute, IntPtr Value, int Length) {
        return (short)(Attribute >> 32);
    }
    public short SQLCopyDesc(IntPtr SourceDescHandle, IntPtr TargetDescHandle, __arglist) { return 6; }
    public short SQLGetCursorName(Named StatementHandle, byte* CursorName, short BufferLength, short* NameLengthPtr) {
        return 1;
    }
    public short SQLSetStmtOption(Wrapped StatementHandle, ushort Option, ulong Value) { return 1; }
    public short SQLGetEnvAttr(Wide EnvironmentHandle, int Attribute, IntPtr ValuePtr, int BufferLength,
                               IntPtr StringLengthPtr) {
        return 1;
    }
    public short SQLGetInfo(IntPtr ConnectionHandle, InfoType InfoType, IntPtr InfoValuePtr, short BufferLength,
                            IntPtr StringLengthPtr) {
        return 1;
    }
    public short SQLSetScrollOptions(IntPtr StatementHandle, ushort Concurrency, long KeysetSize, bool RowsetSize) {
        return 1;
    }
    public short SQLSetEnvAttr(int? EnvironmentHandle, int Attribute, IntPtr ValuePtr, int StringLength) { return 1; }
    public short SQLSetStmtAttrW(IntPtr StatementHandle, float Attribute, IntPtr ValuePtr, int StringLength) {
        return 1;
    }
    public Status32 SQLPrepareW(IntPtr StatementHandle, IntPtr StatementText, int TextLength) { return 0; }
    public short SQLDescribeParam(Box<string> StatementHandle, ushort ParameterNumber, short* DataTypePtr,
                                  ulong* ParameterSizePtr, short* DecimalDigitsPtr, short* NullablePtr) {
        return 1;
    }
    public byte? SQLSetCursorNameW(IntPtr StatementHandle, IntPtr CursorName, short NameLength) { return 1; }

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
    // Enums, char and structures, each read at its own width.
    public short SQLBulkOperations(IntPtr StatementHandle, Operation Operation) { return (short)Operation; }
    public short SQLFreeStmt(Statement StatementHandle, FreeOption Option) {
        return (short)(((long)StatementHandle >> 40) * 10 + (short)Option);
    }
    public short SQLTransact(IntPtr EnvironmentHandle, IntPtr ConnectionHandle, char CompletionType) {
        return (short)(CompletionType / 2);
    }
    public short SQLParamData(Hstmt StatementHandle, IntPtr* ValuePtrPtr) {
        *ValuePtrPtr = new IntPtr(StatementHandle.Value.ToInt64() + 1);
        return (short)(StatementHandle.Value.ToInt64() >> 36);
    }
    // A structure holding a pointer arrives as the pointer, like a bare one.
    public short SQLGetStmtAttr(Handle StatementHandle, Pair16 Attribute, Buffer ValuePtr, int BufferLength,
                                IntPtr StringLengthPtr) {
        *(long*)ValuePtr.Address = Attribute.High * 1000L + Attribute.Low;
        return (short)StatementHandle.Inner.Value.ToInt64();
    }
    // A generic structure, by the fields of its instance.
    public short SQLExtendedFetch(Box<IntPtr> StatementHandle, ushort FetchOrientation, long FetchOffset,
                                  ulong* RowCountPtr, ushort* RowStatusArray) {
        *RowCountPtr = (ulong)FetchOffset;
        return (short)(StatementHandle.Value.ToInt64() >> 32);
    }
    public SqlReturn SQLSetCursorName(IntPtr StatementHandle, byte* CursorName, short NameLength) {
        return (SqlReturn)NameLength;
    }
    public char SQLSetConnectOption(IntPtr ConnectionHandle, ushort Option, UIntPtr Value) {
        return (char)Value.ToUInt64();
    }
    public Ret16 SQLGetConnectOption(IntPtr ConnectionHandle, ushort Option, void* Value) {
        return new Ret16 { Value = (short)(Option * 3) };
    }
}

}
