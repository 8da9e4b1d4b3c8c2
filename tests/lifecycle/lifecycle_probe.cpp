// Drives the library's entry points as a host would, one step per argument,
// and prints each step's result as "= <step> <result>" between the log lines.
//   env+@D env-@D henv+@D henv-@D dbc+@D hdbc-@D dbc-@D stmt+@D hstmt-@D
//   freestmt@D@OPTION fetch@D@N fetch-null@N thread-fetch@D@N attached-thread-fetch@D@N
//   attached fill@D@COUNT pathlen@D@LENGTH setenv@NAME@VALUE unsetenv@NAME segv-unattached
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

std::map<std::string, SQLHANDLE> g_env, g_dbc, g_stmt;

void Print(const std::string &step, long long value) { printf("= %s %lld\n", step.c_str(), value); }

bool Attached() { return mono_domain_get() != nullptr; }

// The same file reached through path strings that differ: dir/./././name.
std::string Variant(const std::string &path, size_t dots) {
    size_t slash = path.rfind('/');
    std::string dir = path.substr(0, slash + 1);
    std::string padding;
    for (size_t i = 0; i < dots; ++i) padding += "./";
    return dir + padding + path.substr(slash + 1);
}

void OnSegv(int) {
    const char *marker = getenv("LIFECYCLE_MARKER");
    int fd = open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        (void)!write(fd, "handled\n", 8);
        close(fd);
    }
    _exit(3);
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        std::vector<std::string> p = SplitStep(step);
        const std::string &op = p[0];
        const char *d = p.size() > 1 ? p[1].c_str() : nullptr;
        SQLHANDLE h = nullptr;
        if (op == "env+") {
            Print(step, RT_SQLAllocEnv(d, &h));
            g_env[d] = h;
            printf("= handle %p\n", h);
        } else if (op == "henv+") {
            Print(step, RT_SQLAllocHandle(d, SQL_HANDLE_ENV, nullptr, &h));
            g_env[d] = h;
            printf("= handle %p\n", h);
        } else if (op == "env-") {
            Print(step, RT_SQLFreeEnv(d, g_env[d]));
        } else if (op == "henv-") {
            Print(step, RT_SQLFreeHandle(d, SQL_HANDLE_ENV, g_env[d]));
        } else if (op == "dbc+") {
            Print(step, RT_SQLAllocConnect(d, g_env[d], &h));
            g_dbc[d] = h;
            printf("= handle %p\n", h);
        } else if (op == "dbc-") {
            Print(step, RT_SQLFreeConnect(d, g_dbc[d]));
        } else if (op == "hdbc-") {
            Print(step, RT_SQLFreeHandle(d, SQL_HANDLE_DBC, g_dbc[d]));
        } else if (op == "stmt+") {
            Print(step, RT_SQLAllocStmt(d, g_dbc[d], &h));
            g_stmt[d] = h;
            printf("= handle %p\n", h);
        } else if (op == "hstmt-") {
            Print(step, RT_SQLFreeHandle(d, SQL_HANDLE_STMT, g_stmt[d]));
        } else if (op == "freestmt") {
            Print(step,
                  RT_SQLFreeStmt(d, g_stmt[d], static_cast<SQLUSMALLINT>(atoi(p[2].c_str()))));
        } else if (op == "fetch") {
            Print(step, RT_SQLFetch(d, reinterpret_cast<SQLHSTMT>(atoll(p[2].c_str()))));
        } else if (op == "fetch-null") {
            Print(step, RT_SQLFetch(nullptr, reinterpret_cast<SQLHSTMT>(atoll(p[1].c_str()))));
        } else if (op == "thread-fetch" || op == "attached-thread-fetch") {
            bool attachFirst = op == "attached-thread-fetch";
            SQLRETURN rc = 0;
            bool attachedAfter = false;
            std::thread t([&] {
                MonoThread *self =
                    attachFirst ? mono_thread_attach(mono_get_root_domain()) : nullptr;
                rc = RT_SQLFetch(d, reinterpret_cast<SQLHSTMT>(atoll(p[2].c_str())));
                attachedAfter = Attached();
                if (self) mono_thread_detach(self);
            });
            t.join();
            Print(step, rc);
            printf("= attached-after %d\n", attachedAfter ? 1 : 0);
        } else if (op == "call") {
            const auto &rows = entry_rows::Rows();
            auto row = std::find_if(rows.begin(), rows.end(),
                                    [&](const entry_rows::Row &r) { return r.name == p[2]; });
            if (row == rows.end()) {
                fprintf(stderr, "no entry point %s\n", p[2].c_str());
                return 2;
            }
            int64_t cell = 0;
            bool cellUsed = false;
            std::vector<uint64_t> raw(row->kinds.size(), 0);
            for (size_t k = 3; k < p.size() && k - 3 < raw.size(); ++k) {
                bool isCell = p[k] == "cell";
                cellUsed = cellUsed || isCell;
                raw[k - 3] = isCell ? reinterpret_cast<uintptr_t>(&cell)
                                    : strtoull(p[k].c_str(), nullptr, 0);
            }
            Print(step, row->call(d, raw.data()));
            if (cellUsed) printf("= cell %lld\n", static_cast<long long>(cell));
        } else if (op == "attached") {
            Print(step, Attached() ? 1 : 0);
        } else if (op == "fill") {
            int ok = 0, failed = 0, count = atoi(p[2].c_str());
            for (int k = 0; k < count; ++k) {
                SQLRETURN rc = RT_SQLFetch(Variant(d, k).c_str(), reinterpret_cast<SQLHSTMT>(1));
                (rc == 1 ? ok : failed) += 1;
            }
            printf("= %s ok=%d failed=%d\n", step.c_str(), ok, failed);
        } else if (op == "pathlen") {
            // The driver's path padded with "./" (and one "/" for an odd
            // remainder) to exactly the length asked for.
            size_t want = static_cast<size_t>(atoi(p[2].c_str()));
            std::string path = d;
            size_t slash = path.rfind('/');
            while (path.size() + 2 <= want) path.insert(slash + 1, "./");
            if (path.size() < want) path.insert(slash, "/");
            printf("= length %zu\n", path.size());
            Print(step, RT_SQLFetch(path.c_str(), reinterpret_cast<SQLHSTMT>(1)));
            Print(step, RT_SQLFetch(path.c_str(), reinterpret_cast<SQLHSTMT>(1)));
        } else if (op == "setenv") {
            setenv(p[1].c_str(), p[2].c_str(), 1);
        } else if (op == "unsetenv") {
            unsetenv(p[1].c_str());
        } else if (op == "segv-handler") {
            struct sigaction action {};
            action.sa_handler = OnSegv;
            sigemptyset(&action.sa_mask);
            sigaction(SIGSEGV, &action, nullptr);
        } else if (op == "segv-unattached") {
            fflush(stdout);
            std::thread t([] {
                volatile int *nowhere = nullptr;
                *nowhere = 1;
            });
            t.join();
        } else {
            fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
        fflush(stdout);
    }
    return 0;
}
