// The JVM host's ODBC calls: native methods of jvm_odbc.c, a JNI library
// linked with unixODBC and bound lazily, as JNI libraries are. A connection
// is the native side's handle; a failed call throws SQLException with the
// diagnostic's SQLSTATE and message.
import java.sql.SQLException;
import java.util.List;

final class Odbc {
    static {
        System.loadLibrary("jvm_odbc");
    }

    private Odbc() {}

    // SQLAllocHandle (environment, connection) and SQLDriverConnect.
    static native long connect(String connectString) throws SQLException;

    // SQLDisconnect and the handles' SQLFreeHandle.
    static native void disconnect(long connection) throws SQLException;

    // SQLPrepare, SQLBindParameter for each parameter (Long or Integer as
    // SQL_C_SBIGINT, Double as SQL_C_DOUBLE, String as SQL_C_CHAR, null as
    // SQL_NULL_DATA), SQLExecute; returns SQLRowCount.
    static native long update(long connection, String sql, Object... parameters)
        throws SQLException;

    // As update, then SQLFetch and SQLGetData(SQL_C_CHAR) of every column:
    // the rows, a value null for SQL NULL.
    static native List<String[]> query(long connection, String sql, Object... parameters)
        throws SQLException;
}
