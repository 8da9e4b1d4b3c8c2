// Binding resolves each row of the bound method table by exact name and
// parameter count, among the methods the class itself declares, and logs each
// miss with its own message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

#include <mono/jit/jit.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/metadata.h>

#include "child_process.h"
#include "driver_context.h"
#include "method_table.h"

namespace {

// The image of the BINDING_CLASSES assembly, set once by SetUpTestSuite and shared by every test
// through Class(); it stays null until that setup runs.
MonoImage *g_image = nullptr;

class Binding : public ::testing::Test {
protected:
    // The JIT and the assembly are set up once for the whole suite rather than per test, because
    // the Mono runtime is initialised only once in a process.
    static void SetUpTestSuite() {
        ASSERT_NE(mono_jit_init_version("binding test", "v4.0.30319"), nullptr);
        MonoAssembly *assembly = mono_assembly_open(BINDING_CLASSES, nullptr);
        ASSERT_NE(assembly, nullptr);
        g_image = mono_assembly_get_image(assembly);
    }

    // A context that is not loaded: its path does not open.
    Binding() {
        // The constructor's log for the path that does not open is captured and dropped, so only
        // what Bind captures is compared.
        CaptureLog([&] { context = new DriverContext("/nonexistent/libdriver.so"); });
    }
    ~Binding() override { delete context; }

    // Finds a class of namespace "Bind" in the test image; an unknown name gives null, which Bind
    // passes on to BindMethods.
    static MonoClass *Class(const char *name) {
        return mono_class_from_name(g_image, "Bind", name);
    }

    // Runs f and returns what the log wrote to standard output meanwhile.
    template <class F>
    static std::string CaptureLog(F f) {
        // Flushing first keeps output still buffered from before from landing in the capture file.
        fflush(stdout);
        FILE *file = tmpfile();
        // The real standard output is saved with dup, and descriptor 1 is pointed at the temporary
        // file, so both stdio writes and direct writes to the descriptor are captured.
        int saved = dup(1);
        dup2(fileno(file), 1);
        f();
        // Flushing before restoring matters: text still in stdio's buffer would otherwise go to
        // the real output after the switch back.
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::string written;
        // The file is read from its start in chunks of 4096 bytes until fread returns 0.
        rewind(file);
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) written.append(buffer, got);
        fclose(file);
        return written;
    }

    // Returns everything BindMethods logged; a class that binds every row gives "".
    std::string Bind(MonoClass *managedClass) {
        return CaptureLog([&] { context->BindMethods(managedClass); });
    }

    DriverContext *context = nullptr;
};

TEST_F(Binding, AClassWithAll113MethodsFillsEverySlotSilently) {
    MonoClass *all = Class("All");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(Bind(all), "");
    for (const BoundMethodRow &row : kBoundMethodTable) {
        EXPECT_NE(context->MethodAt(row.slot), nullptr) << row.name;
    }
}

// Slots 0 to 3 of the table begin with the ODBC 2 functions, so their messages arrive in table
// order, while their handle-based successors still bind.
TEST_F(Binding, MissingOdbc2AllocationMethodsLogExactlyTheirFiveMessages) {
    EXPECT_EQ(Bind(Class("NoOdbc2Allocation")),
              "Unable to load the method 'SQLAllocConnect'\n"
              "Unable to load the method 'SQLAllocEnv'\n"
              "Unable to load the method 'SQLAllocStmt'\n"
              "Unable to load the method 'SQLFreeConnect'\n"
              "Unable to load the method 'SQLFreeEnv'\n");
    for (int slot : {kSlot_SQLAllocConnect, kSlot_SQLAllocEnv, kSlot_SQLAllocStmt,
                     kSlot_SQLFreeConnect, kSlot_SQLFreeEnv}) {
        EXPECT_EQ(context->MethodAt(slot), nullptr);
    }
    EXPECT_NE(context->MethodAt(kSlot_SQLAllocHandle), nullptr);
    EXPECT_NE(context->MethodAt(kSlot_SQLFreeHandle), nullptr);
}

// A name match with the wrong count logs a second line that gives both counts: 2 declared against
// the row's 1.
TEST_F(Binding, AWrongParameterCountDoesNotBind) {
    EXPECT_EQ(Bind(Class("FetchTakesTwo")),
              "Unable to load the method 'SQLFetch'\n"
              "The signature does not fit: SQLFetch takes 2 parameters where the call passes 1.\n");
    EXPECT_EQ(context->MethodAt(kSlot_SQLFetch), nullptr);
    EXPECT_NE(context->MethodAt(kSlot_SQLFetchScroll), nullptr);
}

TEST_F(Binding, NeitherALowerCaseNameNorAnInheritedMethodBinds) {
    std::string log = Bind(Class("CaseAndInheritance"));
    EXPECT_EQ(context->MethodAt(kSlot_SQLFetch), nullptr);
    EXPECT_EQ(context->MethodAt(kSlot_SQLCancel), nullptr);
    EXPECT_NE(log.find("Unable to load the method 'SQLFetch'\n"), std::string::npos);
    EXPECT_NE(log.find("Unable to load the method 'SQLCancel'\n"), std::string::npos);
    // The number of log lines is compared with the 113 rows of the table.
    EXPECT_EQ(Lines(log).size(), 113u);
}

TEST_F(Binding, TheFirstOverloadThatCanTakeTheCallBinds) {
    std::string log = Bind(Class("Overloads"));
    MonoMethod *fetch = context->MethodAt(kSlot_SQLFetch);
    ASSERT_NE(fetch, nullptr);
    void *iterator = nullptr;
    // mono_signature_get_params needs an iterator that starts at null; the first call returns the
    // first parameter.
    MonoType *parameter = mono_signature_get_params(mono_method_signature(fetch), &iterator);
    EXPECT_EQ(mono_type_get_type(parameter), MONO_TYPE_I);  // IntPtr, not the string or the long
    // A wrong count and an int result leave nothing that fits; the log tells
    // of the overload with the row's count, though it comes second.
    EXPECT_EQ(context->MethodAt(kSlot_SQLCancel), nullptr);
    std::vector<std::string> lines = Lines(log);
    // Several SQLCancel overloads fail, yet only one miss line is written for the row.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Unable to load the method 'SQLCancel'"), 1);
    EXPECT_NE(log.find("Unable to load the method 'SQLCancel'\n"
                       "The signature does not fit: SQLCancel's result is System.Int32, 4 bytes "
                       "wide where the call takes 2.\n"),
              std::string::npos);
    // SQLFetch did bind through its IntPtr overload, so no miss is logged for it.
    EXPECT_EQ(log.find("Unable to load the method 'SQLFetch'"), std::string::npos);
}

TEST_F(Binding, NoClassEmptiesEverySlotAndLogsNothing) {
    // Binding All first fills every slot, so the null bind is shown to clear slots rather than
    // merely leave them empty.
    Bind(Class("All"));
    EXPECT_EQ(Bind(nullptr), "");
    for (const BoundMethodRow &row : kBoundMethodTable) {
        EXPECT_EQ(context->MethodAt(row.slot), nullptr) << row.name;
    }
}

TEST(BoundMethodTable, RowsAreTheSlotsNamesAndCountsOfTheContract) {
    struct Expected {
        int slot;
        const char *name;
        int count;
    } spotChecks[] = {
        {0, "SQLAllocConnect", 2},      {2, "SQLAllocHandle", 3},
        {4, "SQLBindCol", 6},           {19, "SQLFetch", 1},
        {30, "SQLGetDescRec", 11},      {62, "SQLForeignKeys", 13},
        {75, "SQLSetScrollOptions", 4}, {76, "SQLColAttributeW", 7},
        {112, "SQLDriverConnectW", 8},
    };
    for (const Expected &e : spotChecks) {
        EXPECT_STREQ(kBoundMethodTable[e.slot].name, e.name);
        EXPECT_EQ(kBoundMethodTable[e.slot].parameterCount, e.count) << e.name;
    }
    // The ANSI and neutral functions come first, then the 37 wide ones from
    // SQLColAttributeW on.
    for (const BoundMethodRow &row : kBoundMethodTable) {
        std::string name = row.name;
        // A trailing 'W' marks a wide row; every wide name must sit at or after
        // kSlot_SQLColAttributeW, and every other name before it.
        bool wide = name.back() == 'W';
        EXPECT_EQ(wide, row.slot >= kSlot_SQLColAttributeW) << name;
    }
    // Slots 76 through 112 make 37 rows, so kBoundMethodCount is 113, the count in the first
    // test's name.
    EXPECT_EQ(kBoundMethodCount - kSlot_SQLColAttributeW, 37);
}

}  // namespace
