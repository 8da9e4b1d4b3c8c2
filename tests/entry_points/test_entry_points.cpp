// Every entry point, argument by argument: each carries every one of its
// arguments, at its width and signedness and in ODBC order, to the managed
// method of its own slot, and returns that method's 16-bit answer unchanged.
// A -1 of the bridge's own (no context, no core, no method, no runtime yet)
// writes nothing through the caller's pointers.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <set>
#include <string>

#include "child_process.h"
#include "entry_rows.h"
#include "recorder.h"
#include "temp_dir.h"

using namespace entry_rows;

namespace entry_rows {
void PrintTo(Style style, std::ostream *out) {
    *out << (style == Style::HighBits     ? "HighBits"
             : style == Style::NullAndNts ? "NullAndNts"
                                          : "Guarded");
}
}  // namespace entry_rows

namespace {

const std::string kDir = ENTRY_DRIVERS;
std::string Driver(const std::string &lib) { return kDir + "/lib" + lib + ".so"; }
const std::string kRecording = Driver("recording");

// The process's first environment starts the runtime. It stays allocated, so
// that the environment frees among the calls never end the last one.
class FirstEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        SQLHENV env = nullptr;
        ASSERT_EQ(RT_SQLAllocEnv(kRecording.c_str(), &env), Answer(kAllocHandleSlot));
        ResetRecords();
    }
};
[[maybe_unused]] ::testing::Environment *const g_firstEnvironment =
    ::testing::AddGlobalTestEnvironment(new FirstEnvironment);

std::string Hex(const std::vector<int64_t> &values) {
    std::string text;
    for (int64_t v : values) {
        char buffer[24];
        snprintf(buffer, sizeof buffer, "%s%llx", text.empty() ? "" : " ",
                 static_cast<unsigned long long>(v));
        text += buffer;
    }
    return text;
}

struct Outcome {
    SQLRETURN result;
    std::vector<RecordedCall> calls;
};

Outcome Call(const Row &row, const char *driverPath, const std::vector<uint64_t> &raw) {
    ResetRecords();
    SQLRETURN result = row.call(driverPath, raw.data());
    return {result, TakeRecords()};
}

// The managed method of the row's slot ran once, with every argument as given,
// and its answer came back.
void ExpectAnswered(const Row &row, const std::vector<uint64_t> &raw, const Outcome &outcome) {
    ManagedCall expected = ExpectedCall(row, raw);
    EXPECT_EQ(outcome.result, Answer(expected.slot)) << row.Exported();
    ASSERT_EQ(outcome.calls.size(), 1u) << row.Exported();
    EXPECT_EQ(outcome.calls[0].slot, expected.slot) << row.Exported() << " reached the wrong slot";
    EXPECT_EQ(Hex(outcome.calls[0].values), Hex(expected.values)) << row.Exported();
}

// A -1 of the bridge's own: no managed method ran and the caller's memory is
// as it was.
void ExpectRefused(const Row &row, const Outcome &outcome, const Guards &guards) {
    EXPECT_EQ(outcome.result, SQL_ERROR) << row.Exported();
    EXPECT_TRUE(outcome.calls.empty())
        << row.Exported() << " reached slot " << outcome.calls[0].slot;
    EXPECT_TRUE(guards.Intact()) << row.Exported() << " wrote through a caller's pointer";
}

// ---- every entry point, generated from the table --------------------------------

class EveryEntryPoint : public ::testing::TestWithParam<Style> {};

TEST_P(EveryEntryPoint, CarriesEachArgumentToItsOwnSlot) {
    ASSERT_EQ(Rows().size(), 113u);
    for (const Row &row : Rows()) {
        std::vector<uint64_t> raw = Arguments(row, GetParam());
        ExpectAnswered(row, raw, Call(row, kRecording.c_str(), raw));
    }
}

INSTANTIATE_TEST_SUITE_P(Values, EveryEntryPoint,
                         ::testing::Values(Style::HighBits, Style::NullAndNts),
                         [](const ::testing::TestParamInfo<Style> &info) {
                             return info.param == Style::HighBits ? "HighBits"
                                                                  : "NullPointersAndNts";
                         });

// ---- a second check, typed by hand from each group's own prototypes --------------

const std::string kHandTyped = Driver("handtyped");

// Calls the export by its name through a prototype written here, against the
// hand-written core, whose method of that name records the slot given here.
template <class... A>
void ExpectHandTyped(const char *exported, int slot) {
    SCOPED_TRACE(exported);
    using Entry = SQLRETURN (*)(const char *, A...);
    auto entry = reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, exported));
    ASSERT_NE(entry, nullptr);
    const std::vector<Kind> kinds = {KindOf<A>()...};
    std::vector<uint64_t> raw;
    std::vector<int64_t> expected;
    for (size_t i = 0; i < kinds.size(); ++i) {
        raw.push_back(Sentinel(kinds[i], slot, static_cast<int>(i)));
        expected.push_back(Widened(kinds[i], raw.back()));
    }
    ResetRecords();
    EXPECT_EQ(CallWith(entry, kHandTyped.c_str(), raw.data()), Answer(slot));
    std::vector<RecordedCall> calls = TakeRecords();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, slot);
    EXPECT_EQ(Hex(calls[0].values), Hex(expected));
}

TEST(HandTyped, Connections) {
    ExpectHandTyped<SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *,
                    SQLUSMALLINT>("RT_SQLDriverConnect", 74);
    ExpectHandTyped<SQLHENV, SQLUSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *, SQLWCHAR *,
                    SQLSMALLINT, SQLSMALLINT *>("RT_SQLDataSourcesW", 79);
}

TEST(HandTyped, AttributesOptionsAndInformation) {
    ExpectHandTyped<SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *>("RT_SQLGetInfo",
                                                                                   34);
    ExpectHandTyped<SQLHDBC, SQLUSMALLINT, SQLULEN>("RT_SQLSetConnectOptionW", 95);
    ExpectHandTyped<SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *>("RT_SQLGetEnvAttr",
                                                                               33);
}

TEST(HandTyped, Descriptors) {
    ExpectHandTyped<SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLLEN, SQLSMALLINT,
                    SQLSMALLINT, SQLPOINTER, SQLLEN *, SQLLEN *>("RT_SQLSetDescRec", 47);
    ExpectHandTyped<SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER *>(
        "RT_SQLGetDescFieldW", 86);
}

TEST(HandTyped, Diagnostics) {
    ExpectHandTyped<SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR *, SQLINTEGER *, SQLCHAR *,
                    SQLSMALLINT, SQLSMALLINT *>("RT_SQLGetDiagRec", 32);
    ExpectHandTyped<SQLHENV, SQLHDBC, SQLHSTMT, SQLWCHAR *, SQLINTEGER *, SQLWCHAR *, SQLSMALLINT,
                    SQLSMALLINT *>("RT_SQLErrorW", 81);
}

TEST(HandTyped, StatementPreparationAndExecution) {
    ExpectHandTyped<SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                    SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *>("RT_SQLBindParameter", 73);
    ExpectHandTyped<SQLHSTMT, SQLULEN, SQLULEN *>("RT_SQLParamOptions", 66);
    ExpectHandTyped<SQLSMALLINT, SQLHANDLE, SQLSMALLINT>("RT_SQLEndTran", 15);
    ExpectHandTyped<SQLHDBC, SQLWCHAR *, SQLINTEGER, SQLWCHAR *, SQLINTEGER, SQLINTEGER *>(
        "RT_SQLNativeSqlW", 106);
}

TEST(HandTyped, Results) {
    ExpectHandTyped<SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT>("RT_SQLSetPos", 70);
    ExpectHandTyped<SQLHSTMT, SQLUSMALLINT, SQLLEN, SQLULEN *, SQLUSMALLINT *>(
        "RT_SQLExtendedFetch", 61);
    ExpectHandTyped<SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *,
                    SQLLEN *>("RT_SQLColAttributesW", 103);
    ExpectHandTyped<SQLHSTMT, SQLUSMALLINT, SQLLEN, SQLUSMALLINT>("RT_SQLSetScrollOptions", 75);
}

TEST(HandTyped, Catalog) {
    ExpectHandTyped<SQLHSTMT, SQLUSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT,
                    SQLCHAR *, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT>("RT_SQLSpecialColumns", 52);
    ExpectHandTyped<SQLHSTMT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                    SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                    SQLSMALLINT>("RT_SQLForeignKeysW", 105);
    ExpectHandTyped<SQLHSTMT, SQLSMALLINT>("RT_SQLGetTypeInfoW", 92);
}

// ---- counterparts bound apart -------------------------------------------------------

std::set<std::string> Omitted(const std::string &core) {
    std::vector<std::string> lines = Lines(ReadFile(kDir + "/" + core + ".omitted"));
    return {lines.begin(), lines.end()};
}

const char *const kLackingCores[] = {"LacksWide", "LacksAnsi", "LacksOdbc2", "LacksOdbc3",
                                     "LacksBindParam"};

class LackingCore : public ::testing::TestWithParam<const char *> {};

TEST_P(LackingCore, AnswersMinusOneForWhatItLacksAndOnlyThat) {
    const std::set<std::string> omitted = Omitted(GetParam());
    ASSERT_FALSE(omitted.empty());
    std::string lib = GetParam();
    for (char &c : lib) c = static_cast<char>(tolower(c));
    const std::string driver = Driver(lib);
    for (const Row &row : Rows()) {
        Guards guards;
        std::vector<uint64_t> raw = Arguments(row, Style::Guarded, &guards);
        Outcome outcome = Call(row, driver.c_str(), raw);
        // The ODBC 2 handle functions reach SQLAllocHandle and SQLFreeHandle.
        const Row &invoked = Rows().at(ExpectedCall(row, raw).slot);
        if (omitted.count(invoked.name)) {
            ExpectRefused(row, outcome, guards);
        } else {
            ExpectAnswered(row, raw, outcome);
            EXPECT_TRUE(guards.Intact()) << row.Exported();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cores, LackingCore, ::testing::ValuesIn(kLackingCores),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return info.param;
                         });

// What the cores above must show between them: for each function and each of
// its counterparts, a core that lacks the function and has the counterpart.
TEST(LackingCores, LackEachFunctionBesideEachOfItsCounterparts) {
    std::vector<std::pair<std::string, std::string>> counterparts = {
        {"SQLColAttribute", "SQLColAttributes"},
        {"SQLColAttributeW", "SQLColAttributesW"},
        {"SQLBindParam", "SQLSetParam"},
        {"SQLBindParam", "SQLBindParameter"},
        {"SQLSetParam", "SQLBindParameter"},
        {"SQLError", "SQLGetDiagRec"},
        {"SQLErrorW", "SQLGetDiagRecW"},
        {"SQLGetConnectOption", "SQLGetConnectAttr"},
        {"SQLGetConnectOptionW", "SQLGetConnectAttrW"},
        {"SQLSetConnectOption", "SQLSetConnectAttr"},
        {"SQLSetConnectOptionW", "SQLSetConnectAttrW"},
        {"SQLGetStmtOption", "SQLGetStmtAttr"},
        {"SQLSetStmtOption", "SQLSetStmtAttr"},
        {"SQLTransact", "SQLEndTran"},
        {"SQLExtendedFetch", "SQLFetchScroll"},
    };
    size_t twins = 0;
    for (const Row &row : Rows()) {
        // The wide rows, each the twin of its name without the W.
        if (row.slot >= FirstWideSlot()) {
            counterparts.push_back({row.name.substr(0, row.name.size() - 1), row.name});
            ++twins;
        }
    }
    EXPECT_EQ(twins, 37u);
    std::vector<std::set<std::string>> cores;
    for (const char *core : kLackingCores) cores.push_back(Omitted(core));
    for (const auto &[a, b] : counterparts) {
        for (const auto &[lacked, kept] : {std::pair(a, b), std::pair(b, a)}) {
            bool shown = false;
            for (const auto &omitted : cores)
                shown |= omitted.count(lacked) && !omitted.count(kept);
            EXPECT_TRUE(shown) << "no core lacks " << lacked << " beside " << kept;
        }
    }
}

// ---- wide text ------------------------------------------------------------------------

// A text as the caller's driver manager holds it: SQLWCHAR of 2 bytes (UTF-16,
// unixODBC) or of 4 bytes (UTF-32, iODBC), NUL-terminated.
struct WideBuffer {
    std::vector<unsigned char> bytes;
    int units;  // without the NUL

    WideBuffer(const std::u32string &text, int width) : units(0) {
        std::vector<uint32_t> code;
        for (char32_t c : text) {
            if (width == 2 && c > 0xFFFF) {
                code.push_back(0xD800 + ((c - 0x10000) >> 10));
                code.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                code.push_back(c);
            }
        }
        units = static_cast<int>(code.size());
        code.push_back(0);
        for (uint32_t unit : code) {
            for (int b = 0; b < width; ++b)
                bytes.push_back(static_cast<unsigned char>(unit >> (8 * b)));
        }
    }
    uint64_t Address() const { return reinterpret_cast<uintptr_t>(bytes.data()); }
};

class WideText : public ::testing::TestWithParam<int> {};

TEST_P(WideText, PointersAndLengthsPassUnchanged) {
    const std::u32string texts[] = {
        U"Łódź", U"SELECT '\U0001F600' FROM ø", U"naïve", U"ẞ", U"\U00010348x", U"日本語"};
    int rowsWithText = 0;
    for (const Row &row : Rows()) {
        if (row.slot < FirstWideSlot()) continue;  // the wide rows
        std::vector<WideBuffer> buffers;
        std::vector<uint64_t> raw = Arguments(row, Style::HighBits);
        for (size_t i = 0; i < row.kinds.size(); ++i) {
            if (!row.kinds[i].wcharPointer) continue;
            buffers.emplace_back(texts[buffers.size() % std::size(texts)], GetParam());
            raw[i] = buffers.back().Address();
            // Its length, in characters for the first text, SQL_NTS for the others.
            if (i + 1 < row.kinds.size() && !row.kinds[i + 1].pointer &&
                row.kinds[i + 1].isSigned) {
                raw[i + 1] = buffers.size() == 1 ? buffers.back().units
                                                 : static_cast<uint64_t>(int64_t{SQL_NTS});
            }
        }
        if (buffers.empty()) continue;
        ++rowsWithText;
        std::vector<WideBuffer> before = buffers;
        ExpectAnswered(row, raw, Call(row, kRecording.c_str(), raw));
        for (size_t b = 0; b < buffers.size(); ++b) {
            EXPECT_EQ(buffers[b].bytes, before[b].bytes) << row.Exported() << " changed a text";
        }
    }
    EXPECT_EQ(rowsWithText, 24);  // the wide rows with an SQLWCHAR * parameter
}

INSTANTIATE_TEST_SUITE_P(Widths, WideText, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 2 ? "TwoByteUnixOdbc" : "FourByteIodbc";
                         });

// ---- -1 of the bridge's own -----------------------------------------------------------

struct Refusal {
    const char *name;
    std::string driverPath;
    bool nullPath;
};

void PrintTo(const Refusal &refusal, std::ostream *out) { *out << refusal.name; }

class BridgeRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BridgeRefusal, EveryEntryPointAnswersMinusOneAndWritesNothing) {
    const Refusal &refusal = GetParam();
    const char *path = refusal.nullPath ? nullptr : refusal.driverPath.c_str();
    for (const Row &row : Rows()) {
        Guards guards;
        std::vector<uint64_t> raw = Arguments(row, Style::Guarded, &guards);
        ExpectRefused(row, Call(row, path, raw), guards);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, BridgeRefusal,
    ::testing::Values(Refusal{"NoDriverPath", "", true},
                      // Too long to be stored: no context is made for it.
                      Refusal{"PathTooLong", "/" + std::string(1100, 'd') + "/librecording.so",
                              false},
                      Refusal{"CoreNotThere", Driver("absent"), false}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return info.param.name; });

// ---- what is fixed per process: in a child ------------------------------------------

TEST(BeforeTheRuntimeStarts, EveryEntryPointAnswersMinusOneAndWritesNothing) {
    ChildOptions options;
    options.env["ENABLE_TALVO_LOG"] = std::nullopt;
    ChildResult r = RunChild({ENTRY_PROBE, "before-start", kDir}, options);
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
    std::string expected;
    for (const Row &row : Rows()) {
        Guards guards;
        // The environment functions would start the runtime (or run the stop step).
        if (CountsEnvironments(row, Arguments(row, Style::Guarded, &guards))) continue;
        expected += row.name + " -1 intact 0\n";
    }
    // Once the first environment has started the runtime, the same driver answers.
    expected += "started " + std::to_string(Answer(kAllocHandleSlot)) + "\n";
    expected += "fetched " + std::to_string(Answer(RowNamed("SQLFetch").slot)) + " 1\n";
    EXPECT_EQ(r.out, expected);
}

TEST(Logging, EachCallWritesExactlyItsOwnName) {
    TempDir dir("entry-log");
    const std::string syslogFile = dir / "syslog";
    ChildOptions options;
    options.env["ENABLE_TALVO_LOG"] = "1";
    options.env["SYSLOG_CAPTURE"] = syslogFile;
    ChildResult r = RunChild({ENTRY_PROBE, "log", kDir}, options);
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;

    // The recording driver's calls answer, the absent core's return -1: both
    // write the name alone, on standard output and to syslog.
    std::string out, logged;
    for (const char *section : {"-- recording\n", "-- absent\n"}) {
        out += section;
        logged += section;
        for (const Row &row : Rows()) {
            out += row.Exported() + "\n";
            logged += std::to_string(LOG_USER | LOG_INFO) + " " + row.Exported() + "\n";
        }
    }
    out += "-- end\n";
    logged += "-- end\n";
    auto between = [](const std::string &text) {
        size_t from = text.find("-- recording\n"), to = text.find("-- end\n");
        return from == std::string::npos || to == std::string::npos
                   ? text
                   : text.substr(from, to + 7 - from);
    };
    EXPECT_EQ(between(r.out), out);
    EXPECT_EQ(between(ReadFile(syslogFile)), logged);
}

}  // namespace
