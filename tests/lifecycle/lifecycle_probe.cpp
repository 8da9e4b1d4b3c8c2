// Drives the library's entry points as a host would, one step per argument,
// and prints each step's result as "= <step> <result>" between the log lines.
//   env+@D env-@D henv+@D henv-@D dbc+@D hdbc-@D dbc-@D stmt+@D hstmt-@D
//   freestmt@D@OPTION fetch@D@N fetch-null@N thread-fetch@D@N attached-thread-fetch@D@N
//   attached fill@D@COUNT pathlen@D@LENGTH setenv@NAME@VALUE unsetenv@NAME segv-unattached
//   segv-handler (the host's SIGSEGV handler: writes "handled" to $LIFECYCLE_MARKER, exit 3)
//   call@D@NAME@ARG...  any entry point by its ODBC name; each argument an integer
//                       (C notation) or "cell", the address of an 8-byte cell that
//                       starts at 0 and is printed after the call as "= cell <value>"
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/threads.h>

#include "entry_rows.h"
#include "probe_steps.h"
#include "talvort/talvort.h"

namespace {

// One handle per kind per driver path, keyed by the step's driver part. A second allocation for
// the same path replaces the stored handle. A free, or a child allocation, on a path with nothing
// stored gets the null handle that operator[] inserts.
std::map<std::string, SQLHANDLE> g_env, g_dbc, g_stmt;

// Writes the result line "= <step> <value>". The tests match it with the whole argument, '@' parts
// included, as the step.
void Print(const std::string &step, long long value) { printf("= %s %lld\n", step.c_str(), value); }

// A thread counts as attached when the runtime reports a current domain for it.
bool Attached() { return mono_domain_get() != nullptr; }

// The same file reached through path strings that differ: dir/./././name.
std::string Variant(const std::string &path, size_t dots) {
    // Worked: Variant("/d/libgood.so", 2) gives "/d/././libgood.so", and dots 0 gives the path
    // unchanged. For a path without '/', rfind gives npos, slash + 1 wraps to 0, dir is empty, and
    // the result is "./" repeated before the whole path.
    size_t slash = path.rfind('/');
    std::string dir = path.substr(0, slash + 1);
    std::string padding;
    for (size_t i = 0; i < dots; ++i) padding += "./";
    return dir + padding + path.substr(slash + 1);
}

// Installed by the segv-handler step. It writes the marker and leaves with _exit(3), so neither
// exit handlers nor stdio flushes run in the faulting process.
void OnSegv(int) {
    const char *marker = getenv("LIFECYCLE_MARKER");
    int fd = open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        (void)!write(fd, "handled\n", 8);
        close(fd);
    }
    _exit(3);
}

// ---- the steps ---------------------------------------------------------------

// Prints an allocation's result and the new handle, and hands the handle on.
SQLHANDLE Allocated(const std::string &step, SQLRETURN rc, SQLHANDLE h) {
    // The handle is printed with %p so the tests can read the value the managed allocation
    // answered.
    Print(step, rc);
    printf("= handle %p\n", h);
    return h;
}

// thread-fetch and attached-thread-fetch: the call on a fresh host thread,
// attached by itself first or not.
int ThreadFetch(const std::string &step, const Parts &p, bool attachFirst) {
    SQLRETURN rc = 0;
    bool attachedAfter = false;
    // rc and attachedAfter are captured by reference and read only after join, which orders the
    // thread's writes before those reads.
    std::thread t([&] {
        // With attachFirst the thread attaches itself to the root domain before the call, and it
        // detaches only after attachedAfter is read.
        MonoThread *self = attachFirst ? mono_thread_attach(mono_get_root_domain()) : nullptr;
        rc = RT_SQLFetch(p[1].c_str(), reinterpret_cast<SQLHSTMT>(atoll(p[2].c_str())));
        // Read before the thread's own detach, so it reports whether the library's call left the
        // thread attached.
        attachedAfter = Attached();
        if (self) mono_thread_detach(self);
    });
    t.join();
    Print(step, rc);
    printf("= attached-after %d\n", attachedAfter ? 1 : 0);
    return 0;
}

// parts counts the '@'-separated parts of a step, its name included. call gives OrMore(3) instead
// of a fixed count, for its variable arguments.
struct Step {
    const char *name;
    size_t parts;  // including the name
    int (*run)(const std::string &step, const Parts &p);
};

// Each run returns 0 so the next step goes on. Only call returns 2, for an unknown entry point
// name.
const Step kSteps[] = {
    {"env+", 2,
     [](const std::string &step, const Parts &p) {
         SQLHANDLE h = nullptr;
         SQLRETURN rc = RT_SQLAllocEnv(p[1].c_str(), &h);
         // Stored under the driver path, so that dbc+, env- and henv- on the same driver find this
         // handle.
         g_env[p[1]] = Allocated(step, rc, h);
         return 0;
     }},
    {"henv+", 2,
     [](const std::string &step, const Parts &p) {
         SQLHANDLE h = nullptr;
         // henv+ goes through SQLAllocHandle with the environment type and no input handle, where
         // env+ uses the ODBC 2 call.
         SQLRETURN rc = RT_SQLAllocHandle(p[1].c_str(), SQL_HANDLE_ENV, nullptr, &h);
         g_env[p[1]] = Allocated(step, rc, h);
         return 0;
     }},
    {"env-", 2,
     [](const std::string &step, const Parts &p) {
         Print(step, RT_SQLFreeEnv(p[1].c_str(), g_env[p[1]]));
         return 0;
     }},
    {"henv-", 2,
     [](const std::string &step, const Parts &p) {
         Print(step, RT_SQLFreeHandle(p[1].c_str(), SQL_HANDLE_ENV, g_env[p[1]]));
         return 0;
     }},
    {"dbc+", 2,
     [](const std::string &step, const Parts &p) {
         SQLHANDLE h = nullptr;
         // The connection is allocated on the environment stored for the same driver path.
         SQLRETURN rc = RT_SQLAllocConnect(p[1].c_str(), g_env[p[1]], &h);
         g_dbc[p[1]] = Allocated(step, rc, h);
         return 0;
     }},
    {"dbc-", 2,
     [](const std::string &step, const Parts &p) {
         Print(step, RT_SQLFreeConnect(p[1].c_str(), g_dbc[p[1]]));
         return 0;
     }},
    {"hdbc-", 2,
     [](const std::string &step, const Parts &p) {
         Print(step, RT_SQLFreeHandle(p[1].c_str(), SQL_HANDLE_DBC, g_dbc[p[1]]));
         return 0;
     }},
    {"stmt+", 2,
     [](const std::string &step, const Parts &p) {
         SQLHANDLE h = nullptr;
         SQLRETURN rc = RT_SQLAllocStmt(p[1].c_str(), g_dbc[p[1]], &h);
         g_stmt[p[1]] = Allocated(step, rc, h);
         return 0;
     }},
    {"hstmt-", 2,
     [](const std::string &step, const Parts &p) {
         Print(step, RT_SQLFreeHandle(p[1].c_str(), SQL_HANDLE_STMT, g_stmt[p[1]]));
         return 0;
     }},
    {"freestmt", 3,
     [](const std::string &step, const Parts &p) {
         Print(step, RT_SQLFreeStmt(p[1].c_str(), g_stmt[p[1]],
                                    static_cast<SQLUSMALLINT>(atoi(p[2].c_str()))));
         return 0;
     }},
    {"fetch", 3,
     [](const std::string &step, const Parts &p) {
         // The number is the statement handle itself, read with atoll and cast to a pointer. The
         // test cores choose their answer from it.
         Print(step, RT_SQLFetch(p[1].c_str(), reinterpret_cast<SQLHSTMT>(atoll(p[2].c_str()))));
         return 0;
     }},
    {"fetch-null", 2,
     [](const std::string &step, const Parts &p) {
         // The driver path is null here; this is the only step that passes none.
         Print(step, RT_SQLFetch(nullptr, reinterpret_cast<SQLHSTMT>(atoll(p[1].c_str()))));
         return 0;
     }},
    {"thread-fetch", 3,
     [](const std::string &step, const Parts &p) { return ThreadFetch(step, p, false); }},
    {"attached-thread-fetch", 3,
     [](const std::string &step, const Parts &p) { return ThreadFetch(step, p, true); }},
    {"call", OrMore(3),
     [](const std::string &step, const Parts &p) {
         const auto &rows = entry_rows::Rows();
         auto row = std::find_if(rows.begin(), rows.end(),
                                 [&](const entry_rows::Row &r) { return r.name == p[2]; });
         if (row == rows.end()) {
             fprintf(stderr, "no entry point %s\n", p[2].c_str());
             return 2;
         }
         int64_t cell = 0;
         bool cellUsed = false;
         // One zeroed slot per parameter kind of the entry point. Missing arguments stay 0, and
         // arguments beyond the row's count are dropped by the k - 3 < raw.size() bound.
         std::vector<uint64_t> raw(row->kinds.size(), 0);
         for (size_t k = 3; k < p.size() && k - 3 < raw.size(); ++k) {
             bool isCell = p[k] == "cell";
             cellUsed = cellUsed || isCell;
             // strtoull with base 0 reads hex after 0x and octal after a leading 0, and "-2" is
             // negated as unsigned, giving 2^64 - 2. Every "cell" argument gets the address of the
             // same cell.
             raw[k - 3] =
                 isCell ? reinterpret_cast<uintptr_t>(&cell) : strtoull(p[k].c_str(), nullptr, 0);
         }
         Print(step, row->call(p[1].c_str(), raw.data()));
         // The cell is printed only when at least one argument named it, on the line after the
         // result.
         if (cellUsed) printf("= cell %lld\n", static_cast<long long>(cell));
         return 0;
     }},
    {"attached", 1,
     [](const std::string &step, const Parts &) {
         Print(step, Attached() ? 1 : 0);
         return 0;
     }},
    {"fill", 3,
     [](const std::string &step, const Parts &p) {
         int ok = 0, failed = 0, count = atoi(p[2].c_str());
         for (int k = 0; k < count; ++k) {
             // Variant k = 0 is the path itself. Only a result of 1 counts as ok.
             SQLRETURN rc = RT_SQLFetch(Variant(p[1], k).c_str(), reinterpret_cast<SQLHSTMT>(1));
             (rc == 1 ? ok : failed) += 1;
         }
         printf("= %s ok=%d failed=%d\n", step.c_str(), ok, failed);
         return 0;
     }},
    {"pathlen", 3,
     [](const std::string &step, const Parts &p) {
         // The driver's path padded with "./" (and one "/" for an odd
         // remainder) to exactly the length asked for.
         size_t want = static_cast<size_t>(atoi(p[2].c_str()));
         std::string path = p[1];
         // Worked: a 30-byte path asked to be 35 gets "./" twice, reaching 34, then one "/" before
         // its last slash, reaching 35. A path already longer than asked stays as it is, and the
         // printed length shows that.
         size_t slash = path.rfind('/');
         while (path.size() + 2 <= want) path.insert(slash + 1, "./");
         if (path.size() < want) path.insert(slash, "/");
         printf("= length %zu\n", path.size());
         // Two fetches of the same path show whether the outcome of the first is kept or repeated.
         Print(step, RT_SQLFetch(path.c_str(), reinterpret_cast<SQLHSTMT>(1)));
         Print(step, RT_SQLFetch(path.c_str(), reinterpret_cast<SQLHSTMT>(1)));
         return 0;
     }},
    {"setenv", 3,
     [](const std::string &, const Parts &p) {
         setenv(p[1].c_str(), p[2].c_str(), 1);
         return 0;
     }},
    {"unsetenv", 2,
     [](const std::string &, const Parts &p) {
         unsetenv(p[1].c_str());
         return 0;
     }},
    {"segv-handler", 1,
     [](const std::string &, const Parts &) {
         // A zeroed sigaction: no flags, an empty mask and a plain handler.
         struct sigaction action {};
         action.sa_handler = OnSegv;
         sigemptyset(&action.sa_mask);
         sigaction(SIGSEGV, &action, nullptr);
         return 0;
     }},
    {"segv-unattached", 1,
     [](const std::string &, const Parts &) {
         // Flushed because OnSegv ends with _exit, which would drop anything still buffered.
         fflush(stdout);
         // A thread the runtime never saw, so the fault happens on an unattached thread.
         std::thread t([] {
             volatile int *nowhere = nullptr;
             *nowhere = 1;
         });
         t.join();
         return 0;
     }},
};

}  // namespace

// Every argument after the program name is one step, and the steps run in order.
int main(int argc, char **argv) { return RunSteps(kSteps, argv + 1, argv + argc); }
