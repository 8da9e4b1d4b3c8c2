// A host that ends its process while the library is in use, one step per
// argument; each step's result is printed as "= <step> <result>". It loads
// the shipped library itself, as a driver manager does, so that whatever it
// registers for the process's end before `load` runs after everything that
// the library registers. Usage: exit_probe DRIVER STEP...
//   atexit@WHAT       an at-exit handler, registered now, that runs WHAT at
//   static@WHAT       the process's end; or the destructor of a function's
//                     static object, constructed now. WHAT, on the
//                     environment of `env`: free (a call, then the free) or
//                     xml (a first use of a class library, then the free)
//   load              loads the shipped library
//   env / free        allocates (frees) an environment on this thread
//   hold-load[@attached] a thread's first call for a new path of the driver
//                     waits in the core's constructor, and a second thread's
//                     first call for that path waits for the load (the second
//                     thread attached by itself first, with "attached")
//   hold-call         a thread's call waits inside the core, for ever
//   free-thread       a thread frees the environment (with the unload, the
//                     last free waits for the held call)
//   attach            a host thread attaches itself and stays attached
//   steady            a host thread calls the core without a pause
//   exit@N            exit(N) on this thread
//   exit-thread@N     exit(N) on a fresh thread, which this one joins
//   core@ACTION@WHERE the core's action ACTION (exit_core.cs, SQLCloseCursor)
//                     on WHERE: here, fresh (a new host thread that this one
//                     joins) or attached (the same, attached by itself first)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "probe_steps.h"
#include "talvort/talvort.h"

namespace {

// The library's entry points, reached through dlsym.
struct Library {
    decltype(&RT_SQLAllocEnv) allocEnv;
    decltype(&RT_SQLFreeEnv) freeEnv;
    decltype(&RT_SQLFetch) fetch;
    decltype(&RT_SQLCancel) cancel;
    decltype(&RT_SQLCloseCursor) closeCursor;
    void *(*rootDomain)();
    void *(*attach)(void *domain);
};
Library g_lib = {};
std::string g_driver;
SQLHENV g_env = nullptr;

void Print(const std::string &step, long long value) { printf("= %s %lld\n", step.c_str(), value); }

template <class T>
void Resolve(void *library, const char *name, T &function) {
    function = reinterpret_cast<T>(dlsym(library, name));
    if (function == nullptr) {
        fprintf(stderr, "%s: %s\n", name, dlerror());
        _exit(4);
    }
}

bool Load() {
    void *library = dlopen(EXIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return false;
    }
    Resolve(library, "RT_SQLAllocEnv", g_lib.allocEnv);
    Resolve(library, "RT_SQLFreeEnv", g_lib.freeEnv);
    Resolve(library, "RT_SQLFetch", g_lib.fetch);
    Resolve(library, "RT_SQLCancel", g_lib.cancel);
    Resolve(library, "RT_SQLCloseCursor", g_lib.closeCursor);
    Resolve(library, "mono_get_root_domain", g_lib.rootDomain);
    Resolve(library, "mono_thread_attach", g_lib.attach);
    return true;
}

SQLHANDLE AsHandle(intptr_t value) { return reinterpret_cast<SQLHANDLE>(value); }

// What the end of the process runs, chosen by the step that registered it.
bool g_endWithXml = false;

void AtTheEnd() {
    if (g_endWithXml) {
        Print("end-xml", g_lib.closeCursor(g_driver.c_str(), AsHandle(7000)));
    } else {
        Print("end-fetch", g_lib.fetch(g_driver.c_str(), AsHandle(5)));
    }
    Print("end-free", g_lib.freeEnv(g_driver.c_str(), g_env));
}

struct EndOfProcess {
    ~EndOfProcess() { AtTheEnd(); }
};

void RegisterStatic() { static EndOfProcess end; }

// The same file reached through a path string of its own: dir/./name.
std::string Variant(const std::string &path) {
    size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + "./" + path.substr(slash + 1);
}

void WaitFor(const std::atomic<int> &value, int wanted) {
    while (value.load() != wanted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

void HoldLoad(bool waiterAttached) {
    alignas(8) static int gate[3] = {1, 0, 0};
    char address[32];
    snprintf(address, sizeof address, "%lld",
             static_cast<long long>(reinterpret_cast<intptr_t>(gate)));
    setenv("CORE_CTOR_GATE", address, 1);
    static const std::string path = Variant(g_driver);
    std::thread([] { g_lib.fetch(path.c_str(), AsHandle(1)); }).detach();
    while (__atomic_load_n(&gate[2], __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();
    std::thread([waiterAttached] {
        if (waiterAttached) g_lib.attach(g_lib.rootDomain());
        g_lib.fetch(path.c_str(), AsHandle(2));
    }).detach();
    Pause();
}

void HoldCall() {
    alignas(8) static int gate[2] = {0, 0};
    std::thread([] { g_lib.cancel(g_driver.c_str(), gate); }).detach();
    while (__atomic_load_n(&gate[0], __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();
}

void AttachedForEver() {
    static std::atomic<int> attached{0};
    std::thread([] {
        g_lib.attach(g_lib.rootDomain());
        attached = 1;
        for (;;) pause();
    }).detach();
    WaitFor(attached, 1);
}

void Steady() {
    static std::atomic<int> calls{0};
    std::thread([] {
        for (intptr_t i = 1;; ++i) {
            g_lib.fetch(g_driver.c_str(), AsHandle(i & 0xff));
            calls.fetch_add(1);
        }
    }).detach();
    while (calls.load() < 100) std::this_thread::yield();
}

// Runs `body` here, or on a fresh host thread that this one joins.
template <class Body>
void OnThread(const std::string &where, Body body) {
    if (where == "here") {
        body();
    } else {
        bool attach = where == "attached";
        std::thread([&] {
            if (attach) g_lib.attach(g_lib.rootDomain());
            body();
        }).join();
    }
}

// atexit@WHAT and static@WHAT: what the end of the process runs.
void AtTheEndRuns(const std::string &what) { g_endWithXml = what == "xml"; }

struct Step {
    const char *name;
    size_t parts;  // including the name
    int (*run)(const std::string &step, const Parts &part);
};

const Step kSteps[] = {
    {"atexit", 2,
     [](const std::string &, const Parts &part) {
         AtTheEndRuns(part[1]);
         atexit(AtTheEnd);
         return 0;
     }},
    {"static", 2,
     [](const std::string &, const Parts &part) {
         AtTheEndRuns(part[1]);
         RegisterStatic();
         return 0;
     }},
    {"load", 1, [](const std::string &, const Parts &) { return Load() ? 0 : 3; }},
    {"env", 1,
     [](const std::string &step, const Parts &) {
         Print(step, g_lib.allocEnv(g_driver.c_str(), &g_env));
         return 0;
     }},
    {"free", 1,
     [](const std::string &step, const Parts &) {
         Print(step, g_lib.freeEnv(g_driver.c_str(), g_env));
         return 0;
     }},
    {"hold-load", 1,
     [](const std::string &, const Parts &) {
         HoldLoad(false);
         return 0;
     }},
    {"hold-load", 2,
     [](const std::string &, const Parts &part) {
         HoldLoad(part[1] == "attached");
         return 0;
     }},
    {"hold-call", 1,
     [](const std::string &, const Parts &) {
         HoldCall();
         return 0;
     }},
    {"free-thread", 1,
     [](const std::string &, const Parts &) {
         std::thread([] { g_lib.freeEnv(g_driver.c_str(), g_env); }).detach();
         Pause();
         return 0;
     }},
    {"attach", 1,
     [](const std::string &, const Parts &) {
         AttachedForEver();
         return 0;
     }},
    {"steady", 1,
     [](const std::string &, const Parts &) {
         Steady();
         return 0;
     }},
    {"exit", 2, [](const std::string &, const Parts &part) -> int { exit(atoi(part[1].c_str())); }},
    {"exit-thread", 2,
     [](const std::string &, const Parts &part) {
         int status = atoi(part[1].c_str());
         std::thread([status] { exit(status); }).join();
         return 0;
     }},
    {"core", 3,
     [](const std::string &step, const Parts &part) {
         intptr_t action = atoll(part[1].c_str());
         SQLRETURN rc = -999;
         OnThread(part[2], [&] { rc = g_lib.closeCursor(g_driver.c_str(), AsHandle(action)); });
         Print(step, rc);
         return 0;
     }},
};

}  // namespace

int main(int argc, char **argv) {
    // Unbuffered: the lines of the end of the process come after exit began.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) return 2;
    g_driver = argv[1];
    return RunSteps(kSteps, argv + 2, argv + argc);
}
