// A driver's life in the host: the first environment starts the runtime, each
// driver's core is loaded from beside it and bound, calls reach it on the
// caller's thread, and the last environment releases the drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>

#include "child_process.h"
#include "probe_lines.h"
#include "temp_dir.h"

namespace {

// The directory holding the test drivers and their cores. Driver("good") gives kDir +
// "/libgood.so", and the loading lines expect each core beside its driver as kDir + "/<Core>.DLL".
const std::string kDir = LIFECYCLE_DRIVERS;
std::string Driver(const std::string &name) { return kDir + "/lib" + name + ".so"; }
const std::string kGood = Driver("good");
const std::string kSecond = Driver("second");

// The output lines of one probe run, through ProbeLines, together with the child's exit status and
// raw streams, which the assertions print on failure.
struct ProbeRun : ProbeLines {
    ChildResult child;

    // n lines from the first one equal to `first` on, leaving out the
    // binding messages of the test cores, which implement few methods.
    std::vector<std::string> From(const std::string &first, size_t n) const {
        std::vector<std::string> flow;
        // The loop starts at the first line equal to first. Where Index gives npos for a missing
        // line, the loop never runs and the result is empty, so the comparison against the
        // expected flow fails rather than reading out of range.
        for (size_t i = Index(first); i < lines.size() && flow.size() < n; ++i) {
            // rfind at position 0 is a prefix test. Lines starting with the binding message are
            // skipped and do not count towards n.
            if (lines[i].rfind("Unable to load the method '", 0) != 0) flow.push_back(lines[i]);
        }
        return flow;
    }
};

// Runs the lifecycle probe with the given steps, each as a separate argument, and splits its
// stdout into lines.
ProbeRun Probe(std::vector<std::string> steps,
               std::map<std::string, std::optional<std::string>> env = {},
               const std::string &cwd = "") {
    ChildOptions options;
    options.env = env;
    // A caller's own ENABLE_TALVO_LOG entry is kept; otherwise logging is turned on, since nearly
    // every assertion reads the library's log lines.
    if (!options.env.count("ENABLE_TALVO_LOG")) options.env["ENABLE_TALVO_LOG"] = "1";
    options.workingDirectory = cwd;
    options.timeoutSeconds = 60;
    // The probe's path becomes the child's argv[0], and the steps follow in order.
    steps.insert(steps.begin(), LIFECYCLE_PROBE);
    ProbeRun run;
    run.child = RunChild(steps, options);
    run.lines = Lines(run.child.out);
    // EXPECT rather than ASSERT: a crashed or failing probe is reported with its stderr and the
    // first 4000 bytes of stdout, and the caller's own checks still run on whatever was printed.
    EXPECT_TRUE(run.child.exited && run.child.exitCode == 0)
        << "exit " << run.child.exitCode << " signal " << run.child.signal << "\n"
        << run.child.err << run.child.out.substr(0, 4000);
    return run;
}

// The four lines the library logs when it loads a driver's core, in order. core is the name the
// driver reports, and the file is looked for as <core>.DLL in the driver's directory.
std::vector<std::string> LoadingLines(const std::string &driver, const std::string &core) {
    return {"The driver path is : " + driver, "The odbc core name: " + core,
            "The odbc core file name: " + core + ".DLL",
            "The odbc core file path: " + kDir + "/" + core + ".DLL"};
}

// ---- start and stop ------------------------------------------------------

TEST(StartAndStop, TheFirstEnvironmentStartsTheRuntimeThenLoadsTheCore) {
    ProbeRun r = Probe({"env+@" + kGood});
    // The entry point is logged first, then the one runtime start, and only then is the core
    // loaded, so the start comes before any driver work.
    std::vector<std::string> expected = {"RT_SQLAllocEnv", "Runtime.init()", "Runtime.mono.init"};
    for (const auto &line : LoadingLines(kGood, "Good")) expected.push_back(line);
    expected.push_back("= env+@" + kGood + " 0");
    // The managed SQLAllocHandle saw handle type 1 and no input handle.
    expected.push_back("= handle 0x100");
    // From skips the 'Unable to load the method' lines, so the test core's unbound methods do not
    // break the expected sequence.
    EXPECT_EQ(r.From("RT_SQLAllocEnv", expected.size()), expected);
}

TEST(StartAndStop, TheLastFreeReleasesTheDriversAndKeepsTheRuntime) {
    std::string id = "fetch@" + kGood + "@70001";
    // Fetch 70001 runs both before and after the stop. The restart comes from henv+, the first
    // environment after the count fell to zero.
    ProbeRun r = Probe({"env+@" + kGood, id, "env-@" + kGood, "henv+@" + kGood, id});
    // The stop sequence: env- answers 10, and the next logged line is henv+'s entry point, so
    // nothing else runs in between. The cleanup is logged as ignored because TALVO_UNLOAD_RUNTIME
    // is not set.
    const std::vector<std::string> stop = {
        "RT_SQLFreeEnv",           "Runtime.fini()",
        "Runtime.mono.cleanup",    "Runtime.mono.cleanup.Ignored",
        "= env-@" + kGood + " 10", "RT_SQLAllocHandle"};
    EXPECT_EQ(r.From("RT_SQLFreeEnv", stop.size()), stop) << r.child.out;
    size_t restart = r.Index("RT_SQLAllocHandle");
    // The start is logged again, but Runtime.mono.init is counted once: the runtime itself is
    // started only one time.
    EXPECT_EQ(r.lines[restart + 1], "Runtime.init()");
    EXPECT_EQ(r.Count("Runtime.mono.init"), 1u);
    // The path line appears twice because the stop released the drivers, so the fetch after the
    // restart loads Good's core anew.
    EXPECT_EQ(r.Count("The driver path is : " + kGood), 2u);
    // A new managed instance after the restart.
    EXPECT_EQ(r.Count("= " + id + " 1"), 1u);
    EXPECT_EQ(r.Count("= " + id + " 2"), 1u);
}

TEST(StartAndStop, OnlyExactlyOneShutsTheRuntimeDown) {
    // Each value differs from exactly "1": a word, a leading zero, a trailing space and the empty
    // string all leave the runtime running.
    for (std::string value : {"true", "01", "1 ", ""}) {
        ProbeRun r = Probe({"env+@" + kGood, "env-@" + kGood}, {{"TALVO_UNLOAD_RUNTIME", value}});
        EXPECT_TRUE(r.Has("Runtime.mono.cleanup.Ignored")) << "'" << value << "'";
    }
    // Only the value "1" itself turns the ignored cleanup into a real one.
    ProbeRun r = Probe({"env+@" + kGood, "env-@" + kGood}, {{"TALVO_UNLOAD_RUNTIME", "1"}});
    EXPECT_TRUE(r.Has("Runtime.mono.cleanup"));
    EXPECT_FALSE(r.Has("Runtime.mono.cleanup.Ignored"));
}

TEST(StartAndStop, TheSettingCountsAtTheStopAndASecondStartIsRefused) {
    std::string fetch = "fetch@" + kGood + "@5";
    // The variable is set after the start and before the stop, which shows it is read at the stop.
    // The env+ that follows tries to start a runtime that was already cleaned up.
    ProbeRun r = Probe({"env+@" + kGood, "setenv@TALVO_UNLOAD_RUNTIME@1", "env-@" + kGood,
                        "env+@" + kGood, fetch});
    EXPECT_FALSE(r.Has("Runtime.mono.cleanup.Ignored"));
    // The second Runtime.init() is searched for after Runtime.fini(). The start it begins logs
    // mono.init and then mono.init.Error, and the fetch after it gets -1.
    size_t second = r.Index("Runtime.init()", r.Index("Runtime.fini()"));
    ASSERT_NE(second, std::string::npos) << r.child.out;
    EXPECT_EQ(r.lines[second + 1], "Runtime.mono.init");
    EXPECT_EQ(r.lines[second + 2], "Runtime.mono.init.Error");
    EXPECT_TRUE(r.Has("= " + fetch + " -1"));
}

TEST(StartAndStop, AFailedPayloadRegistrationStartsNothingAndLaterStartsAreRefused) {
    ChildOptions options;
    options.env["ENABLE_TALVO_LOG"] = "1";
    // refused_start_probe makes payload registration fail through the library's hooks. It then
    // allocates, fetches, frees and allocates again.
    ChildResult child = RunChild({REFUSED_START_PROBE, kGood}, options);
    ASSERT_TRUE(child.exited && child.exitCode == 0) << child.err << child.out;
    std::vector<std::string> lines = Lines(child.out);
    // Gives the position of line at or after from, or lines.size() when the line is absent. from
    // is clamped, so a search past the end yields lines.size() instead of an iterator beyond
    // end().
    auto at = [&](const std::string &line, size_t from) {
        auto it = std::find(lines.begin() + std::min(from, lines.size()), lines.end(), line);
        return static_cast<size_t>(it - lines.begin());
    };
    // The first start logs mono.init and is refused on the very next line.
    size_t first = at("Runtime.mono.init", 0);
    ASSERT_LT(first + 1, lines.size()) << child.out;
    EXPECT_EQ(lines[first + 1], "Runtime.mono.init.Error");
    EXPECT_EQ(at("= alloc -1", 0) < lines.size(), true);
    EXPECT_EQ(at("= fetch -1", 0) < lines.size(), true);
    // The free of the refused environment logs a cleanup error, not a cleanup.
    EXPECT_EQ(at("Runtime.mono.cleanup.error", 0) < lines.size(), true);
    // The second allocation tries again and is refused the same way, so both allocations answer
    // -1.
    size_t second = at("Runtime.mono.init", first + 1);
    ASSERT_LT(second + 1, lines.size()) << child.out;
    EXPECT_EQ(lines[second + 1], "Runtime.mono.init.Error");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "= alloc -1"), 2);
}

TEST(StartAndStop, TheStartReadsTheUsersOwnConfiguration) {
    // ~/.mono/config maps a library name that the core imports; nothing else
    // does, so without the user's configuration the import is not found (2).
    TempDir scratch("lifecycle-home");
    // HOME points at the scratch directory. It is empty for the first probe; for the second,
    // .mono/config in it maps the imported name to the good driver itself.
    std::string home = scratch.Path(), fetch = "fetch@" + kGood + "@70003";
    ProbeRun without = Probe({"env+@" + kGood, fetch}, {{"HOME", home}});
    EXPECT_TRUE(without.Has("= " + fetch + " 2")) << without.child.out;

    mkdir((home + "/.mono").c_str(), 0755);
    WriteFile(home + "/.mono/config",
              "<configuration>\n  <dllmap dll=\"talvo-user-mapped\" target=\"" + kGood +
                  "\"/>\n</configuration>\n");
    ProbeRun with = Probe({"env+@" + kGood, fetch}, {{"HOME", home}});
    EXPECT_TRUE(with.Has("= " + fetch + " 1")) << with.child.out;
}

// ---- counting --------------------------------------------------------------

TEST(Counting, AFreeAtCountZeroFreesFirstThenStops) {
    // henv- with no environment ever allocated, so the count is already zero.
    ProbeRun r = Probe({"henv-@" + kGood});
    std::vector<std::string> expected = {"RT_SQLFreeHandle"};
    for (const auto &line : LoadingLines(kGood, "Good")) expected.push_back(line);
    // The free is passed to the core first, which loads it and logs the loading lines, and then
    // the stop runs. With no started runtime the cleanup logs an error, and the free answers -1.
    for (const std::string &line : std::vector<std::string>{
             "Runtime.fini()", "Runtime.mono.cleanup.error", "= henv-@" + kGood + " -1"})
        expected.push_back(line);
    EXPECT_EQ(r.From("RT_SQLFreeHandle", expected.size()), expected);
}

TEST(Counting, TwoDriversShareOneCount) {
    // env+ on one driver and henv+ on another bring the shared count to 2, and env- lowers it to
    // 1. The fini therefore comes only with henv- on the second driver.
    ProbeRun r = Probe({"env+@" + kGood, "henv+@" + kSecond, "env-@" + kGood,
                        "fetch@" + kSecond + "@7", "henv-@" + kSecond, "fetch@" + kGood + "@8"});
    EXPECT_EQ(r.Count("Runtime.init()"), 1u);
    EXPECT_EQ(r.Count("Runtime.fini()"), 1u);
    // fini follows the run's only RT_SQLFreeHandle, the henv- of the second driver, and not the
    // env- of the first.
    EXPECT_GT(r.Index("Runtime.fini()"), r.Index("RT_SQLFreeHandle"));
    EXPECT_TRUE(r.Has("= fetch@" + kSecond + "@7 7"));
    // After the stop the runtime keeps running: the next call loads the core
    // again.
    EXPECT_TRUE(r.Has("= fetch@" + kGood + "@8 8"));
    // The path line appears twice because the stop released every driver, Good included, and the
    // last fetch loads it again.
    EXPECT_EQ(r.Count("The driver path is : " + kGood), 2u);
}

TEST(Counting, ConnectionAndStatementHandlesNeverCount) {
    // One environment, then connection and statement allocations and frees in both the ODBC 2 and
    // the ODBC 3 forms. None of them moves the count, so no fini appears.
    ProbeRun r = Probe({"env+@" + kGood, "dbc+@" + kGood, "stmt+@" + kGood, "hstmt-@" + kGood,
                        "freestmt@" + kGood + "@1", "dbc-@" + kGood, "hdbc-@" + kGood});
    EXPECT_FALSE(r.Has("Runtime.fini()")) << r.child.out;
    // The ODBC 2 allocations reach SQLAllocHandle with their handle type and
    // input handle; the frees reach SQLFreeHandle with theirs.
    EXPECT_TRUE(r.Has("= handle 0x201"));
    EXPECT_TRUE(r.Has("= handle 0x301"));
    // The frees answer with values from the core, which shows each free reached its managed method
    // rather than the count.
    EXPECT_TRUE(r.Has("= hstmt-@" + kGood + " 30"));
    EXPECT_TRUE(r.Has("= freestmt@" + kGood + "@1 1"));
    EXPECT_TRUE(r.Has("= dbc-@" + kGood + " 20"));
}

// ---- loading ----------------------------------------------------------------

TEST(Loading, EachFailureLogsItsLineOnceAndEveryCallGetsMinusOne) {
    // Each case pairs a broken driver with the one log line its loading failure must produce.
    struct Case {
        const char *driver;
        std::string line;
    } cases[] = {
        {"nocorename", "Unable to load the assembly from '" + kDir + "/.DLL'."},
        {"missing", "Unable to load the assembly from '" + kDir + "/Missing.DLL'."},
        {"noclass", "Unable to load the class 'TalvoOdbcCore::MorvexOdbcImp'."},
        {"noctor", "Unable to create the instance for the 'TalvoOdbcCore::MorvexOdbcImp' class."},
        {"throwctor",
         "Unable to create the instance for the 'TalvoOdbcCore::MorvexOdbcImp' class."},
        // Valid headers, but a table that claims rows beyond the file's end.
        {"corrupt", "Unable to load the assembly from '" + kDir + "/Corrupt.DLL'."},
    };
    // Per case, a fresh probe starts the runtime through Good and then fetches twice from the
    // broken driver. The failure is logged once, both fetches answer -1, and the path is logged
    // once, so the failed driver stays in the table and is not loaded again.
    for (const Case &c : cases) {
        std::string d = Driver(c.driver), fetch = "fetch@" + d + "@0";
        ProbeRun r = Probe({"env+@" + kGood, fetch, fetch});
        EXPECT_EQ(r.Count(c.line), 1u) << c.driver << "\n" << r.child.out;
        EXPECT_EQ(r.Count("= " + fetch + " -1"), 2u) << c.driver;
        EXPECT_EQ(r.Count("The driver path is : " + d), 1u) << c.driver;
        // The failure comes before method binding, so SQLFetch is never reported as unbound.
        EXPECT_FALSE(r.Has("Unable to load the method 'SQLFetch'")) << c.driver;
    }
    // nocorename reports an empty core name, which leaves only the extension as the core file
    // name.
    ProbeRun noName = Probe({"env+@" + kGood, "fetch@" + Driver("nocorename") + "@0"});
    EXPECT_TRUE(noName.Has("The odbc core name: "));
    EXPECT_TRUE(noName.Has("The odbc core file name: .DLL"));
}

TEST(Loading, CorePathsFollowTheDriverPath) {
    // No '/' at all: the core is the bare file name, opened from the current
    // directory (the driver itself is found through the library path).
    ProbeRun bare =
        Probe({"env+@" + kGood, "fetch@libgood.so@6"}, {{"LD_LIBRARY_PATH", kDir}}, kDir);
    // LD_LIBRARY_PATH and the working directory are both kDir, so the bare driver name resolves
    // and Good.DLL opens from the current directory.
    EXPECT_TRUE(bare.Has("The odbc core file path: Good.DLL"));
    EXPECT_TRUE(bare.Has("= fetch@libgood.so@6 6")) << bare.child.out;

    // There is no env+ here, so the runtime is not started, but the core path is logged before the
    // call is refused, which is all this assertion needs.
    ProbeRun rootOnly = Probe({"fetch@/libnowhere.so@1"});
    EXPECT_TRUE(rootOnly.Has("The odbc core file path: .DLL"));

    // A driver path ending in '/' gives an empty file name, so the core path is the directory with
    // only .DLL appended.
    ProbeRun trailing = Probe({"fetch@" + kDir + "/@1"});
    EXPECT_TRUE(trailing.Has("The odbc core file path: " + kDir + "/.DLL"));
}

TEST(Loading, LongCoreNamesLoseTheExtensionEnd) {
    // Neither fetch is preceded by env+, yet the file name is logged anyway. 252 characters plus
    // .DL and 253 plus .D are both 255 bytes, so the file name is cut at 255 bytes and the
    // extension loses its end.
    ProbeRun r = Probe({"fetch@" + Driver("long252") + "@1", "fetch@" + Driver("long253") + "@1"});
    EXPECT_TRUE(r.Has("The odbc core file name: " + std::string(252, 'a') + ".DL"));
    EXPECT_TRUE(r.Has("The odbc core file name: " + std::string(253, 'a') + ".D"));
    // The message is logged once and after long253's path line, so the 252 case, which loses one
    // character of the extension, logs none.
    EXPECT_EQ(r.Count("The core name too long."), 1u);
    EXPECT_LT(r.Index("The driver path is : " + Driver("long253")),
              r.Index("The core name too long."));
}

TEST(Loading, ADirectoryAndCoreFileNameOver1024BytesAreLogged) {
    // liblong252.so names a core file of 255 bytes: with a driver path of 782
    // bytes its directory (769) and the file name make exactly 1024, with 783
    // one more.
    const std::string d = Driver("long252"),
                      tooLong = "The core file path is too long to be stored.";
    // pathlen pads the driver's directory with "./" to exactly the given length and fetches twice.
    ProbeRun fits = Probe({"env+@" + kGood, "pathlen@" + d + "@782"});
    EXPECT_TRUE(fits.Has("= length 782"));
    EXPECT_FALSE(fits.Has(tooLong));

    ProbeRun over = Probe({"env+@" + kGood, "pathlen@" + d + "@783"});
    EXPECT_TRUE(over.Has("= length 783"));
    size_t message = over.Index(tooLong);
    ASSERT_NE(message, std::string::npos) << over.child.out.substr(0, 3000);
    // The message is logged once although the probe fetches twice: the failed driver stays in the
    // table, and the second fetch does not load it again.
    EXPECT_EQ(over.Count(tooLong), 1u);
    // Loading goes on with the path cut to 1023 bytes, which does not open.
    const std::string pathLine = "The odbc core file path: ";
    ASSERT_LT(message + 1, over.lines.size());
    // The line after the message is the core path line, and its path is exactly 1023 bytes long.
    EXPECT_EQ(over.lines[message + 1].rfind(pathLine, 0), 0u);
    EXPECT_EQ(over.lines[message + 1].size(), pathLine.size() + 1023);
    // Both fetches of the cut path answer -1.
    EXPECT_EQ(over.Count("= pathlen@" + d + "@783 -1"), 2u);
}

TEST(Loading, AWrongParameterCountFailsOnlyThatEntryPoint) {
    std::string d = Driver("wrongcount");
    // wrongcount's SQLFetch takes 2 parameters where the call passes 1. env+ and freestmt still
    // answer from their managed methods, so the misfit fails only its own entry point.
    ProbeRun r = Probe({"env+@" + d, "fetch@" + d + "@1", "stmt+@" + d, "freestmt@" + d + "@4"});
    size_t unable = r.Index("Unable to load the method 'SQLFetch'");
    ASSERT_NE(unable, std::string::npos);
    EXPECT_EQ(r.lines[unable + 1],
              "The signature does not fit: SQLFetch takes 2 parameters where the call passes 1.");
    EXPECT_TRUE(r.Has("= env+@" + d + " 0"));
    EXPECT_TRUE(r.Has("= fetch@" + d + "@1 -1"));
    EXPECT_TRUE(r.Has("= freestmt@" + d + "@4 4"));
}

// ---- binding -------------------------------------------------------------------

// Each row a real method of the Typed core: a method that can take the call
// answers with what arrived; one that cannot is logged as unable to load,
// with a line that says what does not fit, and its entry point answers -1
// without running it.
TEST(Binding, OnlyAMethodWhoseSignatureCanTakeTheCallIsBound) {
    const std::string d = Driver("typed");
    // declared labels the row in failure messages, and a result of -1 marks a method expected to
    // stay unbound. cell is checked only where the arguments name a cell, and misfit only for
    // unbound rows.
    struct Case {
        const char *declared;  // as the core declares it
        const char *method;
        const char *arguments;
        int result;
        long long cell;      // the probe's cell after the call, where one is passed
        const char *misfit;  // the logged account of a method not bound
    } cases[] = {
        // Not bound.
        {"string result", "SQLCancel", "@1", -1, 0,
         "SQLCancel's result is System.String, a reference type"},
        {"object result holding a string", "SQLCloseCursor", "@1", -1, 0,
         "SQLCloseCursor's result is System.Object, a reference type"},
        {"int result 0x10000", "SQLExecute", "@1", -1, 0,
         "SQLExecute's result is System.Int32, 4 bytes wide where the call takes 2"},
        {"long result", "SQLDisconnect", "@1", -1, 0,
         "SQLDisconnect's result is System.Int64, 8 bytes wide where the call takes 2"},
        {"void result", "SQLMoreResults", "@1", -1, 0, "SQLMoreResults returns void"},
        {"open generic SQLFetch<T>(long)", "SQLFetch", "@1", -1, 0, "SQLFetch is a generic method"},
        {"string parameter for a pointer", "SQLExecDirect", "@1@cell@4", -1, 0,
         "SQLExecDirect's parameter 2 'StatementText' is System.String, a reference type"},
        {"ref long parameter", "SQLRowCount", "@1@cell", -1, 0,
         "SQLRowCount's parameter 2 'RowCount' is System.Int64&, passed by reference (ref or out)"},
        {"out short parameter", "SQLNumParams", "@1@cell", -1, 0,
         "SQLNumParams's parameter 2 'ParameterCount' is System.Int16&, passed by reference (ref "
         "or out)"},
        {"int for SQLUSMALLINT", "SQLGetStmtOption", "@1@0@0", -1, 0,
         "SQLGetStmtOption's parameter 2 'Option' is System.Int32, 4 bytes wide where the call "
         "passes 2"},
        {"short for SQLINTEGER", "SQLPrepare", "@1@0@0x30001", -1, 0,
         "SQLPrepare's parameter 3 'TextLength' is System.Int16, 2 bytes wide where the call "
         "passes 4"},
        {"int for a handle", "SQLGetTypeInfo", "@0x100000001@5", -1, 0,
         "SQLGetTypeInfo's parameter 1 'StatementHandle' is System.Int32, 4 bytes wide where the "
         "call passes 8"},
        {"long for SQLINTEGER", "SQLSetConnectAttr", "@1@0x80000007@0@0", -1, 0,
         "SQLSetConnectAttr's parameter 2 'Attribute' is System.Int64, 8 bytes wide where the call "
         "passes 4"},
        {"variable argument list", "SQLCopyDesc", "@1@2", -1, 0,
         "SQLCopyDesc takes a variable argument list"},
        {"struct holding a string for a handle", "SQLGetCursorName", "@1@0@0@0", -1, 0,
         "SQLGetCursorName's parameter 1 'StatementHandle' is TalvoOdbcCore.Named, a structure "
         "that holds an object reference"},
        {"struct holding a struct holding an object", "SQLSetStmtOption", "@1@0@0", -1, 0,
         "SQLSetStmtOption's parameter 1 'StatementHandle' is TalvoOdbcCore.Wrapped, a structure "
         "that holds an object reference"},
        {"16-byte struct for a handle", "SQLGetEnvAttr", "@1@0@0@0@0", -1, 0,
         "SQLGetEnvAttr's parameter 1 'EnvironmentHandle' is TalvoOdbcCore.Wide, 16 bytes wide "
         "where the call passes 8"},
        {"enum over int for SQLUSMALLINT", "SQLGetInfo", "@1@0@0@0@0", -1, 0,
         "SQLGetInfo's parameter 2 'InfoType' is TalvoOdbcCore.InfoType, 4 bytes wide where the "
         "call passes 2"},
        {"bool for SQLUSMALLINT", "SQLSetScrollOptions", "@1@0@0@1", -1, 0,
         "SQLSetScrollOptions's parameter 4 'RowsetSize' is System.Boolean, 1 byte wide where the "
         "call passes 2"},
        {"int? (8 bytes) for a handle", "SQLSetEnvAttr", "@1@0@0@0", -1, 0,
         "SQLSetEnvAttr's parameter 1 'EnvironmentHandle' is System.Nullable<System.Int32>, a "
         "nullable value"},
        {"float for SQLINTEGER", "SQLSetStmtAttrW", "@1@0@0@0", -1, 0,
         "SQLSetStmtAttrW's parameter 2 'Attribute' is System.Single, not an integer, pointer, "
         "enum or structure"},
        {"enum over int result", "SQLPrepareW", "@1@0@0", -1, 0,
         "SQLPrepareW's result is TalvoOdbcCore.Status32, 4 bytes wide where the call takes 2"},
        {"byte? (2 bytes) result", "SQLSetCursorNameW", "@1@0@0", -1, 0,
         "SQLSetCursorNameW's result is System.Nullable<System.Byte>, a nullable value"},
        {"generic struct holding a string", "SQLDescribeParam", "@1@1@0@0@0@0", -1, 0,
         "SQLDescribeParam's parameter 1 'StatementHandle' is TalvoOdbcCore.Box<System.String>, a "
         "structure that holds an object reference"},
        // Bound.
        {"a string overload first, then a long one", "SQLFetchScroll", "@1@2@5", 205, 0, ""},
        {"static", "SQLEndTran", "@3@0@4", 304, 0, ""},
        {"short* parameter", "SQLNumResultCols", "@1@cell", 7, 42, ""},
        {"UIntPtr, void* and IntPtr parameters", "SQLPutData", "@77@cell@21", 77, 42, ""},
        {"ulong SQLSETPOSIROW, ushort parameters", "SQLSetPos", "@1@0x5000000000000@0@0", 5, 0, ""},
        {"ushort result", "SQLGetTypeInfoW", "@1@0x8001", -32767, 0, ""},
        {"uint SQLINTEGER, byte* and int* parameters", "SQLGetConnectAttr", "@1@0x80000007@0@0@0",
         128, 0, ""},
        {"enum over ushort for SQLSMALLINT", "SQLBulkOperations", "@1@4", 4, 0, ""},
        {"enum over long for a handle, enum over ushort", "SQLFreeStmt", "@0x50000000000@3", 53, 0,
         ""},
        {"char for SQLUSMALLINT", "SQLTransact", "@0@0@0x8001", 16384, 0, ""},
        {"struct of an IntPtr for a handle, IntPtr*", "SQLParamData", "@0x7000000000@cell", 7,
         0x7000000001, ""},
        {"nested struct handle, struct of two shorts, struct of a byte*", "SQLGetStmtAttr",
         "@9@0x00030002@cell@0@0", 9, 3002, ""},
        {"generic struct of an IntPtr for a handle", "SQLExtendedFetch", "@0x600000000@0@11@cell@0",
         6, 11, ""},
        {"enum over short result", "SQLSetCursorName", "@1@0@-2", -2, 0, ""},
        {"char result", "SQLSetConnectOption", "@1@0@0x8002", -32766, 0, ""},
        {"2-byte struct result", "SQLGetConnectOption", "@1@7@0", 21, 0, ""},
    };
    // All rows run in one probe after a single env+, so one process's log holds every row's lines.
    std::vector<std::string> steps = {"env+@" + d};
    for (const Case &c : cases) steps.push_back("call@" + d + "@" + c.method + c.arguments);
    ProbeRun r = Probe(steps);
    EXPECT_TRUE(r.Has("= env+@" + d + " 0"));
    const std::string misfitLine = "The signature does not fit: ";
    size_t refused = 0;
    for (const Case &c : cases) {
        // A result of -1 is read as unbound; no bound row in the table expects -1.
        bool bound = c.result != -1;
        refused += bound ? 0 : 1;
        std::string call = "call@" + d + "@" + c.method + c.arguments;
        std::string unable = std::string("Unable to load the method '") + c.method + "'";
        EXPECT_EQ(r.Count(unable), bound ? 0u : 1u) << c.declared;
        // Every method not bound is explained on the next line.
        size_t logged = r.Index(unable);
        // The account of what does not fit must be the line right after the unable line.
        if (!bound && logged != std::string::npos) {
            ASSERT_LT(logged + 1, r.lines.size());
            EXPECT_EQ(r.lines[logged + 1], misfitLine + c.misfit + ".") << c.declared;
        }
        // The result line ends with the result, -1 included, so a refused method is still shown to
        // answer -1.
        size_t at = r.Index("= " + call + " " + std::to_string(c.result));
        EXPECT_NE(at, std::string::npos) << c.declared << "\n"
                                         << r.child.out.substr(r.child.out.size() - 3000);
        // Where a cell was passed, its value is printed on the line after the result. For refused
        // rows the expected cell is 0, which shows the method never ran.
        if (std::string(c.arguments).find("cell") != std::string::npos && at != std::string::npos) {
            EXPECT_EQ(r.lines[at + 1], "= cell " + std::to_string(c.cell)) << c.declared;
        }
    }
    // A method that the core does not declare at all is logged on one line.
    size_t missing = r.Index("Unable to load the method 'SQLBindCol'");
    // SQLBindCol and SQLBindParam are not in the table, yet their unable lines are logged back to
    // back with no misfit line between them.
    ASSERT_NE(missing, std::string::npos);
    EXPECT_EQ(r.lines[missing + 1], "Unable to load the method 'SQLBindParam'");
    size_t explained = 0;
    // Misfit lines are counted over the whole run and must number exactly one per refused row,
    // with none for bound or undeclared methods.
    for (const std::string &line : r.lines) explained += line.rfind(misfitLine, 0) == 0 ? 1 : 0;
    EXPECT_EQ(explained, refused) << r.child.out.substr(0, 6000);
}

// ---- bad arguments and the table ----------------------------------------------

TEST(DriverTable, ANullPathFindsNothingAndCreatesNothing) {
    // fetch-null passes a null driver path and answers -1. Good's path line still appears only
    // once, from env+.
    ProbeRun r = Probe({"env+@" + kGood, "fetch-null@1", "fetch@" + kGood + "@1"});
    EXPECT_TRUE(r.Has("= fetch-null@1 -1"));
    EXPECT_EQ(r.Count("The driver path is : " + kGood), 1u);
    // Two RT_SQLFetch lines: the null call is logged on entry like any other.
    EXPECT_EQ(r.Count("RT_SQLFetch"), 2u);
    EXPECT_TRUE(r.Has("= fetch@" + kGood + "@1 1"));
}

TEST(DriverTable, TwoHundredFiftyFiveDriversFillItAndTheNextIsRefusedEachTime) {
    // fill with 256 variants of Good's path: k = 0 is the path itself, and k = 1 to 255 add 1 to
    // 255 "./" segments.
    std::string fill = "fill@" + kGood + "@256";
    // The table holds 255 drivers, Good from env+ plus 254 new variants, and the 256th distinct
    // path is refused. The second fill finds the same 255 and is refused again, so a refusal never
    // takes an entry.
    ProbeRun r = Probe({"env+@" + kGood, fill, fill}, {{"ENABLE_TALVO_LOG", "1"}});
    // The first path is the driver's own, already loaded by the environment.
    EXPECT_EQ(r.Count("= " + fill + " ok=255 failed=1"), 2u)
        << r.child.out.substr(r.child.out.size() - 2000);
    // The refusal message, rebuilt with the same 255 "./" segments as the refused variant.
    std::string refused = "Unable to load the driver '" + kDir + "/";
    for (int i = 0; i < 255; ++i) refused += "./";
    refused += "libgood.so.'. There's too much drivers.";
    EXPECT_EQ(r.Count(refused), 2u);
    // Every path string is a driver of its own, with its own instance.
    EXPECT_EQ(r.Count("Runtime.mono.init"), 1u);
}

TEST(DriverTable, TwoPathStringsForOneFileAreTwoDrivers) {
    std::string other = kDir + "/./libgood.so";
    // Fetch 70001 answers 1 through one path and 2 through the other, the same pair seen across a
    // restart, so the second string created a new driver.
    ProbeRun r = Probe({"env+@" + kGood, "fetch@" + kGood + "@70001", "fetch@" + other + "@70001"});
    EXPECT_TRUE(r.Has("= fetch@" + kGood + "@70001 1"));
    EXPECT_TRUE(r.Has("= fetch@" + other + "@70001 2"));
}

TEST(DriverTable, APathOf1024BytesIsRefusedOnEveryCall) {
    // 1023 bytes still fits, and both fetches succeed.
    ProbeRun ok = Probe({"env+@" + kGood, "pathlen@" + kGood + "@1023"});
    EXPECT_TRUE(ok.Has("= length 1023"));
    EXPECT_EQ(ok.Count("= pathlen@" + kGood + "@1023 1"), 2u) << ok.child.out.substr(0, 3000);
    EXPECT_FALSE(ok.Has("The driver path is too long to be stored."));

    // 1024 and 1500 are both refused, and each of the four fetches logs the too-long line, so a
    // refused path is never stored and is tried again on every call. Only env+ logs Good's path.
    ProbeRun refused =
        Probe({"env+@" + kGood, "pathlen@" + kGood + "@1024", "pathlen@" + kGood + "@1500"});
    EXPECT_EQ(refused.Count("= pathlen@" + kGood + "@1024 -1"), 2u);
    EXPECT_EQ(refused.Count("= pathlen@" + kGood + "@1500 -1"), 2u);
    EXPECT_EQ(refused.Count("The driver path is too long to be stored."), 4u);
    EXPECT_EQ(refused.Count("The driver path is : " + kGood), 1u);
}

// ---- invocation -----------------------------------------------------------------

TEST(Invocation, TheManagedResultComesBackUnchanged) {
    std::vector<std::string> steps = {"env+@" + kGood};
    // Each value is passed as the statement handle, and the Good core answers it back as it is,
    // negatives included.
    for (int value : {0, 1, 99, 100, -2, 12345})
        steps.push_back("fetch@" + kGood + "@" + std::to_string(value));
    // 70000 makes the managed method throw; the fetch of 2 after it shows the driver still works.
    steps.push_back("fetch@" + kGood + "@70000");
    steps.push_back("fetch@" + kGood + "@2");
    ProbeRun r = Probe(steps);
    for (int value : {0, 1, 99, 100, -2, 12345}) {
        std::string v = std::to_string(value);
        EXPECT_TRUE(r.Has("= fetch@" + kGood + "@" + v + " " + v)) << v;
    }
    // A method that throws gives -1, and the next call works.
    EXPECT_TRUE(r.Has("= fetch@" + kGood + "@70000 -1"));
    EXPECT_TRUE(r.Has("= fetch@" + kGood + "@2 2"));
}

TEST(Invocation, ACallBeforeTheStartGetsMinusOneAndTouchesNoRuntime) {
    std::string fetch = "fetch@" + kGood + "@4";
    // A fetch runs before any env+. The loading lines run up to the core path, and the call
    // answers -1 on the very next line; attached shows the main thread was not attached either.
    ProbeRun r = Probe({fetch, "attached", "env+@" + kGood, fetch});
    EXPECT_EQ(r.Index("= " + fetch + " -1"),
              r.Index("The odbc core file path: " + kDir + "/Good.DLL") + 1);
    EXPECT_TRUE(r.Has("= attached 0"));
    // The start step empties the table: the driver is loaded anew.
    EXPECT_TRUE(r.Has("= " + fetch + " 4"));
}

// ---- attachment -----------------------------------------------------------------

TEST(Attachment, EachThreadIsLeftAsItWasFound) {
    std::string d = kGood;
    // attached answers 1 both after env+ and at the end: the main thread started the runtime and
    // stays attached. The unattached thread is left unattached, and the thread that attached
    // itself is left attached.
    ProbeRun r = Probe({"env+@" + d, "attached", "thread-fetch@" + d + "@1",
                        "attached-thread-fetch@" + d + "@1", "fetch@" + d + "@1", "attached"});
    EXPECT_EQ(r.Count("= attached 1"), 2u);  // the thread that started the runtime
    EXPECT_EQ(r.Index("= attached-after 0"), r.Index("= thread-fetch@" + d + "@1 1") + 1);
    EXPECT_EQ(r.Index("= attached-after 1"), r.Index("= attached-thread-fetch@" + d + "@1 1") + 1);
}

TEST(Attachment, ANestedCallReturnsToManagedCodeSafely) {
    std::string nested = "fetch@" + kGood + "@70002";
    // With LIFECYCLE_NESTED_DRIVER naming Good, fetch 70002 answers 1003 on the main thread and on
    // a fresh unattached thread, which is left unattached. The plain fetch after both shows the
    // library still answers.
    ProbeRun r = Probe(
        {"env+@" + kGood, nested, "thread-fetch@" + kGood + "@70002", "fetch@" + kGood + "@1"},
        {{"LIFECYCLE_NESTED_DRIVER", kGood}});
    EXPECT_TRUE(r.Has("= " + nested + " 1003"));
    EXPECT_TRUE(r.Has("= thread-fetch@" + kGood + "@70002 1003"));
    EXPECT_TRUE(r.Has("= attached-after 0"));
    EXPECT_TRUE(r.Has("= fetch@" + kGood + "@1 1"));
}

// ---- the host's crash handler -------------------------------------------------------

TEST(CrashHandler, AFaultOnAnUnattachedThreadReachesTheHostsHandler) {
    TempDir dir("lifecycle");
    // The marker's path inside the temporary directory; the probe's SIGSEGV handler writes it.
    const std::string marker = dir / "marker";
    ChildOptions options;
    options.env["LIFECYCLE_MARKER"] = marker;
    options.timeoutSeconds = 30;
    // Mono's crash reporter may hang or exit 0: only the marker counts.
    RunChild({LIFECYCLE_PROBE, "segv-handler", "env+@" + kGood, "segv-unattached"}, options);
    // The child's result is ignored. The steps install the host's handler, start the runtime and
    // then fault on a fresh thread, and only the marker's content shows that the fault reached the
    // host's handler.
    EXPECT_EQ(ReadFile(marker), "handled\n");
}

}  // namespace
