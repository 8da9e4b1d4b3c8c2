// The shipped library exports exactly: the 113 RT_ entry points and RT_Version,
// the embedded data symbols, and the runtime's embedding interface as Debian's
// shared runtime exports it. The static archive's thousands of other global
// symbols stay local.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "child_process.h"

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string &file) {
    ChildResult r = RunChild({NM_PROGRAM, "-D", "--defined-only", file});
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    std::set<std::string> names;
    for (const std::string &line : Lines(r.out)) {
        std::istringstream in(line);
        std::string address, kind, name;
        if (in >> address >> kind >> name) names.insert(name.substr(0, name.find('@')));
    }
    return names;
}

std::set<std::string> OwnExports() {
    std::set<std::string> names = {"RT_Version"};
#define ODBC_FUNCTION(slot, name, ...) names.insert("RT_" #name);
#include "talvort/odbc_functions.def"
#undef ODBC_FUNCTION
    std::istringstream embedded(EMBEDDED_SYMBOLS);
    std::string symbol;
    while (std::getline(embedded, symbol, ',')) {
        if (!symbol.empty()) names.insert(symbol);
    }
    return names;
}

TEST(Exports, ExactlyOwnEntryPointsDataAndTheRuntimeInterface) {
    std::set<std::string> expected = OwnExports();
    EXPECT_EQ(expected.count("RT_SQLDriverConnectW") + expected.count("RT_SQLAllocHandle"), 2u);
    std::set<std::string> runtime = DefinedDynamicSymbols(MONO_SHARED_RUNTIME);
    ASSERT_GT(runtime.size(), 1000u);
    expected.insert(runtime.begin(), runtime.end());

    std::set<std::string> actual = DefinedDynamicSymbols(TALVORT_LIBRARY);
    std::vector<std::string> missing, extra;
    for (const auto &name : expected) {
        if (!actual.count(name)) missing.push_back(name);
    }
    for (const auto &name : actual) {
        if (!expected.count(name)) extra.push_back(name);
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first: " << missing.front();
    EXPECT_TRUE(extra.empty()) << extra.size() << " leaked, first: " << extra.front();
}

TEST(Exports, LinkedSymbolicSoAnotherRuntimeCannotInterpose) {
    ChildResult r = RunChild({READELF_PROGRAM, "-d", TALVORT_LIBRARY});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
    EXPECT_NE(r.out.find("SYMBOLIC"), std::string::npos) << r.out;
    // Nothing in the library asks for a shared Mono.
    EXPECT_EQ(r.out.find("libmono"), std::string::npos) << r.out;
}

}  // namespace
