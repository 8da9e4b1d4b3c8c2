// A recording core written by hand, not from the function table: a few methods
// of each group of entry points, each typed from the ODBC prototype of its
// function (64-bit layout), so that a wrong row in the shared table shows up
// as an argument that arrives changed. Each records as the generated cores do.
using System;
using System.Runtime.InteropServices;

namespace TalvoOdbcCore {

public class MorvexOdbcImp {
    [DllImport("__Internal")]
    static extern void EntryRecord(int slot, int count, long[] values);

    static short Answer(int slot, params long[] values) {
        EntryRecord(slot, values.Length, values);
        return unchecked((short)(0x8000 | slot));
    }

    static long P(IntPtr pointer) { return pointer.ToInt64(); }

    // Connections and data sources.
    public short SQLDriverConnect(IntPtr ConnectionHandle, IntPtr WindowHandle,
                                  IntPtr InConnectionString, short StringLength1,
                                  IntPtr OutConnectionString, short BufferLength,
                                  IntPtr StringLength2Ptr, ushort DriverCompletion) {
        return Answer(74, P(ConnectionHandle), P(WindowHandle), P(InConnectionString), StringLength1,
                      P(OutConnectionString), BufferLength, P(StringLength2Ptr), DriverCompletion);
    }

    public short SQLDataSourcesW(IntPtr EnvironmentHandle, ushort Direction, IntPtr ServerName,
                                 short BufferLength1, IntPtr NameLength1Ptr, IntPtr Description,
                                 short BufferLength2, IntPtr NameLength2Ptr) {
        return Answer(79, P(EnvironmentHandle), Direction, P(ServerName), BufferLength1,
                      P(NameLength1Ptr), P(Description), BufferLength2, P(NameLength2Ptr));
    }

    // Attributes, options and information.
    public short SQLGetInfo(IntPtr ConnectionHandle, ushort InfoType, IntPtr InfoValuePtr,
                            short BufferLength, IntPtr StringLengthPtr) {
        return Answer(34, P(ConnectionHandle), InfoType, P(InfoValuePtr), BufferLength, P(StringLengthPtr));
    }

    public short SQLSetConnectOptionW(IntPtr ConnectionHandle, ushort Option, ulong Value) {
        return Answer(95, P(ConnectionHandle), Option, unchecked((long)Value));
    }

    public short SQLGetEnvAttr(IntPtr EnvironmentHandle, int Attribute, IntPtr ValuePtr,
                               int BufferLength, IntPtr StringLengthPtr) {
        return Answer(33, P(EnvironmentHandle), Attribute, P(ValuePtr), BufferLength, P(StringLengthPtr));
    }

    // Descriptors.
    public short SQLSetDescRec(IntPtr DescriptorHandle, short RecNumber, short Type, short SubType,
                               long Length, short Precision, short Scale, IntPtr DataPtr,
                               IntPtr StringLengthPtr, IntPtr IndicatorPtr) {
        return Answer(47, P(DescriptorHandle), RecNumber, Type, SubType, Length, Precision, Scale,
                      P(DataPtr), P(StringLengthPtr), P(IndicatorPtr));
    }

    public short SQLGetDescFieldW(IntPtr DescriptorHandle, short RecNumber, short FieldIdentifier,
                                  IntPtr ValuePtr, int BufferLength, IntPtr StringLengthPtr) {
        return Answer(86, P(DescriptorHandle), RecNumber, FieldIdentifier, P(ValuePtr), BufferLength,
                      P(StringLengthPtr));
    }

    // Diagnostics.
    public short SQLGetDiagRec(short HandleType, IntPtr Handle, short RecNumber, IntPtr SQLState,
                               IntPtr NativeErrorPtr, IntPtr MessageText, short BufferLength,
                               IntPtr TextLengthPtr) {
        return Answer(32, HandleType, P(Handle), RecNumber, P(SQLState), P(NativeErrorPtr),
                      P(MessageText), BufferLength, P(TextLengthPtr));
    }

    public short SQLErrorW(IntPtr EnvironmentHandle, IntPtr ConnectionHandle, IntPtr StatementHandle,
                           IntPtr SQLState, IntPtr NativeErrorPtr, IntPtr MessageText,
                           short BufferLength, IntPtr TextLengthPtr) {
        return Answer(81, P(EnvironmentHandle), P(ConnectionHandle), P(StatementHandle), P(SQLState),
                      P(NativeErrorPtr), P(MessageText), BufferLength, P(TextLengthPtr));
    }

    // Statement preparation and execution.
    public short SQLBindParameter(IntPtr StatementHandle, ushort ParameterNumber, short InputOutputType,
                                  short ValueType, short ParameterType, ulong ColumnSize,
                                  short DecimalDigits, IntPtr ParameterValuePtr, long BufferLength,
                                  IntPtr StrLen_or_IndPtr) {
        return Answer(73, P(StatementHandle), ParameterNumber, InputOutputType, ValueType, ParameterType,
                      unchecked((long)ColumnSize), DecimalDigits, P(ParameterValuePtr), BufferLength,
                      P(StrLen_or_IndPtr));
    }

    public short SQLParamOptions(IntPtr hstmt, ulong crow, IntPtr pirow) {
        return Answer(66, P(hstmt), unchecked((long)crow), P(pirow));
    }

    public short SQLEndTran(short HandleType, IntPtr Handle, short CompletionType) {
        return Answer(15, HandleType, P(Handle), CompletionType);
    }

    public short SQLNativeSqlW(IntPtr ConnectionHandle, IntPtr InStatementText, int TextLength1,
                               IntPtr OutStatementText, int BufferLength, IntPtr TextLength2Ptr) {
        return Answer(106, P(ConnectionHandle), P(InStatementText), TextLength1, P(OutStatementText),
                      BufferLength, P(TextLength2Ptr));
    }

    // Results.
    public short SQLSetPos(IntPtr StatementHandle, ulong RowNumber, ushort Operation, ushort LockType) {
        return Answer(70, P(StatementHandle), unchecked((long)RowNumber), Operation, LockType);
    }

    public short SQLExtendedFetch(IntPtr StatementHandle, ushort FetchOrientation, long FetchOffset,
                                  IntPtr RowCountPtr, IntPtr RowStatusArray) {
        return Answer(61, P(StatementHandle), FetchOrientation, FetchOffset, P(RowCountPtr),
                      P(RowStatusArray));
    }

    public short SQLColAttributesW(IntPtr hstmt, ushort icol, ushort fDescType, IntPtr rgbDesc,
                                   short cbDescMax, IntPtr pcbDesc, IntPtr pfDesc) {
        return Answer(103, P(hstmt), icol, fDescType, P(rgbDesc), cbDescMax, P(pcbDesc), P(pfDesc));
    }

    public short SQLSetScrollOptions(IntPtr StatementHandle, ushort Concurrency, long KeysetSize,
                                     ushort RowsetSize) {
        return Answer(75, P(StatementHandle), Concurrency, KeysetSize, RowsetSize);
    }

    // Catalog.
    public short SQLSpecialColumns(IntPtr StatementHandle, ushort IdentifierType, IntPtr CatalogName,
                                   short NameLength1, IntPtr SchemaName, short NameLength2,
                                   IntPtr TableName, short NameLength3, ushort Scope, ushort Nullable) {
        return Answer(52, P(StatementHandle), IdentifierType, P(CatalogName), NameLength1, P(SchemaName),
                      NameLength2, P(TableName), NameLength3, Scope, Nullable);
    }

    public short SQLForeignKeysW(IntPtr StatementHandle, IntPtr PKCatalogName, short NameLength1,
                                 IntPtr PKSchemaName, short NameLength2, IntPtr PKTableName,
                                 short NameLength3, IntPtr FKCatalogName, short NameLength4,
                                 IntPtr FKSchemaName, short NameLength5, IntPtr FKTableName,
                                 short NameLength6) {
        return Answer(105, P(StatementHandle), P(PKCatalogName), NameLength1, P(PKSchemaName),
                      NameLength2, P(PKTableName), NameLength3, P(FKCatalogName), NameLength4,
                      P(FKSchemaName), NameLength5, P(FKTableName), NameLength6);
    }

    public short SQLGetTypeInfoW(IntPtr StatementHandle, short DataType) {
        return Answer(92, P(StatementHandle), DataType);
    }
}

}
