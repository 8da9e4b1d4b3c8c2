// Reading diagnostics: SQLGetDiagRec, SQLGetDiagField and the ODBC 2 SQLError.
// These leave the handle's records in place (SQLError takes the first).
using System;

namespace TalvoOdbcCore
{
    public partial class MorvexOdbcImp
    {
        // Runs a diagnostic function on a handle without clearing its records.
        short WithDiags(IntPtr address, Func<OdbcHandle, short> body)
        {
            OdbcHandle h = Find(address);
            if (h == null) return Odbc.INVALID_HANDLE;
            lock (h.Sync) return body(h);
        }

        static short DiagRec(OdbcHandle h, short record, IntPtr state, IntPtr native, IntPtr message, short bufferLength, IntPtr textLength, int width)
        {
            if (record < 1 || bufferLength < 0) return Odbc.ERROR;
            if (record > h.Diags.Count) return Odbc.NO_DATA;
            DiagRecord r = h.Diags[record - 1];
            bool truncated;
            WriteText(state, 6 * width, r.State, width, out truncated);
            WriteInt32(native, r.Native);
            long bytes = WriteText(message, (long)bufferLength * width, r.Message, width, out truncated);
            WriteInt16(textLength, bytes / width);
            return truncated ? Odbc.SUCCESS_WITH_INFO : Odbc.SUCCESS;
        }

        public short SQLGetDiagRec(short HandleType, IntPtr Handle, short RecNumber, IntPtr SQLState, IntPtr NativeErrorPtr, IntPtr MessageText, short BufferLength, IntPtr TextLengthPtr)
        {
            return WithDiags(Handle, h => DiagRec(h, RecNumber, SQLState, NativeErrorPtr, MessageText, BufferLength, TextLengthPtr, 1));
        }

        public short SQLGetDiagRecW(short HandleType, IntPtr Handle, short RecNumber, IntPtr SQLState, IntPtr NativeErrorPtr, IntPtr MessageText, short BufferLength, IntPtr TextLengthPtr)
        {
            return WithDiags(Handle, h => DiagRec(h, RecNumber, SQLState, NativeErrorPtr, MessageText, BufferLength, TextLengthPtr, h.WideSize));
        }

        const short SQL_DIAG_RETURNCODE = 1, SQL_DIAG_NUMBER = 2, SQL_DIAG_ROW_COUNT = 3, SQL_DIAG_SQLSTATE = 4,
                    SQL_DIAG_NATIVE = 5, SQL_DIAG_MESSAGE_TEXT = 6, SQL_DIAG_DYNAMIC_FUNCTION = 7,
                    SQL_DIAG_CLASS_ORIGIN = 8, SQL_DIAG_SUBCLASS_ORIGIN = 9, SQL_DIAG_CONNECTION_NAME = 10,
                    SQL_DIAG_SERVER_NAME = 11, SQL_DIAG_DYNAMIC_FUNCTION_CODE = 12,
                    SQL_DIAG_CURSOR_ROW_COUNT = -1249, SQL_DIAG_ROW_NUMBER = -1248, SQL_DIAG_COLUMN_NUMBER = -1247;

        static short DiagField(OdbcHandle h, short record, short field, IntPtr value, short bufferLength, IntPtr lengthPtr, int width)
        {
            string text = null;
            StmtHandle stmt = h as StmtHandle;
            if (record == 0)
            {
                switch (field)
                {
                    case SQL_DIAG_NUMBER: WriteInt32(value, h.Diags.Count); return Odbc.SUCCESS;
                    case SQL_DIAG_RETURNCODE: WriteInt16(value, h.Diags.Count > 0 ? Odbc.ERROR : Odbc.SUCCESS); return Odbc.SUCCESS;
                    case SQL_DIAG_ROW_COUNT:
                    case SQL_DIAG_CURSOR_ROW_COUNT:
                        if (stmt == null) return Odbc.ERROR;
                        WriteInt64(value, stmt.RowCount);
                        return Odbc.SUCCESS;
                    case SQL_DIAG_DYNAMIC_FUNCTION_CODE: WriteInt32(value, 0); return Odbc.SUCCESS;
                    case SQL_DIAG_DYNAMIC_FUNCTION: text = ""; break;
                    default: return Odbc.ERROR;
                }
            }
            else
            {
                if (record < 0) return Odbc.ERROR;
                if (record > h.Diags.Count) return Odbc.NO_DATA;
                DiagRecord r = h.Diags[record - 1];
                // The states ODBC added to those of ISO SQL.
                bool odbcState = r.State.StartsWith("IM") || r.State.StartsWith("HY") || r.State.StartsWith("01S");
                switch (field)
                {
                    case SQL_DIAG_SQLSTATE: text = r.State; break;
                    case SQL_DIAG_MESSAGE_TEXT: text = r.Message; break;
                    case SQL_DIAG_NATIVE: WriteInt32(value, r.Native); return Odbc.SUCCESS;
                    case SQL_DIAG_CLASS_ORIGIN: text = r.State.StartsWith("IM") || r.State.StartsWith("HY") ? "ODBC 3.0" : "ISO 9075"; break;
                    case SQL_DIAG_SUBCLASS_ORIGIN: text = odbcState ? "ODBC 3.0" : "ISO 9075"; break;
                    case SQL_DIAG_CONNECTION_NAME: text = ""; break;
                    case SQL_DIAG_SERVER_NAME:
                    {
                        DbcHandle dbc = h as DbcHandle ?? (stmt != null ? stmt.Dbc : null);
                        text = dbc != null ? dbc.Dsn : "";
                        break;
                    }
                    case SQL_DIAG_ROW_NUMBER: WriteInt64(value, -2); return Odbc.SUCCESS;     // SQL_ROW_NUMBER_UNKNOWN
                    case SQL_DIAG_COLUMN_NUMBER: WriteInt32(value, -2); return Odbc.SUCCESS;  // SQL_COLUMN_NUMBER_UNKNOWN
                    default: return Odbc.ERROR;
                }
            }
            bool truncated;
            long bytes = WriteText(value, bufferLength, text, width, out truncated);
            WriteInt16(lengthPtr, bytes);
            return truncated ? Odbc.SUCCESS_WITH_INFO : Odbc.SUCCESS;
        }

        public short SQLGetDiagField(short HandleType, IntPtr Handle, short RecNumber, short DiagIdentifier, IntPtr DiagInfoPtr, short BufferLength, IntPtr StringLengthPtr)
        {
            return WithDiags(Handle, h => DiagField(h, RecNumber, DiagIdentifier, DiagInfoPtr, BufferLength, StringLengthPtr, 1));
        }

        public short SQLGetDiagFieldW(short HandleType, IntPtr Handle, short RecNumber, short DiagIdentifier, IntPtr DiagInfoPtr, short BufferLength, IntPtr StringLengthPtr)
        {
            return WithDiags(Handle, h => DiagField(h, RecNumber, DiagIdentifier, DiagInfoPtr, BufferLength, StringLengthPtr, h.WideSize));
        }

        short Error(IntPtr env, IntPtr dbc, IntPtr stmt, IntPtr state, IntPtr native, IntPtr message, short bufferLength, IntPtr textLength, bool wide)
        {
            IntPtr address = stmt != IntPtr.Zero ? stmt : dbc != IntPtr.Zero ? dbc : env;
            return WithDiags(address, h =>
            {
                short rc = DiagRec(h, 1, state, native, message, bufferLength, textLength, wide ? h.WideSize : 1);
                if (rc == Odbc.SUCCESS || rc == Odbc.SUCCESS_WITH_INFO) h.Diags.RemoveAt(0);
                return rc;
            });
        }

        public short SQLError(IntPtr EnvironmentHandle, IntPtr ConnectionHandle, IntPtr StatementHandle, IntPtr SQLState, IntPtr NativeErrorPtr, IntPtr MessageText, short BufferLength, IntPtr TextLengthPtr)
        {
            return Error(EnvironmentHandle, ConnectionHandle, StatementHandle, SQLState, NativeErrorPtr, MessageText, BufferLength, TextLengthPtr, false);
        }

        public short SQLErrorW(IntPtr EnvironmentHandle, IntPtr ConnectionHandle, IntPtr StatementHandle, IntPtr SQLState, IntPtr NativeErrorPtr, IntPtr MessageText, short BufferLength, IntPtr TextLengthPtr)
        {
            return Error(EnvironmentHandle, ConnectionHandle, StatementHandle, SQLState, NativeErrorPtr, MessageText, BufferLength, TextLengthPtr, true);
        }
    }
}
