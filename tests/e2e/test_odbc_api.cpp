// The ODBC API through unixODBC, the sample driver and libtalvort, where
// pyodbc and isql would hide the details: SQLGetData's pieces, truncation and
// conversions, diagnostics, the unsupported functions, bound parameters and
// columns, transactions, metadata and concurrent connections.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace {

// The path of the driver library under test, or empty when SAMPLE_DRIVER is unset, which SetUp
// turns into a failure.
std::string Driver() {
    const char *d = getenv("SAMPLE_DRIVER");
    return d ? d : "";
}

// Widens byte by byte into one char16_t per char, so the result is right only for ASCII input.
std::u16string U16(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// state and message stay empty when the handle has no record, so comparing state with "" checks
// that a call posted nothing.
struct Diag {
    std::string state;
    SQLINTEGER native = 0;
    std::string message;
};

// Reads record 1 only. The narrow buffers take a five-character SQLSTATE plus NUL and messages of
// up to 1023 bytes.
Diag FirstDiag(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {}, message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    Diag d;
    if (SQL_SUCCEEDED(
            SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) {
        d.state = reinterpret_cast<char *>(state);
        d.native = native;
        d.message = reinterpret_cast<char *>(message);
    }
    return d;
}

// Each test gets a fresh scratch directory and database, one environment, the connection dbc and
// the statement stmt on it. Every connection made through Connect is recorded and closed in
// TearDown.
class OdbcApi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Driver().empty()) << "SAMPLE_DRIVER is not set";
        scratch = std::make_unique<TempDir>("talvo-api");
        dir = scratch->Path();
        // An empty registration: DRIVER=<path> needs none, and the system's
        // files stay out of it.
        WriteFile(dir + "/odbcinst.ini", "");
        WriteFile(dir + "/odbc.ini", "");
        // Set before the environment below is allocated, so the driver manager looks up
        // registrations only in the empty files written above.
        setenv("ODBCSYSINI", dir.c_str(), 1);
        database = dir + "/api.db";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        // The ODBC version has to be set before any connection handle is allocated from env.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        dbc = Connect();
        // A fatal failure in SetUp makes gtest skip the test body.
        ASSERT_NE(dbc, nullptr);
        stmt = NewStatement(dbc);
    }

    void TearDown() override {
        // Statements are not freed one by one, because disconnecting a connection frees all of its
        // statements.
        for (SQLHDBC c : connections) {
            SQLDisconnect(c);
            SQLFreeHandle(SQL_HANDLE_DBC, c);
        }
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
        // The scratch directory is released last, after every connection that could hold the
        // database open has been closed.
        scratch.reset();
    }

    // DRIVER= names the library by its path, so the driver needs no registration.
    std::string ConnectionString() const {
        return "DRIVER=" + Driver() + ";Database=" + database + ";";
    }

    // Returns the handle even when connecting failed, after recording a non-fatal failure, so
    // later calls on it fail inside the test. Returns nullptr only when no handle could be
    // allocated.
    SQLHDBC Connect() {
        SQLHDBC c = nullptr;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &c))) return nullptr;
        std::string s = ConnectionString();
        SQLCHAR out[1024];
        SQLSMALLINT outLength = 0;
        SQLRETURN rc = SQLDriverConnect(c, nullptr, (SQLCHAR *)s.c_str(), SQL_NTS, out, sizeof out,
                                        &outLength, SQL_DRIVER_NOPROMPT);
        // EXPECT is used rather than ASSERT because gtest's fatal assertions work only in
        // functions returning void.
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << FirstDiag(SQL_HANDLE_DBC, c).message;
        connections.push_back(c);
        return c;
    }

    SQLHSTMT NewStatement(SQLHDBC c) {
        SQLHSTMT s = nullptr;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c, &s)));
        return s;
    }

    SQLRETURN Exec(const std::string &sql, SQLHSTMT s = nullptr) {
        s = s ? s : stmt;
        // Closing any cursor left by an earlier query lets the same statement be reused without
        // draining it first.
        SQLFreeStmt(s, SQL_CLOSE);
        return SQLExecDirect(s, (SQLCHAR *)sql.c_str(), SQL_NTS);
    }

    void MustExec(const std::string &sql, SQLHSTMT s = nullptr) {
        SQLRETURN rc = Exec(sql, s);
        // A failure here returns from MustExec only, and the calling test carries on past it.
        ASSERT_TRUE(SQL_SUCCEEDED(rc))
            << sql << ": " << FirstDiag(SQL_HANDLE_STMT, s ? s : stmt).message;
    }

    // Runs a one-row query and leaves the statement on its row.
    void OnRow(const std::string &sql) {
        MustExec(sql);
        // Exactly SQL_SUCCESS is required, so a fetch that comes with a warning fails the test.
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    }

    long long Count(const std::string &table, SQLHSTMT s) {
        MustExec("SELECT count(*) FROM " + table, s);
        EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
        // Preset to -1 so that a read that wrote nothing cannot pass as a count of 0. The zero
        // buffer length is ignored for this fixed-size target.
        SQLBIGINT n = -1;
        EXPECT_EQ(SQLGetData(s, 1, SQL_C_SBIGINT, &n, 0, nullptr), SQL_SUCCESS);
        return n;
    }

    std::unique_ptr<TempDir> scratch;
    std::string dir, database;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    // Holds every handle from Connect, dbc included, so TearDown can disconnect and free them all.
    std::vector<SQLHDBC> connections;
};

// Each bad setting has to fail with SQL_ERROR and the expected SQLSTATE. The message is matched as
// a substring because the driver prefixes its messages.
TEST_F(OdbcApi, ConnectionSettingsAreChecked) {
    struct Case {
        std::string settings;
        const char *state;
        const char *message;
    };
    // The second case names no database at all. The third names a file inside a directory that
    // does not exist, so the file cannot be created.
    const Case cases[] = {
        {"Database=" + database + ";WideCharSize=3", "HY024", "WideCharSize must be 2 or 4"},
        {"WideCharSize=2", "08001", "No Database= in the connection string"},
        {"Database=" + dir + "/missing/dir/x.db", "08001", "unable to open database file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        SQLHDBC h = nullptr;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &h)));
        std::string s = "DRIVER=" + Driver() + ";" + c.settings;
        EXPECT_EQ(SQLDriverConnect(h, nullptr, (SQLCHAR *)s.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                   SQL_DRIVER_NOPROMPT),
                  SQL_ERROR);
        Diag d = FirstDiag(SQL_HANDLE_DBC, h);
        EXPECT_EQ(d.state, c.state);
        EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
        SQLFreeHandle(SQL_HANDLE_DBC, h);
    }
    // The completed connection string comes back.
    SQLHDBC h = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &h)));
    std::string s = ConnectionString();
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    ASSERT_EQ(SQLDriverConnect(h, nullptr, (SQLCHAR *)s.c_str(), SQL_NTS, out, sizeof out,
                               &outLength, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    // The completed string must equal the input exactly, and outLength must count its bytes
    // without the NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out)), s);
    EXPECT_EQ(outLength, static_cast<SQLSMALLINT>(s.size()));
    SQLDisconnect(h);
    SQLFreeHandle(SQL_HANDLE_DBC, h);
}

// 'abcdefghij' is 10 bytes and each call takes 3. The indicators run 10, 7, 4, and the last call
// gets "j" with indicator 1 and SQL_SUCCESS.
TEST_F(OdbcApi, GetDataReturnsCharacterDataInPiecesWithTruncationWarnings) {
    OnRow("SELECT 'abcdefghij'");
    struct Piece {
        SQLRETURN rc;
        const char *text;
        SQLLEN indicator;
    };
    // A 4-byte buffer holds 3 bytes and the NUL; the indicator counts what
    // is still to come.
    const Piece pieces[] = {{SQL_SUCCESS_WITH_INFO, "abc", 10},
                            {SQL_SUCCESS_WITH_INFO, "def", 7},
                            {SQL_SUCCESS_WITH_INFO, "ghi", 4},
                            {SQL_SUCCESS, "j", 1}};
    for (const Piece &p : pieces) {
        // Pre-filled with 'x' so that STREQ proves the driver wrote the terminating NUL.
        char buffer[4] = {'x', 'x', 'x', 'x'};
        SQLLEN indicator = 0;
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator), p.rc)
            << p.text;
        EXPECT_STREQ(buffer, p.text);
        EXPECT_EQ(indicator, p.indicator);
        if (p.rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, stmt).state, "01004");
        }
    }
    char buffer[4];
    SQLLEN indicator = 0;
    // Once the value has been consumed, a further call returns SQL_NO_DATA.
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_NO_DATA);
}

// The value is 6 UTF-16 units (x, é, the two surrogates, y, z), so the first indicator is 12
// bytes. The 3-unit buffer returns 2 units and a NUL per call, which keeps the pair whole in the
// second piece.
TEST_F(OdbcApi, GetDataReturnsWideCharactersAsTwoByteUnits) {
    // 'é' and a character beyond the BMP (a surrogate pair in UTF-16).
    OnRow("SELECT 'x' || char(233) || char(119070) || 'yz'");
    const std::u16string expected = u"x\u00e9\U0001D11Eyz";
    std::u16string got;
    SQLWCHAR buffer[3];
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt, 1, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(indicator, static_cast<SQLLEN>(expected.size() * 2));
    while (SQL_SUCCEEDED(rc)) {
        // Appending the buffer as a char16_t string relies on SQLWCHAR being 2 bytes, as it is
        // with unixODBC.
        got += reinterpret_cast<const char16_t *>(buffer);
        rc = SQLGetData(stmt, 1, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
    }
    EXPECT_EQ(rc, SQL_NO_DATA);
    EXPECT_EQ(got, expected);
}

TEST_F(OdbcApi, GetDataConvertsToNumericTargets) {
    struct Case {
        const char *expression;
        SQLSMALLINT target;
        SQLRETURN rc;
        const char *state;  // of the diagnostic, "" for none
        double value;       // read back as a double
    };
    // 2.75 into SLONG gives 2 with 01S07 for the dropped fraction. 3000000000 overflows a 32-bit
    // int, 70000 a short and -1 an unsigned long, all with 22003. Text that is not a number gives
    // 22018, and the blob x'00' gives 07006.
    const Case cases[] = {
        {"42", SQL_C_SLONG, SQL_SUCCESS, "", 42},
        {"'42'", SQL_C_SLONG, SQL_SUCCESS, "", 42},
        {"-7", SQL_C_SSHORT, SQL_SUCCESS, "", -7},
        {"1099511627776", SQL_C_SBIGINT, SQL_SUCCESS, "", 1099511627776.0},
        {"2.75", SQL_C_SLONG, SQL_SUCCESS_WITH_INFO, "01S07", 2},
        {"2.75", SQL_C_DOUBLE, SQL_SUCCESS, "", 2.75},
        {"'1e3'", SQL_C_DOUBLE, SQL_SUCCESS, "", 1000},
        {"7", SQL_C_FLOAT, SQL_SUCCESS, "", 7},
        {"1", SQL_C_BIT, SQL_SUCCESS, "", 1},
        {"3000000000", SQL_C_SLONG, SQL_ERROR, "22003", 0},
        {"70000", SQL_C_SSHORT, SQL_ERROR, "22003", 0},
        {"-1", SQL_C_ULONG, SQL_ERROR, "22003", 0},
        {"'abc'", SQL_C_SLONG, SQL_ERROR, "22018", 0},
        {"'abc'", SQL_C_DOUBLE, SQL_ERROR, "22018", 0},
        {"x'00'", SQL_C_SLONG, SQL_ERROR, "07006", 0},
        {"42", SQL_C_TYPE_DATE, SQL_ERROR, "HY003", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        OnRow(std::string("SELECT ") + c.expression);
        union {
            SQLINTEGER i;
            SQLUINTEGER u;
            SQLSMALLINT s;
            SQLBIGINT b;
            SQLDOUBLE d;
            SQLREAL f;
            SQLCHAR bit;
        } out;
        // Zeroed so that a target the driver writes only partly, or not at all, reads back as 0
        // rather than stale bytes.
        memset(&out, 0, sizeof out);
        SQLLEN indicator = 0;
        ASSERT_EQ(SQLGetData(stmt, 1, c.target, &out, sizeof out, &indicator), c.rc);
        // A successful case expects no record, so the empty state from FirstDiag has to equal "".
        EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, stmt).state, c.state);
        if (!SQL_SUCCEEDED(c.rc)) continue;
        // The union member that matches the target is read back as a double, so one expected-value
        // column serves every type.
        double value = c.target == SQL_C_SLONG     ? out.i
                       : c.target == SQL_C_SSHORT  ? out.s
                       : c.target == SQL_C_SBIGINT ? static_cast<double>(out.b)
                       : c.target == SQL_C_DOUBLE  ? out.d
                       : c.target == SQL_C_FLOAT   ? out.f
                                                   : out.bit;
        EXPECT_EQ(value, c.value);
    }
}

// With an indicator, NULL comes back as SQL_SUCCESS with SQL_NULL_DATA. Without one, the same NULL
// is error 22002.
TEST_F(OdbcApi, GetDataReportsNullOnlyThroughAnIndicator) {
    OnRow("SELECT NULL, 5");
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &indicator), SQL_SUCCESS);
    EXPECT_EQ(indicator, SQL_NULL_DATA);
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_SLONG, &value, 0, &indicator), SQL_SUCCESS);
    EXPECT_EQ(value, 5);

    OnRow("SELECT NULL");
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, stmt).state, "22002");
    // Column 2 does not exist in the one-column row, hence 07009.
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_SLONG, &value, 0, &indicator), SQL_ERROR);
    EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, stmt).state, "07009");
}

TEST_F(OdbcApi, ErrorsCarryTheCoresDiagnostics) {
    EXPECT_EQ(Exec("SELEC 1"), SQL_ERROR);
    // The 8-byte message buffer keeps 7 characters and the NUL. length reports the full message
    // length, and the call returns SQL_SUCCESS_WITH_INFO.
    SQLCHAR state[6], message[8];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // A short buffer: the message is cut, its whole length returned.
    ASSERT_EQ(
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length),
        SQL_SUCCESS_WITH_INFO);
    const std::string full = "[Talvo][Sample SQLite]near \"SELEC\": syntax error";
    EXPECT_STREQ(reinterpret_cast<char *>(state), "42000");
    EXPECT_EQ(native, 1);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(message)), full.substr(0, 7));
    // There is exactly one record. Record 2 is SQL_NO_DATA, and SQL_DIAG_NUMBER, read from the
    // header as record 0, is 1.
    EXPECT_EQ(
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, state, &native, message, sizeof message, &length),
        SQL_NO_DATA);
    SQLINTEGER count = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &count, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(count, 1);

    // The wide function, at unixODBC's 2-byte width.
    SQLWCHAR wstate[6], wmessage[128];
    // The wide call's buffer length of 128 counts characters, not bytes.
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, wstate, &native, wmessage, 128, &length),
              SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(wstate)), u"42000");
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(wmessage)), U16(full));

    // A later call on the handle clears them.
    MustExec("SELECT 1");
    EXPECT_EQ(
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length),
        SQL_NO_DATA);

    MustExec("CREATE TABLE k (id INTEGER PRIMARY KEY)");
    MustExec("INSERT INTO k VALUES (1)");
    // The second insert of key 1 breaks the primary key and maps to 23000.
    EXPECT_EQ(Exec("INSERT INTO k VALUES (1)"), SQL_ERROR);
    Diag d = FirstDiag(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(d.state, "23000");
    EXPECT_EQ(d.message, "[Talvo][Sample SQLite]UNIQUE constraint failed: k.id");
}

TEST_F(OdbcApi, UnsupportedFunctionsAnswerHyc00OnTheirHandle) {
    SQLHDESC descriptor = nullptr;
    // The statement's implicitly allocated application row descriptor provides a descriptor handle
    // for testing SQLGetDescField.
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &descriptor, 0, nullptr), SQL_SUCCESS);
    SQLCHAR out[64];
    SQLINTEGER outLength = 0;
    SQLINTEGER value = 0;
    struct Case {
        const char *function;
        SQLSMALLINT type;
        SQLHANDLE handle;
        std::function<SQLRETURN()> call;
    };
    const Case cases[] = {
        {"SQLForeignKeys", SQL_HANDLE_STMT, stmt,
         [&] {
             return SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, (SQLCHAR *)"t", SQL_NTS, nullptr,
                                   0, nullptr, 0, nullptr, 0);
         }},
        {"SQLPrimaryKeysW", SQL_HANDLE_STMT, stmt,
         [&] { return SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, (SQLWCHAR *)u"t", SQL_NTS); }},
        {"SQLNativeSql", SQL_HANDLE_DBC, dbc,
         [&] {
             return SQLNativeSql(dbc, (SQLCHAR *)"SELECT 1", SQL_NTS, out, sizeof out, &outLength);
         }},
        {"SQLGetDescField", SQL_HANDLE_DESC, descriptor,
         [&] { return SQLGetDescField(descriptor, 0, SQL_DESC_COUNT, &value, 0, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        // Each function has to fail on its own handle type, so its diagnostic is read from that
        // handle.
        EXPECT_EQ(c.call(), SQL_ERROR);
        Diag d = FirstDiag(c.type, c.handle);
        EXPECT_EQ(d.state, "HYC00");
        EXPECT_EQ(
            d.message,
            std::string("[Talvo][Sample SQLite]Optional feature not implemented: ") + c.function);
    }
    // The driver library still reports every function it exports.
    SQLUSMALLINT supported = SQL_FALSE;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetFunctions(dbc, SQL_API_SQLFOREIGNKEYS, &supported)));
    EXPECT_EQ(supported, SQL_TRUE);
}

TEST_F(OdbcApi, PreparedStatementRunsWithBoundParametersAndColumns) {
    MustExec("CREATE TABLE p (id INTEGER, name VARCHAR(8), score REAL)");
    ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR *)"INSERT INTO p VALUES (?, ?, ?)", SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT params = 0;
    EXPECT_EQ(SQLNumParams(stmt, &params), SQL_SUCCESS);
    EXPECT_EQ(params, 3);
    // SQLite declares no parameter types: each marker is a nullable VARCHAR.
    SQLSMALLINT type = 0, digits = -1, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(SQLDescribeParam(stmt, 3, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 255u);
    EXPECT_EQ(digits, 0);
    EXPECT_EQ(nullable, SQL_NULLABLE);
    // The markers are numbered 1 to 3, so 0 and 4 are both out of range and give 07009.
    for (SQLUSMALLINT number : {0, 4}) {
        EXPECT_EQ(SQLDescribeParam(stmt, number, &type, &size, &digits, &nullable), SQL_ERROR);
        EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, stmt).state, "07009");
    }
    SQLINTEGER id = 0;
    SQLWCHAR name[16] = {};
    SQLDOUBLE score = 0;
    // With SQL_NTS for the name, the driver finds the length from the NUL, so the memcpy below
    // copies the terminator as well.
    SQLLEN nameIndicator = SQL_NTS, scoreIndicator = 0;
    ASSERT_EQ(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
        SQL_SUCCESS);
    // The column size is 8, yet 'three-and-more' (14 units) is stored whole, because the query
    // below reads back an indicator of 14.
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 8, 0, name,
                               sizeof name, &nameIndicator),
              SQL_SUCCESS);
    // Bound, but not yet the third: the statement refuses to run.
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    // 07002 means fewer parameters are bound than the statement has markers.
    EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, stmt).state, "07002");
    ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &score, 0,
                               &scoreIndicator),
              SQL_SUCCESS);
    const char16_t *names[] = {u"one", u"tw\u00f6", u"three-and-more"};
    for (int i = 0; i < 3; ++i) {
        id = i + 1;
        // Copies the characters plus the NUL at 2 bytes per unit, so "one" is 4 units or 8 bytes.
        memcpy(name, names[i], (std::char_traits<char16_t>::length(names[i]) + 1) * 2);
        score = i * 1.25;
        // The third row's score is sent as NULL through its indicator alone.
        scoreIndicator = i == 2 ? SQL_NULL_DATA : 0;
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << FirstDiag(SQL_HANDLE_STMT, stmt).message;
        SQLLEN rows = 0;
        EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
        EXPECT_EQ(rows, 1);
    }

    SQLHSTMT query = NewStatement(dbc);
    ASSERT_EQ(SQLExecDirect(query, (SQLCHAR *)"SELECT id, name, score FROM p ORDER BY id", SQL_NTS),
              SQL_SUCCESS);
    SQLINTEGER gotId = 0;
    // With a 6-byte buffer, 'three-and-more' comes back as "three" (5 bytes and NUL) with
    // indicator 14 and SQL_SUCCESS_WITH_INFO. "twö" fits at 4 bytes because ö takes 2 bytes in
    // UTF-8.
    char gotName[6];
    SQLDOUBLE gotScore = 0;
    SQLLEN idInd = 0, nameInd = 0, scoreInd = 0;
    SQLBindCol(query, 1, SQL_C_SLONG, &gotId, 0, &idInd);
    SQLBindCol(query, 2, SQL_C_CHAR, gotName, sizeof gotName, &nameInd);
    SQLBindCol(query, 3, SQL_C_DOUBLE, &gotScore, 0, &scoreInd);
    struct Row {
        SQLRETURN rc;
        SQLINTEGER id;
        const char *name;
        SQLLEN nameIndicator;
        SQLLEN scoreIndicator;
        double score;
    };
    // A score indicator of 8 is the size of a SQLDOUBLE.
    const Row expected[] = {{SQL_SUCCESS, 1, "one", 3, 8, 0.0},
                            {SQL_SUCCESS, 2, "tw\xc3\xb6", 4, 8, 1.25},
                            {SQL_SUCCESS_WITH_INFO, 3, "three", 14, SQL_NULL_DATA, 0}};
    for (const Row &r : expected) {
        SCOPED_TRACE(r.id);
        ASSERT_EQ(SQLFetch(query), r.rc);
        EXPECT_EQ(gotId, r.id);
        EXPECT_STREQ(gotName, r.name);
        EXPECT_EQ(nameInd, r.nameIndicator);
        EXPECT_EQ(scoreInd, r.scoreIndicator);
        if (r.scoreIndicator != SQL_NULL_DATA) {
            EXPECT_EQ(gotScore, r.score);
        }
    }
    EXPECT_EQ(SQLFetch(query), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, query);
}

TEST_F(OdbcApi, ResultColumnsDescribeTheirTypes) {
    MustExec("CREATE TABLE d (id INTEGER, name VARCHAR(20), price REAL, data BLOB)");
    MustExec("INSERT INTO d VALUES (1, 'a', 1.5, x'00')");
    MustExec("SELECT id, name, price, data, 2.5 * price AS doubled, 'text' AS label FROM d");
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    ASSERT_EQ(columns, 6);
    struct Expected {
        const char *name;
        SQLSMALLINT type;
        SQLULEN size;
    };
    // Declared types map to SQLite's affinities; expressions take the type
    // of their first value.
    const Expected expected[] = {{"id", SQL_BIGINT, 19},      {"name", SQL_VARCHAR, 20},
                                 {"price", SQL_DOUBLE, 15},   {"data", SQL_VARBINARY, 255},
                                 {"doubled", SQL_DOUBLE, 15}, {"label", SQL_VARCHAR, 255}};
    for (SQLUSMALLINT i = 1; i <= columns; ++i) {
        const Expected &e = expected[i - 1];
        SCOPED_TRACE(e.name);
        SQLCHAR name[64];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, i, name, sizeof name, &nameLength, &type, &size, &digits,
                                 &nullable),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char *>(name), e.name);
        EXPECT_EQ(nameLength, static_cast<SQLSMALLINT>(strlen(e.name)));
        EXPECT_EQ(type, e.type);
        EXPECT_EQ(size, e.size);
        SQLLEN numeric = 0;
        // The same type has to come back through the concise-type descriptor field.
        EXPECT_EQ(SQLColAttribute(stmt, i, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &numeric),
                  SQL_SUCCESS);
        EXPECT_EQ(numeric, e.type);
        SQLWCHAR label[64];
        SQLSMALLINT labelBytes = 0;
        EXPECT_EQ(
            SQLColAttributeW(stmt, i, SQL_DESC_LABEL, label, sizeof label, &labelBytes, nullptr),
            SQL_SUCCESS);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(label)), U16(e.name));
        // labelBytes counts bytes at 2 per unit, so "price" gives 10.
        EXPECT_EQ(labelBytes, static_cast<SQLSMALLINT>(2 * strlen(e.name)));
    }
    // Column 7 of a six-column result is out of range and gives 07009.
    SQLUSMALLINT outOfRange = static_cast<SQLUSMALLINT>(columns + 1);
    SQLSMALLINT type = 0;
    EXPECT_EQ(
        SQLDescribeCol(stmt, outOfRange, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr),
        SQL_ERROR);
    EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, stmt).state, "07009");
}

// dbc runs with autocommit off, while a second connection, still autocommitting, sees only what
// has been committed.
TEST_F(OdbcApi, TransactionsCommitAndRollBack) {
    MustExec("CREATE TABLE t (v INTEGER)");
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    SQLHDBC other = Connect();
    SQLHSTMT otherStmt = NewStatement(other);

    MustExec("INSERT INTO t VALUES (1)");
    EXPECT_EQ(Count("t", stmt), 1);
    // Rolling back on dbc undoes the uncommitted insert, so the count falls back to 0.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(Count("t", stmt), 0);

    MustExec("INSERT INTO t VALUES (2)");
    // The other connection does not see the uncommitted row.
    EXPECT_EQ(Count("t", otherStmt), 0);
    // Ending the transaction on the environment commits every connection allocated from it, dbc
    // included.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(Count("t", otherStmt), 1);

    // Back to autocommit: an open transaction commits.
    MustExec("INSERT INTO t VALUES (3)");
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
              SQL_SUCCESS);
    // Rows 2 and 3 are committed now, so the other connection counts 2.
    EXPECT_EQ(Count("t", otherStmt), 2);
}

TEST_F(OdbcApi, TablesListsTablesAndViews) {
    MustExec(
        "CREATE TABLE alpha (a); CREATE TABLE beta (b); CREATE VIEW gamma AS SELECT a FROM alpha");
    struct Case {
        const char *pattern;
        const char *types;
        std::vector<std::string> names;
    };
    // Patterns use % and _ as in LIKE. The table types may be given bare or quoted.
    const Case cases[] = {{"%", nullptr, {"alpha", "beta", "gamma"}},
                          {"al%", "TABLE", {"alpha"}},
                          {"%", "'VIEW'", {"gamma"}},
                          {"b_ta", nullptr, {"beta"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        // SQLTables opens a cursor, so the one from the previous case is closed first.
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, (SQLCHAR *)c.pattern, SQL_NTS,
                            (SQLCHAR *)c.types, c.types ? SQL_NTS : 0),
                  SQL_SUCCESS);
        std::vector<std::string> names;
        while (SQLFetch(stmt) == SQL_SUCCESS) {
            char name[64];
            SQLLEN indicator = 0;
            // Column 3 of the SQLTables result is TABLE_NAME.
            SQLGetData(stmt, 3, SQL_C_CHAR, name, sizeof name, &indicator);
            names.push_back(name);
        }
        // Sorted before comparing, so the check does not depend on the order of the result.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
    }
}

// Each of 8 threads inserts 50 rows on its own connection and checks its own rows after every
// insert. After round i it expects count i + 1 and sum i(i+1)/2, so round 3 gives 4 and 6.
TEST_F(OdbcApi, ConcurrentConnectionsRunTheirOwnStatements) {
    // The library forwards calls on many threads at once without
    // serialising them.
    MustExec("CREATE TABLE c (worker INTEGER, i INTEGER)");
    constexpr int kThreads = 8, kRounds = 50;
    std::vector<SQLHDBC> own;
    for (int t = 0; t < kThreads; ++t) own.push_back(Connect());
    // The threads add to this shared atomic, and it is checked once all of them have joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            SQLHSTMT s = nullptr;
            if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, own[t], &s))) {
                ++failures;
                return;
            }
            for (int i = 0; i < kRounds; ++i) {
                std::string insert =
                    "INSERT INTO c VALUES (" + std::to_string(t) + ", " + std::to_string(i) + ")";
                std::string select =
                    "SELECT count(*), sum(i) FROM c WHERE worker = " + std::to_string(t);
                SQLBIGINT count = 0, sum = 0;
                bool ok = SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR *)insert.c_str(), SQL_NTS)) &&
                          SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR *)select.c_str(), SQL_NTS)) &&
                          SQLFetch(s) == SQL_SUCCESS &&
                          SQLGetData(s, 1, SQL_C_SBIGINT, &count, 0, nullptr) == SQL_SUCCESS &&
                          SQLGetData(s, 2, SQL_C_SBIGINT, &sum, 0, nullptr) == SQL_SUCCESS;
                // Closes the SELECT's cursor so the next round's INSERT can run on s.
                SQLFreeStmt(s, SQL_CLOSE);
                if (!ok || count != i + 1 || sum != static_cast<SQLBIGINT>(i) * (i + 1) / 2)
                    ++failures;
            }
            SQLFreeHandle(SQL_HANDLE_STMT, s);
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 threads of 50 rounds should leave 400 rows in all.
    EXPECT_EQ(Count("c", stmt), kThreads * kRounds);
}

}  // namespace
