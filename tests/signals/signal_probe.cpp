// A host process for the signal tests, one step per argument; each step's
// result is printed as "= <step> <result>".
//   handler@SIG      the host's handler for SIG: writes "handled SIG" to
//                    $SIGNAL_MARKER and ends the process with status 3
//   handler-once@SIG a handler with SA_RESETHAND that writes the marker and
//                    returns, as a crash reporter does before the default
//   ignore@SIG       sets SIG to SIG_IGN; send@SIG sends SIG to this thread
//   block@SIG        blocks SIG on this thread; blocked@SIG prints 1 or 0
//   disposition@SIG  prints host, default, ignore or other, with the flags
//                    and whether the mask holds SIGUSR1
//   rt-taken         the host's handlers on SIGRTMIN+1 .. SIGRTMAX-1
//   env+@D env-@D    allocates or frees an environment of driver D
//   fault@SIG@T      raises SIG for real on thread T: start (this one), fresh
//                    (a new host thread) or attached (one the host attaches
//                    itself); prints "= survived SIG" if the process goes on
//   managed@D@N@T    RT_SQLFetch of driver D with handle N on thread T
// SIG is SEGV, BUS, FPE, ILL, ABRT, QUIT or PIPE. No core files are written.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/threads.h>

#include "probe_steps.h"
#include "talvort/talvort.h"

namespace {

const std::map<std::string, int> kSignals = {
    {"SEGV", SIGSEGV}, {"BUS", SIGBUS},   {"FPE", SIGFPE},   {"ILL", SIGILL},
    {"ABRT", SIGABRT}, {"QUIT", SIGQUIT}, {"PIPE", SIGPIPE},
};

std::map<std::string, SQLHANDLE> g_env;

const char *Name(int signo) {
    for (const auto &[name, number] : kSignals) {
        if (number == signo) return name.c_str();
    }
    return "?";
}

// Leaves "<what> <signal>" in the marker file, with async-signal-safe calls.
void Mark(const char *what, int signo, int flags) {
    int fd = open(getenv("SIGNAL_MARKER"), O_WRONLY | O_CREAT | flags, 0644);
    if (fd >= 0) {
        char text[32];
        int length = snprintf(text, sizeof text, "%s %s\n", what, Name(signo));
        (void)!write(fd, text, static_cast<size_t>(length));
        close(fd);
    }
}

void OnHostSignal(int signo) {
    Mark("handled", signo, O_TRUNC);
    _exit(3);
}

void OnHostSignalOnce(int signo) { Mark("once", signo, O_APPEND); }

void OnTakenRealTimeSignal(int) {}

// Each signal as a host's own code meets it.
void Raise(int signo) {
    switch (signo) {
        case SIGSEGV: {
            volatile int *volatile nowhere = nullptr;
            *nowhere = 1;
            break;
        }
        case SIGBUS: {
            // Reading a shared mapping beyond the end of its (empty) file.
            FILE *file = tmpfile();
            void *map = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(file), 0);
            if (map != MAP_FAILED) (void)*static_cast<volatile char *>(map);
            break;
        }
        case SIGFPE: {
            volatile int seven = 7, zero = 0;
            volatile int quotient = seven / zero;
            (void)quotient;
            break;
        }
        case SIGILL:
            __builtin_trap();
        case SIGABRT:
            abort();
        case SIGQUIT:
            // As `kill -QUIT <pid>` sends it: to the process, any thread takes it.
            kill(getpid(), SIGQUIT);
            for (int i = 0; i < 200; ++i) usleep(10000);
            break;
        case SIGPIPE: {
            int ends[2];
            if (pipe(ends) == 0) {
                close(ends[0]);
                (void)!write(ends[1], "x", 1);
            }
            break;
        }
    }
}

void OnThread(const std::string &kind, const std::function<void()> &work) {
    if (kind == "start") {
        work();
        return;
    }
    std::thread thread([&] {
        MonoThread *self =
            kind == "attached" ? mono_thread_attach(mono_get_root_domain()) : nullptr;
        work();
        if (self) mono_thread_detach(self);
    });
    thread.join();
}

void Print(const std::string &step, long long value) { printf("= %s %lld\n", step.c_str(), value); }

}  // namespace

int main(int argc, char **argv) {
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        std::vector<std::string> p = SplitStep(step);
        const std::string &op = p[0];
        int signo = p.size() > 1 && kSignals.count(p[1]) ? kSignals.at(p[1]) : 0;
        if (op == "handler" && signo) {
            // Flags and a mask of the host's own, to be found unchanged.
            struct sigaction action {};
            action.sa_handler = OnHostSignal;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            sigaddset(&action.sa_mask, SIGUSR1);
            sigaction(signo, &action, nullptr);
        } else if ((op == "handler-once" || op == "ignore") && signo) {
            struct sigaction action {};
            action.sa_handler = op == "ignore" ? SIG_IGN : OnHostSignalOnce;
            action.sa_flags = op == "ignore" ? 0 : SA_RESETHAND;
            sigemptyset(&action.sa_mask);
            sigaction(signo, &action, nullptr);
        } else if (op == "send" && signo) {
            raise(signo);
            printf("= survived %s\n", p[1].c_str());
        } else if (op == "block" && signo) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, signo);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
        } else if (op == "blocked" && signo) {
            sigset_t set;
            pthread_sigmask(SIG_SETMASK, nullptr, &set);
            Print(step, sigismember(&set, signo));
        } else if (op == "disposition" && signo) {
            struct sigaction action {};
            sigaction(signo, nullptr, &action);
            const char *kind = action.sa_handler == OnHostSignal ? "host"
                               : action.sa_handler == SIG_DFL    ? "default"
                               : action.sa_handler == SIG_IGN    ? "ignore"
                                                                 : "other";
            printf("= %s %s flags=%#x usr1=%d\n", step.c_str(), kind,
                   static_cast<unsigned>(action.sa_flags), sigismember(&action.sa_mask, SIGUSR1));
        } else if (op == "rt-taken") {
            struct sigaction action {};
            action.sa_handler = OnTakenRealTimeSignal;
            sigemptyset(&action.sa_mask);
            for (int rt = SIGRTMIN + 1; rt < SIGRTMAX; ++rt) sigaction(rt, &action, nullptr);
        } else if (op == "env+" && p.size() == 2) {
            SQLHANDLE handle = nullptr;
            Print(step, RT_SQLAllocEnv(p[1].c_str(), &handle));
            g_env[p[1]] = handle;
        } else if (op == "env-" && p.size() == 2) {
            Print(step, RT_SQLFreeEnv(p[1].c_str(), g_env[p[1]]));
        } else if (op == "fault" && signo && p.size() == 3) {
            fflush(stdout);
            OnThread(p[2], [signo] { Raise(signo); });
            printf("= survived %s\n", p[1].c_str());
        } else if (op == "managed" && p.size() == 4) {
            fflush(stdout);
            SQLRETURN rc = -1;
            OnThread(p[3], [&] {
                rc = RT_SQLFetch(p[1].c_str(), reinterpret_cast<SQLHSTMT>(atoll(p[2].c_str())));
            });
            Print(step, rc);
        } else {
            fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
        fflush(stdout);
    }
    return 0;
}
