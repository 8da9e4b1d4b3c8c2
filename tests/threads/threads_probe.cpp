// Drives the entry points from many threads at once, one scenario per run,
// and prints what it saw as "= <key> <value>" lines. It links the test
// library for the environment count, the table's size and the start hook.
//   busy hold|nohold A B CALLS     8 callers on A while a ninth churns B's envs
//   paths A COUNT THREADS          first calls for COUNT new paths at once
//   envs A B THREADS ROUNDS        first environments at once, round after round
//   race A B THREADS ITERATIONS    allocations racing frees, envs held briefly
//   unload A B C THREADS           every env freed at once, calls of C go on
//   inflight A C                   the stop while a call of C waits in its core
//   nested FA FB                   cores that call the bridge through unixODBC
//   laststop WHERE A               the last free made elsewhere, or after the
//                                  core left threads behind (see LastStop)
//   order A                        a slow first load, a fast one begun after it
//   declined A ROUNDS churn|alone  stops that are declined beside a steady caller
//   steadystop A                   a stop that shuts down beside a steady caller
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/threads.h>

#include "driver_table.h"
#include "env_counting.h"
#include "probe_steps.h"
#include "runtime.h"
#include "talvort/talvort.h"

// Allocation that fails on demand, on one thread: the library's own
// allocations come here too.
thread_local bool t_failNew = false;

void *Allocate(size_t size, size_t alignment) {
    void *p = nullptr;
    if (!t_failNew && posix_memalign(&p, alignment, size ? size : 1) == 0) return p;
    throw std::bad_alloc();
}
void *operator new(size_t size) { return Allocate(size, alignof(std::max_align_t)); }
void *operator new[](size_t size) { return Allocate(size, alignof(std::max_align_t)); }
void *operator new(size_t size, std::align_val_t a) {
    return Allocate(size, static_cast<size_t>(a));
}
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, std::align_val_t) noexcept { free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { free(p); }

namespace {

std::atomic<int> g_starts{0};

// The library's own hooks. A plain reference from this executable would reach
// the executable's copy of them, which the library, bound to itself, never
// reads.
RuntimeStartHooks *LibraryStartHooks() {
    void *library = dlopen("libtalvort-test.so", RTLD_NOW | RTLD_NOLOAD);
    void *hooks = library ? dlsym(library, "g_runtimeStartHooks") : nullptr;
    return static_cast<RuntimeStartHooks *>(hooks);
}

void Print(const char *key, long long value) { printf("= %s %lld\n", key, value); }

SQLHANDLE AsHandle(intptr_t value) { return reinterpret_cast<SQLHANDLE>(value); }

// The instance of a core that an environment handle came from.
long long InstanceOf(SQLHANDLE handle) { return reinterpret_cast<intptr_t>(handle) / 0x100; }

SQLSMALLINT InstanceAnswering(const char *driver) {
    return RT_SQLNumResultCols(driver, nullptr, nullptr);
}

class Barrier {
public:
    explicit Barrier(int count) : count(count) {}
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        int round = rounds;
        if (++arrived == count) {
            arrived = 0;
            ++rounds;
            changed.notify_all();
        } else {
            changed.wait(lock, [&] { return rounds != round; });
        }
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int count;
    int arrived = 0;
    int rounds = 0;
};

void RunThreads(int count, const std::function<void(int)> &body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) threads.emplace_back(body, t);
    for (auto &thread : threads) thread.join();
}

// Allocates an environment one of the two ways, chosen by `which`.
SQLRETURN AllocEnv(const char *driver, int which, SQLHENV *env) {
    return which % 2 ? RT_SQLAllocEnv(driver, env)
                     : RT_SQLAllocHandle(driver, SQL_HANDLE_ENV, nullptr, env);
}
SQLRETURN FreeEnv(const char *driver, int which, SQLHENV env) {
    return which % 2 ? RT_SQLFreeEnv(driver, env) : RT_SQLFreeHandle(driver, SQL_HANDLE_ENV, env);
}

// The same file reached through a path string of its own: dir/././name.
std::string Variant(const std::string &path, int dots) {
    size_t slash = path.rfind('/');
    std::string padding;
    for (int i = 0; i < dots; ++i) padding += "./";
    return path.substr(0, slash + 1) + padding + path.substr(slash + 1);
}

void PrintCounts() {
    Print("starts", g_starts.load());
    Print("envcount", EnvCountForTesting());
    Print("table", DriverTableSize());
}

int Busy(bool hold, const char *a, const char *b, int calls) {
    SQLHENV envA = nullptr;
    if (RT_SQLAllocEnv(a, &envA) != 0) return 3;
    if (!hold && RT_SQLFreeEnv(a, envA) != 0) return 3;

    constexpr int kCallers = 8;
    std::atomic<int> bad{0}, callersLeft{kCallers};
    std::mutex idsMutex;
    std::set<int> idsOfA;
    std::thread churn([&] {
        long long churns = 0, badChurns = 0;
        std::set<long long> idsOfB;
        while (callersLeft.load() > 0 || churns < 20) {
            SQLHENV env = nullptr;
            int which = static_cast<int>(churns);
            if (AllocEnv(b, which, &env) != 0 || RT_SQLFetch(b, AsHandle(5)) != 5 ||
                FreeEnv(b, which, env) != 0) {
                ++badChurns;
            }
            idsOfB.insert(InstanceOf(env));
            ++churns;
        }
        Print("churns", churns >= 20 ? 1 : 0);
        Print("badchurns", badChurns);
        if (hold) Print("idsofb", static_cast<long long>(idsOfB.size()));
    });
    RunThreads(kCallers, [&](int t) {
        // Half the callers are host threads that stay attached, half are
        // attached by each call.
        MonoThread *attached = t % 2 ? mono_thread_attach(mono_get_root_domain()) : nullptr;
        for (int i = 0; i < calls; ++i) {
            intptr_t value = (t << 10 | (i & 0x3ff)) + 1;
            if (RT_SQLFetch(a, AsHandle(value)) != (value & 0x3fff)) ++bad;
            if (i % 64 == 0) {
                SQLSMALLINT id = InstanceAnswering(a);
                if (id <= 0) ++bad;
                std::lock_guard<std::mutex> lock(idsMutex);
                idsOfA.insert(id);
            }
        }
        if (attached) mono_thread_detach(attached);
        --callersLeft;
    });
    churn.join();
    Print("bad", bad.load());
    if (hold) Print("idsofa", static_cast<long long>(idsOfA.size()));
    PrintCounts();
    if (hold) {
        Print("free", RT_SQLFreeEnv(a, envA));
        Print("envcount-after", EnvCountForTesting());
    }
    return 0;
}

int Paths(const char *a, int count, int threads) {
    SQLHENV env = nullptr;
    if (RT_SQLAllocEnv(a, &env) != 0) return 3;
    std::vector<std::string> paths;
    for (int k = 0; k < count; ++k) paths.push_back(Variant(a, k + 1));
    std::vector<std::vector<int>> seen(count, std::vector<int>(threads, 0));
    Barrier start(threads);
    RunThreads(threads, [&](int t) {
        start.Wait();
        for (int j = 0; j < count; ++j) {
            int k = (j + t * count / threads) % count;
            seen[k][t] = InstanceAnswering(paths[k].c_str());
        }
    });
    int loaded = 0, refused = 0, split = 0;
    std::set<int> instances;
    for (int k = 0; k < count; ++k) {
        std::set<int> answers(seen[k].begin(), seen[k].end());
        if (answers.size() > 1) {
            ++split;
        } else if (*answers.begin() > 0) {
            ++loaded;
            instances.insert(*answers.begin());
        } else if (*answers.begin() == -1) {
            ++refused;
        }
        printf("= path %d %s\n", *answers.begin(), paths[k].c_str());
    }
    Print("loaded", loaded);
    Print("refused", refused);
    Print("split", split);
    Print("instances", static_cast<long long>(instances.size()));
    PrintCounts();
    return RT_SQLFreeEnv(a, env) == 0 ? 0 : 3;
}

int Envs(const char *a, const char *b, int threads, int rounds) {
    std::atomic<int> bad{0}, countsWrong{0};
    Barrier step(threads);
    RunThreads(threads, [&](int t) {
        const char *driver = t % 2 ? a : b;
        for (int r = 0; r < rounds; ++r) {
            step.Wait();
            SQLHENV env = nullptr;
            if (AllocEnv(driver, t / 2 + r, &env) != 0) ++bad;
            step.Wait();
            if (t == 0 && EnvCountForTesting() != threads) ++countsWrong;
            if (RT_SQLFetch(driver, AsHandle(t + 1)) != t + 1) ++bad;
            step.Wait();
            if (FreeEnv(driver, t / 2 + r, env) != 0) ++bad;
            step.Wait();
            if (t == 0 && EnvCountForTesting() != 0) ++countsWrong;
        }
    });
    Print("bad", bad.load());
    Print("countswrong", countsWrong.load());
    PrintCounts();
    return 0;
}

int Race(const char *a, const char *b, int threads, int iterations) {
    std::atomic<int> bad{0}, stoppedWhileHeld{0};
    Barrier start(threads);
    RunThreads(threads, [&](int t) {
        const char *driver = t % 2 ? a : b;
        start.Wait();
        for (int i = 0; i < iterations; ++i) {
            SQLHENV env = nullptr;
            if (AllocEnv(driver, i + t, &env) != 0) {
                ++bad;
                continue;
            }
            // While this thread holds an environment no stop may run, so the
            // instance that allocated it answers every call.
            for (int k = 0; k < 3; ++k) {
                if (InstanceAnswering(driver) != InstanceOf(env)) ++stoppedWhileHeld;
            }
            if (FreeEnv(driver, i, env) != 0) ++bad;
        }
    });
    Print("bad", bad.load());
    Print("stoppedwhileheld", stoppedWhileHeld.load());
    PrintCounts();
    return 0;
}

int Unload(const char *a, const char *b, const char *c, int threads) {
    std::atomic<int> bad{0}, oddAfterFree{0}, refusedAfterFree{0};
    Barrier step(threads);
    RunThreads(threads, [&](int t) {
        const char *driver = t % 2 ? a : b;
        step.Wait();
        SQLHENV env = nullptr;
        if (AllocEnv(driver, t, &env) != 0) ++bad;
        step.Wait();
        for (int i = 0; i < 50; ++i) {
            if (RT_SQLFetch(driver, AsHandle(i + 1)) != i + 1) ++bad;
        }
        if (FreeEnv(driver, t, env) != 0) ++bad;
        // Calls of another driver, with no environment of their own, go on
        // beside the stop: each is answered, or refused once the runtime is
        // gone.
        for (int i = 0; i < 200; ++i) {
            SQLRETURN rc = RT_SQLFetch(c, AsHandle(i + 1));
            if (rc == -1)
                ++refusedAfterFree;
            else if (rc != i + 1)
                ++oddAfterFree;
        }
    });
    Print("bad", bad.load());
    Print("oddafterfree", oddAfterFree.load());
    Print("refusedafterfree", refusedAfterFree.load() > 0 ? 1 : 0);
    PrintCounts();
    return 0;
}

int Inflight(const char *a, const char *c) {
    SQLHENV env = nullptr;
    if (RT_SQLAllocEnv(a, &env) != 0) return 3;
    alignas(8) volatile int gate[2] = {0, 0};
    std::atomic<bool> callDone{false};
    SQLRETURN callResult = 0;
    std::thread caller([&] {
        callResult = RT_SQLCancel(c, const_cast<int *>(gate));
        callDone = true;
    });
    while (__atomic_load_n(&gate[0], __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();

    bool unload = IsRuntimeUnloadEnabled() != 0;
    std::thread opener;
    if (unload) {
        // The stop waits for the call; the gate opens while it waits.
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            __atomic_store_n(&gate[1], 1, __ATOMIC_RELEASE);
        });
    }
    Print("free", RT_SQLFreeEnv(a, env));
    Print("calldonebeforefreereturned", callDone.load() ? 1 : 0);
    // Without the unload the stop waits for nothing: the gate opens only now.
    if (!unload) __atomic_store_n(&gate[1], 1, __ATOMIC_RELEASE);
    caller.join();
    if (opener.joinable()) opener.join();
    Print("call", callResult);

    // A later call of the same driver, on another thread.
    int open[2] = {1, 1};
    SQLRETURN later = 0;
    std::thread([&] { later = RT_SQLCancel(c, open); }).join();
    Print("later", later);
    PrintCounts();
    return 0;
}

int Nested(const char *fa, const char *fb) {
    SQLHENV env = nullptr;
    if (RT_SQLAllocEnv(fa, &env) != 0) return 3;
    auto session = [&](const char *target) {
        std::string text = std::string("DRIVER=") + target + ";";
        return RT_SQLExecDirect(fa, nullptr, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS);
    };
    for (const char *target : {fb, fa}) {
        std::string which = target == fb ? "other" : "self";
        printf("= starting-%s %d\n", which.c_str(), session(target));
        SQLRETURN onFresh = 0;
        std::thread([&] { onFresh = session(target); }).join();
        printf("= fresh-%s %d\n", which.c_str(), onFresh);
        fflush(stdout);
    }
    std::atomic<int> bad{0};
    RunThreads(4, [&](int t) {
        for (int i = 0; i < 10; ++i) {
            if (session((i + t) % 2 ? fa : fb) != 101) ++bad;
        }
    });
    Print("concurrentbad", bad.load());
    PrintCounts();
    return RT_SQLFreeEnv(fa, env) == 0 ? 0 : 3;
}

// A first call for one path whose core constructor is held, and, once it is,
// a first call for another path, which loads and returns meanwhile: the slots
// still fill in the order of first use.
int Order(const char *a) {
    SQLHENV env = nullptr;
    if (RT_SQLAllocEnv(a, &env) != 0) return 3;
    std::string slow = Variant(a, 1), fast = Variant(a, 2);
    alignas(8) static int gate[3] = {1, 0, 0};
    char address[32];
    snprintf(address, sizeof address, "%lld",
             static_cast<long long>(reinterpret_cast<intptr_t>(gate)));
    setenv("CORE_CTOR_GATE", address, 1);
    std::thread held([&] { Print("slowanswer", InstanceAnswering(slow.c_str()) > 0 ? 1 : 0); });
    while (__atomic_load_n(&gate[2], __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();
    Print("fastanswer", InstanceAnswering(fast.c_str()) > 0 ? 1 : 0);
    Print("slowvisiblewhileloading", DriverTableSlotForTesting(slow.c_str()) >= 0 ? 1 : 0);
    __atomic_store_n(&gate[1], 1, __ATOMIC_RELEASE);
    held.join();
    Print("slotofslow", DriverTableSlotForTesting(slow.c_str()));
    Print("slotoffast", DriverTableSlotForTesting(fast.c_str()));
    PrintCounts();
    return RT_SQLFreeEnv(a, env) == 0 ? 0 : 3;
}

// The last free, made elsewhere than plainly on the starting thread:
//   other     on a host thread, while the starting thread waits for it in
//             pthread_join
//   attached  on the starting thread, beside a host thread that attached
//             itself and stays attached
//   managed   on a thread of the core's own, which a call waits for
//   nested    inside a core method, on the starting thread
//   badalloc  on a fresh thread whose first record cannot be allocated
// or on the starting thread, after the core left threads of the runtime's own
// behind (threads_core.cs, SQLRowCount): pool, timer, background, a
// foreground thread named "Finalizer" that stays (namedfinalizer), one that
// has ended (endedfinalizer).
int LastStop(const std::string &where, const char *a) {
    SQLHENV env = nullptr;
    if (RT_SQLAllocEnv(a, &env) != 0) return 3;
    setenv("THREADS_FREE_DRIVER", a, 1);
    SQLRETURN freed = -999;
    const std::map<std::string, intptr_t> leftBehind = {
        {"pool", 1}, {"timer", 2}, {"background", 3}, {"namedfinalizer", 4}, {"endedfinalizer", 5}};
    if (leftBehind.count(where)) {
        if (RT_SQLRowCount(a, AsHandle(leftBehind.at(where)), nullptr) != 0) return 3;
        freed = RT_SQLFreeEnv(a, env);
    } else if (where == "other") {
        std::thread([&] { freed = RT_SQLFreeEnv(a, env); }).join();
    } else if (where == "attached") {
        std::atomic<int> state{0};
        std::thread host([&] {
            MonoThread *self = mono_thread_attach(mono_get_root_domain());
            state = 1;
            while (state.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            mono_thread_detach(self);
        });
        while (state.load() != 1) std::this_thread::yield();
        freed = RT_SQLFreeEnv(a, env);
        state = 2;
        host.join();
    } else if (where == "managed") {
        freed = RT_SQLCloseCursor(a, AsHandle(1)) - 200;
    } else if (where == "nested") {
        freed = RT_SQLCloseCursor(a, nullptr) - 200;
    } else if (where == "badalloc") {
        std::thread([&] {
            t_failNew = true;
            freed = RT_SQLFreeEnv(a, env);
            t_failNew = false;
        }).join();
    } else {
        return 2;
    }
    Print("free", freed);
    Print("running", mono_get_root_domain() != nullptr ? 1 : 0);
    Print("later", RT_SQLFetch(a, AsHandle(9)));
    PrintCounts();
    return 0;
}

// Waits until `flag` is set, sleeping.
void WaitFor(const std::atomic<bool> &flag) {
    while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The starting thread frees its only environment and allocates it again,
// ROUNDS times, while a host thread stays attached (so every stop is
// declined) and a steady caller calls without a pause; with "churn" another
// thread allocates an environment, calls and frees it again while each of
// those stops decides. Nothing may be refused: a declined stop refuses
// nothing.
int Declined(const char *a, int rounds, bool churn) {
    SQLHENV env = nullptr;
    if (RT_SQLAllocEnv(a, &env) != 0) return 3;
    std::atomic<bool> attached{false}, done{false};
    std::thread holder([&] {
        MonoThread *self = mono_thread_attach(mono_get_root_domain());
        attached = true;
        WaitFor(done);
        mono_thread_detach(self);
    });
    WaitFor(attached);
    long long calls = 0, bad = 0, churns = 0, badChurns = 0;
    std::thread steady([&] {
        for (intptr_t i = 1; !done.load(); ++i, ++calls) {
            if (RT_SQLFetch(a, AsHandle(i & 0x3fff)) != (i & 0x3fff)) ++bad;
        }
    });
    std::atomic<int> freeing{0};  // the round whose free is under way, 0 between them
    std::thread churner;
    if (churn) {
        churner = std::thread([&] {
            for (int seen = 0; !done.load();) {
                int round = freeing.load();
                if (round == 0 || round == seen) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                seen = round;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                SQLHENV own = nullptr;
                if (AllocEnv(a, round, &own) != 0) ++badChurns;
                if (RT_SQLFetch(a, AsHandle(round)) != round) ++badChurns;
                if (FreeEnv(a, round, own) != 0) ++badChurns;
                ++churns;
            }
        });
    }
    long long badRounds = 0;
    for (int r = 1; r <= rounds; ++r) {
        freeing = r;
        if (RT_SQLFreeEnv(a, env) != 0) ++badRounds;
        freeing = 0;
        if (RT_SQLAllocEnv(a, &env) != 0) ++badRounds;
    }
    done = true;
    steady.join();
    if (churner.joinable()) churner.join();
    holder.join();
    Print("bad", bad);
    Print("calls", calls > 0 ? 1 : 0);
    Print("badrounds", badRounds);
    Print("badchurns", badChurns);
    if (churn) Print("churns", churns > 0 ? 1 : 0);
    Print("running", mono_get_root_domain() != nullptr ? 1 : 0);
    PrintCounts();
    return 0;
}

// The starting thread frees the last environment with nothing that holds the
// shutdown, while a fresh thread calls without a pause: its calls are all
// answered until the shutdown is certain, and all refused from then on.
int SteadyStop(const char *a) {
    SQLHENV env = nullptr;
    if (RT_SQLAllocEnv(a, &env) != 0) return 3;
    std::atomic<bool> calling{false};
    long long answered = 0, answeredAfterRefusal = 0, odd = 0;
    int refusedInARow = 0;
    std::thread steady([&] {
        for (intptr_t i = 1; refusedInARow < 1000; ++i) {
            SQLRETURN rc = RT_SQLFetch(a, AsHandle(i & 0x3fff));
            if (rc == -1) {
                ++refusedInARow;
            } else if (rc != (i & 0x3fff)) {
                ++odd;
            } else {
                if (refusedInARow > 0) ++answeredAfterRefusal;
                ++answered;
                calling = true;
            }
        }
    });
    WaitFor(calling);
    Print("free", RT_SQLFreeEnv(a, env));
    steady.join();
    Print("answered", answered > 0 ? 1 : 0);
    Print("answeredafterrefusal", answeredAfterRefusal);
    Print("odd", odd);
    Print("running", mono_get_root_domain() != nullptr ? 1 : 0);
    PrintCounts();
    return 0;
}

// ---- the scenarios -----------------------------------------------------------

int Number(const std::string &text) { return atoi(text.c_str()); }

// A scenario's arguments follow its name; `parts` counts them with it.
struct Scenario {
    const char *name;
    size_t parts;
    int (*run)(const Parts &p);
};

const Scenario kScenarios[] = {
    {"busy", 5,
     [](const Parts &p) { return Busy(p[1] == "hold", p[2].c_str(), p[3].c_str(), Number(p[4])); }},
    {"paths", 4, [](const Parts &p) { return Paths(p[1].c_str(), Number(p[2]), Number(p[3])); }},
    {"envs", 5,
     [](const Parts &p) { return Envs(p[1].c_str(), p[2].c_str(), Number(p[3]), Number(p[4])); }},
    {"race", 5,
     [](const Parts &p) { return Race(p[1].c_str(), p[2].c_str(), Number(p[3]), Number(p[4])); }},
    {"unload", 5,
     [](const Parts &p) { return Unload(p[1].c_str(), p[2].c_str(), p[3].c_str(), Number(p[4])); }},
    {"inflight", 3, [](const Parts &p) { return Inflight(p[1].c_str(), p[2].c_str()); }},
    {"nested", 3, [](const Parts &p) { return Nested(p[1].c_str(), p[2].c_str()); }},
    {"laststop", 3, [](const Parts &p) { return LastStop(p[1], p[2].c_str()); }},
    {"order", 2, [](const Parts &p) { return Order(p[1].c_str()); }},
    {"declined", 4,
     [](const Parts &p) { return Declined(p[1].c_str(), Number(p[2]), p[3] == "churn"); }},
    {"steadystop", 2, [](const Parts &p) { return SteadyStop(p[1].c_str()); }},
};

}  // namespace

int main(int argc, char **argv) {
    RuntimeStartHooks *hooks = LibraryStartHooks();
    if (hooks == nullptr) return 4;
    hooks->afterStart = [] { ++g_starts; };
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const Parts scenario(argv + 1, argv + argc);
    const Scenario *found = FindStep(kScenarios, scenario);
    int rc = 2;
    if (found != nullptr)
        rc = found->run(scenario);
    else
        fprintf(stderr, "unknown scenario %s\n", argc > 1 ? argv[1] : "");
    fflush(stdout);
    return rc;
}
