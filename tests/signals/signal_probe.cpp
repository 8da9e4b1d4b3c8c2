// A host process for the signal and thread-stack tests, one step per argument;
// each step's result is printed as "= <step> <result>".
//   handler@SIG       the host's handler for SIG: writes "handled SIG" to
//                     $SIGNAL_MARKER and ends the process with status 3
//   handler-once@SIG  a handler with SA_RESETHAND that writes the marker and
//                     returns, as a crash reporter does before the default
//   recover@SIG       a handler that takes the host thread that faulted back
//                     to before its fault (siglongjmp), as a JVM does
//   ignore@SIG        sets SIG to SIG_IGN; send@SIG sends SIG to this thread
//   block@SIG         blocks SIG on this thread; blocked@SIG prints 1 or 0
//   disposition@SIG   prints host, default, ignore or other, with the flags
//                     and whether the mask holds SIGUSR1
//   storm@SIG@N       N host threads raise SIG for real over and over, each
//                     taken back by its recover@SIG handler, until calm
//   calm              stops them; prints how many faults were taken back
//   rt-taken          the host's handlers on SIGRTMIN+1 .. SIGRTMAX-1
//   rt-send           sends each of them to this thread; rt-count prints how
//                     many deliveries reached the host's handlers
//   env+@D env-@D     allocates or frees an environment of driver D
//   fault@SIG@T       raises SIG for real on thread T: start (this one), fresh
//                     (a new host thread) or attached (one the host attaches
//                     itself); prints "= survived SIG" if the process goes on
//   managed@D@N@T     RT_SQLFetch of driver D with handle N on thread T
//   host-stack        gives this thread an alternate signal stack of its own
//   overflow-handler  the host's SA_ONSTACK handler of SIGSEGV for overflow@
//   stack@D@T@N       on thread T, kept as a JVM keeps its threads (an
//                     alternate stack and inaccessible pages at the stack's
//                     bottom): prints the thread's alternate stack and the
//                     protections of its stack as "= stack <stage> <state>"
//                     before N calls of driver D, after the first, after all
//                     (and, attached, after the thread's detach)
//   overflow@T@D@N    N calls of driver D on thread T, then the host's own
//                     unbounded recursion there (off the start thread, kept
//                     as a JVM keeps it); the overflow handler writes where
//                     the fault was, "overflow zone" (the host's own
//                     inaccessible pages), "overflow below" (below the stack,
//                     where it really ends) or "overflow inside", and ends the
//                     process with status 3
// SIG is SEGV, BUS, FPE, ILL, ABRT, QUIT or PIPE. No core files are written.
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <pthread.h>
#include <sstream>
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

int Signal(const Parts &p, size_t at = 1) {
    return p.size() > at && kSignals.count(p[at]) ? kSignals.at(p[at]) : 0;
}

// Leaves "<what> <signal>" in the marker file, with async-signal-safe calls.
void Mark(const char *what, const char *signal, int flags) {
    int fd = open(getenv("SIGNAL_MARKER"), O_WRONLY | O_CREAT | flags, 0644);
    if (fd >= 0) {
        char text[64];
        int length = snprintf(text, sizeof text, "%s %s\n", what, signal);
        (void)!write(fd, text, static_cast<size_t>(length));
        close(fd);
    }
}

void OnHostSignal(int signo) {
    Mark("handled", Name(signo), O_TRUNC);
    _exit(3);
}

void OnHostSignalOnce(int signo) { Mark("once", Name(signo), O_APPEND); }

std::atomic<long> g_realTimeDeliveries{0};
void OnTakenRealTimeSignal(int) { g_realTimeDeliveries.fetch_add(1); }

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

void SetAction(int signo, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
}

// ---- host threads that fault and recover, as a JVM's do ----------------------

thread_local sigjmp_buf *t_recovery = nullptr;
std::atomic<long> g_recovered{0};
std::atomic<bool> g_storming{false};
std::vector<std::thread> g_storm;

void OnRecoverable(int signo) {
    if (t_recovery == nullptr) OnHostSignal(signo);
    g_recovered.fetch_add(1);
    siglongjmp(*t_recovery, 1);
}

void Storm(int signo) {
    sigjmp_buf recovery;
    t_recovery = &recovery;
    while (g_storming.load()) {
        if (sigsetjmp(recovery, 1) == 0) Raise(signo);
    }
    t_recovery = nullptr;
}

// ---- a thread's stack, as a JVM keeps its threads ----------------------------

constexpr size_t kPage = 4096;
constexpr size_t kHostZonePages = 3;
constexpr size_t kHostAltStackSize = 64 * 1024;

struct StackRange {
    char *low = nullptr;
    size_t size = 0;
};

StackRange ThisStack() {
    StackRange range;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *low = nullptr;
        pthread_attr_getstack(&attr, &low, &range.size);
        range.low = static_cast<char *>(low);
        pthread_attr_destroy(&attr);
    }
    return range;
}

void GiveAltStack() {
    stack_t stack{};
    stack.ss_sp = mmap(nullptr, kHostAltStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    stack.ss_size = kHostAltStackSize;
    sigaltstack(&stack, nullptr);
}

struct Mapping {
    uintptr_t start, end;
    std::string perms;
};

std::vector<Mapping> Mappings() {
    std::vector<Mapping> mappings;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        Mapping mapping{};
        char perms[8] = {};
        if (sscanf(line.c_str(), "%lx-%lx %7s", &mapping.start, &mapping.end, perms) == 3) {
            mapping.perms = perms;
            mappings.push_back(mapping);
        }
    }
    return mappings;
}

// The host's inaccessible zone at the bottom of the thread's stack, if any.
thread_local StackRange t_zone;

// The thread's alternate stack; the protection of each page of its zone; and
// the mappings that its stack overlaps with their protections, as
// /proc/self/maps shows them (for the main thread, the one it runs on).
std::string StackState(const StackRange &range, bool mainThread) {
    std::ostringstream state;
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    state << "altstack=" << stack.ss_sp << "+" << stack.ss_size << "/" << stack.ss_flags;
    std::vector<Mapping> mappings = Mappings();
    state << " zone=";
    for (size_t page = 0; page < t_zone.size / kPage; ++page) {
        uintptr_t at = reinterpret_cast<uintptr_t>(t_zone.low) + page * kPage;
        for (const Mapping &m : mappings) {
            if (at >= m.start && at < m.end) state << m.perms << ",";
        }
    }
    state << " stack=";
    uintptr_t low = reinterpret_cast<uintptr_t>(range.low), high = low + range.size;
    uintptr_t here = reinterpret_cast<uintptr_t>(&state);
    for (const Mapping &m : mappings) {
        bool overlaps = m.end > low && m.start < high;
        if (mainThread ? here >= m.start && here < m.end : overlaps) {
            state << std::hex << m.start << "-" << m.end << std::dec << ":" << m.perms << ",";
        }
    }
    return state.str();
}

void ProtectZone(const StackRange &stack) {
    t_zone = {stack.low, kHostZonePages * kPage};
    mprotect(t_zone.low, t_zone.size, PROT_NONE);
}

// The bottom of the stack of the thread that overflows.
thread_local StackRange t_overflowing;

// Where the fault was: in the host's own zone; below the stack, where the
// thread's stack really ends (the C library's guard page, or the main
// thread's limit); or inside the stack, where only someone else's guard
// could stop it.
void OnOverflow(int, siginfo_t *info, void *) {
    char *at = static_cast<char *>(info->si_addr);
    const char *where = t_zone.low != nullptr && at >= t_zone.low && at < t_zone.low + t_zone.size
                            ? "zone"
                        : at < t_overflowing.low ? "below"
                                                 : "inside";
    Mark("overflow", where, O_TRUNC);
    _exit(3);
}

// The host's own deep recursion; it ends only where the stack does.
volatile int g_deeper = 1;
__attribute__((noinline)) int Recurse(volatile char *previous) {
    volatile char frame[512];
    frame[0] = previous != nullptr ? previous[0] : 1;
    return g_deeper ? Recurse(frame) + frame[1] : 0;
}

SQLRETURN Fetch(const std::string &driver, long long handle) {
    return RT_SQLFetch(driver.c_str(), reinterpret_cast<SQLHSTMT>(handle));
}

// ---- the steps ---------------------------------------------------------------

struct Step {
    const char *name;
    size_t parts;  // including the name
    bool signal;   // its first part names a signal
    void (*run)(const std::string &step, const Parts &p);
};

const Step kSteps[] = {
    {"handler", 2, true,
     [](const std::string &, const Parts &p) {
         // Flags and a mask of the host's own, to be found unchanged.
         struct sigaction action {};
         action.sa_handler = OnHostSignal;
         action.sa_flags = SA_RESTART;
         sigemptyset(&action.sa_mask);
         sigaddset(&action.sa_mask, SIGUSR1);
         sigaction(Signal(p), &action, nullptr);
     }},
    {"handler-once", 2, true,
     [](const std::string &, const Parts &p) {
         SetAction(Signal(p), OnHostSignalOnce, SA_RESETHAND);
     }},
    {"recover", 2, true,
     [](const std::string &, const Parts &p) { SetAction(Signal(p), OnRecoverable, SA_NODEFER); }},
    {"ignore", 2, true,
     [](const std::string &, const Parts &p) { SetAction(Signal(p), SIG_IGN, 0); }},
    {"send", 2, true,
     [](const std::string &, const Parts &p) {
         raise(Signal(p));
         printf("= survived %s\n", p[1].c_str());
     }},
    {"block", 2, true,
     [](const std::string &, const Parts &p) {
         sigset_t set;
         sigemptyset(&set);
         sigaddset(&set, Signal(p));
         pthread_sigmask(SIG_BLOCK, &set, nullptr);
     }},
    {"blocked", 2, true,
     [](const std::string &step, const Parts &p) {
         sigset_t set;
         pthread_sigmask(SIG_SETMASK, nullptr, &set);
         Print(step, sigismember(&set, Signal(p)));
     }},
    {"disposition", 2, true,
     [](const std::string &step, const Parts &p) {
         struct sigaction action {};
         sigaction(Signal(p), nullptr, &action);
         const char *kind = action.sa_handler == OnHostSignal ? "host"
                            : action.sa_handler == SIG_DFL    ? "default"
                            : action.sa_handler == SIG_IGN    ? "ignore"
                                                              : "other";
         printf("= %s %s flags=%#x usr1=%d\n", step.c_str(), kind,
                static_cast<unsigned>(action.sa_flags), sigismember(&action.sa_mask, SIGUSR1));
     }},
    {"storm", 3, true,
     [](const std::string &, const Parts &p) {
         int signo = Signal(p);
         g_storming = true;
         for (int i = 0; i < atoi(p[2].c_str()); ++i) g_storm.emplace_back(Storm, signo);
         // Every thread has faulted at least once before the next step.
         while (g_recovered.load() < static_cast<long>(g_storm.size())) usleep(1000);
     }},
    {"calm", 1, false,
     [](const std::string &step, const Parts &) {
         g_storming = false;
         for (std::thread &thread : g_storm) thread.join();
         g_storm.clear();
         Print(step, g_recovered.load() > 0 ? 1 : 0);
     }},
    {"rt-taken", 1, false,
     [](const std::string &, const Parts &) {
         for (int rt = SIGRTMIN + 1; rt < SIGRTMAX; ++rt) SetAction(rt, OnTakenRealTimeSignal, 0);
     }},
    {"rt-send", 1, false,
     [](const std::string &, const Parts &) {
         for (int rt = SIGRTMIN + 1; rt < SIGRTMAX; ++rt) pthread_kill(pthread_self(), rt);
     }},
    {"rt-count", 1, false,
     [](const std::string &step, const Parts &) {
         Print(step, g_realTimeDeliveries.load() == SIGRTMAX - SIGRTMIN - 1 ? 1 : 0);
     }},
    {"env+", 2, false,
     [](const std::string &step, const Parts &p) {
         SQLHANDLE handle = nullptr;
         Print(step, RT_SQLAllocEnv(p[1].c_str(), &handle));
         g_env[p[1]] = handle;
     }},
    {"env-", 2, false,
     [](const std::string &step, const Parts &p) {
         Print(step, RT_SQLFreeEnv(p[1].c_str(), g_env[p[1]]));
     }},
    {"fault", 3, true,
     [](const std::string &, const Parts &p) {
         fflush(stdout);
         int signo = Signal(p);
         OnThread(p[2], [signo] { Raise(signo); });
         printf("= survived %s\n", p[1].c_str());
     }},
    {"managed", 4, false,
     [](const std::string &step, const Parts &p) {
         fflush(stdout);
         SQLRETURN rc = -1;
         OnThread(p[3], [&] { rc = Fetch(p[1], atoll(p[2].c_str())); });
         Print(step, rc);
     }},
    {"host-stack", 1, false, [](const std::string &, const Parts &) { GiveAltStack(); }},
    {"overflow-handler", 1, false,
     [](const std::string &, const Parts &) {
         struct sigaction action {};
         action.sa_sigaction = OnOverflow;
         action.sa_flags = SA_SIGINFO | SA_ONSTACK;
         sigemptyset(&action.sa_mask);
         sigaction(SIGSEGV, &action, nullptr);
     }},
    {"stack", 4, false,
     [](const std::string &, const Parts &p) {
         const std::string kind = p[2];
         int calls = atoi(p[3].c_str());
         OnThread(kind == "attached" ? "fresh" : kind, [&] {
             StackRange stack = ThisStack();
             if (kind != "start") {
                 GiveAltStack();
                 ProtectZone(stack);
             }
             printf("= stack before %s\n", StackState(stack, kind == "start").c_str());
             MonoThread *self =
                 kind == "attached" ? mono_thread_attach(mono_get_root_domain()) : nullptr;
             for (int i = 0; i < calls; ++i) {
                 if (Fetch(p[1], 0) != 99) printf("= stack call failed\n");
                 if (i == 0)
                     printf("= stack first %s\n", StackState(stack, kind == "start").c_str());
             }
             printf("= stack all %s\n", StackState(stack, kind == "start").c_str());
             if (self != nullptr) {
                 mono_thread_detach(self);
                 printf("= stack detached %s\n", StackState(stack, kind == "start").c_str());
             }
         });
     }},
    {"overflow", 4, false,
     [](const std::string &, const Parts &p) {
         fflush(stdout);
         const std::string kind = p[1];
         int calls = atoi(p[3].c_str());
         OnThread(kind == "attached" ? "fresh" : kind, [&] {
             GiveAltStack();
             t_overflowing = ThisStack();
             if (kind != "start") ProtectZone(t_overflowing);
             if (kind == "attached") mono_thread_attach(mono_get_root_domain());
             for (int i = 0; i < calls; ++i) Fetch(p[2], 0);
             Recurse(nullptr);
         });
     }},
};

}  // namespace

int main(int argc, char **argv) {
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        Parts p = SplitStep(step);
        const Step *found = FindStep(kSteps, p);
        if (found == nullptr || (found->signal && Signal(p) == 0)) {
            fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
        found->run(step, p);
        fflush(stdout);
    }
    return 0;
}
