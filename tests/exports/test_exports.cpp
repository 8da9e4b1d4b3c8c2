// The shipped library exports exactly: the 113 RT_ entry points and RT_Version,
// the embedded data symbols (23 gzip images and the configuration document),
// and the runtime's embedding interface as Debian's shared runtime exports it.
// The static archive's thousands of other global symbols stay local. And no
// object of the library's own registers anything for the process's end.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <map>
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

std::vector<std::string> EmbeddedSymbols() {
    std::vector<std::string> names;
    std::istringstream embedded(EMBEDDED_SYMBOLS);
    std::string symbol;
    while (std::getline(embedded, symbol, ',')) {
        if (!symbol.empty()) names.push_back(symbol);
    }
    return names;
}

std::set<std::string> OwnExports() {
    std::set<std::string> names = {"RT_Version"};
#define ODBC_FUNCTION(slot, name, ...) names.insert("RT_" #name);
#include "talvort/odbc_functions.def"
    for (const std::string &symbol : EmbeddedSymbols()) names.insert(symbol);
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

// The payload's data: one gzip image per embedded assembly and the
// configuration document, NUL-terminated, each a read-only data symbol.
TEST(Exports, EmbeddedDataSymbolsHoldTheImagesAndTheConfiguration) {
    std::vector<std::string> embedded = EmbeddedSymbols();
    size_t images = 0;
    for (const std::string &name : embedded) images += name.rfind("assembly_data_", 0) == 0;
    EXPECT_EQ(images, 23u) << EMBEDDED_SYMBOLS;
    EXPECT_EQ(embedded.size(), 24u) << EMBEDDED_SYMBOLS;

    ChildResult r = RunChild({NM_PROGRAM, "-D", "-S", "--defined-only", TALVORT_LIBRARY});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
    std::map<std::string, std::pair<std::string, unsigned long>> listed;  // kind, size
    for (const std::string &line : Lines(r.out)) {
        std::istringstream in(line);
        std::string address, size, kind, name;
        if (in >> address >> size >> kind >> name)
            listed[name] = {kind, std::stoul(size, nullptr, 16)};
    }

    void *library = dlopen(TALVORT_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string &name : embedded) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(listed.count(name));
        EXPECT_EQ(listed[name].first, "R");
        auto data = static_cast<const unsigned char *>(dlsym(library, name.c_str()));
        ASSERT_NE(data, nullptr);
        if (name == "system_config") {
            const char *text = reinterpret_cast<const char *>(data);
            EXPECT_EQ(strlen(text) + 1, listed[name].second);
            EXPECT_NE(strstr(text, "<configuration>"), nullptr);
        } else {
            ASSERT_GT(listed[name].second, 18u);
            EXPECT_TRUE(data[0] == 0x1f && data[1] == 0x8b && data[2] == 8) << "not a gzip member";
        }
    }
}

// glibc's exit runs what a library registered for the process's end, the
// destructors of its static objects and of the exiting thread's thread_local
// ones, while other threads and the host's own at-exit handlers may still use
// the library; the library's objects live as long as the process
// (bridge/calls/lifelong.h). So none of its object files calls a registration.
TEST(Exports, NoObjectOfTheLibraryRegistersAnythingForTheProcesssEnd) {
    const std::set<std::string> registrations = {"__cxa_atexit", "__cxa_thread_atexit",
                                                 "__cxa_thread_atexit_impl", "atexit", "on_exit"};
    std::istringstream objects(LIBRARY_OBJECTS);
    std::string object;
    int seen = 0;
    while (std::getline(objects, object, ':')) {
        if (object.empty()) continue;
        ++seen;
        ChildResult r = RunChild({NM_PROGRAM, "-u", object});
        ASSERT_TRUE(r.exited && r.exitCode == 0) << object << "\n" << r.err;
        for (const std::string &line : Lines(r.out)) {
            std::istringstream in(line);
            std::string kind, name;
            if (in >> kind >> name) {
                EXPECT_EQ(registrations.count(name.substr(0, name.find('@'))), 0u)
                    << object << " registers " << name;
            }
        }
    }
    EXPECT_GT(seen, 10) << LIBRARY_OBJECTS;
}

}  // namespace
