// The bridge against the bare runtime, in one process and one run, with the
// ratios printed at the end. The bare runtime is Mono's embedding interface as
// the library exports it, calling the same managed method (SQLFetch, which
// returns 0) of the same core, and attaching threads the runtime's own way.
// Bridge and bare are timed in pairs, batch after batch in alternating order,
// so that both see the same machine.
//
//   fetch/starting       RT_SQLFetch against mono_runtime_invoke, on the thread
//                        that started the runtime (attached)
//   fetch/fresh          on a long-lived host thread that is not attached
//                        between calls: RT_SQLFetch against mono_thread_attach
//                        + mono_runtime_invoke + mono_thread_detach
//   throughput/fresh/N   calls per second on N = 1, 2, 4, 8 such host threads
//   throughput/attached/N  the same on host threads attached once beforehand
//   lookup/1_driver      RT_SQLFetch with 1 driver in the table, and
//   lookup/255_drivers   for the driver in the last of 255 slots
//   startup              the first RT_SQLAllocEnv through to a loaded core, in
//                        a child process, split by the test library's start
//                        hooks, against a child that registers the payload and
//                        calls mono_jit_init_version bare
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/mono-gc.h>
#include <mono/metadata/object.h>
#include <mono/metadata/threads.h>

#include "talvort/talvort.h"

// The bare side attaches threads the runtime's own way, without what the
// library adds for the host's sake (its alternate signal stack and stack
// protections): a switch of the test library's.
extern __thread bool t_bareRuntimeAttachments __attribute__((tls_model("initial-exec")));

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDrivers = 255;
constexpr int kMaxThreads = 8;
const int kThreadCounts[] = {1, 2, 4, 8};

// 255 driver paths in one directory, symbolic links to the one driver
// library, with the core beside them.
std::vector<std::string> g_paths;
std::string g_corePath;

void MakeDriverDirectory() {
    char pattern[] = "/tmp/talvort-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        perror("mkdtemp");
        exit(1);
    }
    std::string dir = pattern;
    g_corePath = dir + "/Bench.DLL";
    if (symlink(BENCH_CORE, g_corePath.c_str()) != 0) {
        perror("symlink");
        exit(1);
    }
    for (int k = 0; k < kDrivers; ++k) {
        char name[64];
        snprintf(name, sizeof name, "/libbench_%03d.so", k);
        g_paths.push_back(dir + name);
        if (symlink(BENCH_DRIVER, g_paths.back().c_str()) != 0) {
            perror("symlink");
            exit(1);
        }
    }
}

void RemoveDriverDirectory() {
    for (const std::string &path : g_paths) unlink(path.c_str());
    unlink(g_corePath.c_str());
    std::string dir = g_corePath.substr(0, g_corePath.rfind('/'));
    rmdir(dir.c_str());
}

// The bare side: its own instance of the core's class and the same method.
MonoDomain *g_root = nullptr;
MonoObject *g_bareInstance = nullptr;
MonoMethod *g_bareFetch = nullptr;

bool SetUpBare() {
    g_root = mono_get_root_domain();
    MonoAssembly *assembly = mono_assembly_open(g_corePath.c_str(), nullptr);
    if (assembly == nullptr) return false;
    MonoClass *core =
        mono_class_from_name(mono_assembly_get_image(assembly), "TalvoOdbcCore", "MorvexOdbcImp");
    if (core == nullptr) return false;
    g_bareInstance = mono_object_new(g_root, core);
    mono_runtime_object_init(g_bareInstance);
    mono_gchandle_new(g_bareInstance, 1);
    g_bareFetch = mono_class_get_method_from_name(core, "SQLFetch", 1);
    return g_bareFetch != nullptr;
}

// What the bridge's invocation does, bare: invoke, catch, unbox.
inline int16_t BareInvoke(SQLHSTMT statement) {
    void *arguments[1] = {&statement};
    MonoObject *exception = nullptr;
    MonoObject *result = mono_runtime_invoke(g_bareFetch, g_bareInstance, arguments, &exception);
    if (exception != nullptr || result == nullptr) return -1;
    int16_t value;
    memcpy(&value, mono_object_unbox(result), sizeof value);
    return value;
}

inline int16_t BareAttachInvokeDetach(SQLHSTMT statement) {
    t_bareRuntimeAttachments = true;
    MonoThread *thread = mono_thread_attach(g_root);
    int16_t value = BareInvoke(statement);
    mono_thread_detach(thread);
    t_bareRuntimeAttachments = false;
    return value;
}

inline int16_t BridgeFetch(SQLHSTMT statement) {
    return RT_SQLFetch(g_paths[0].c_str(), statement);
}

// Long-lived host threads, never attached between jobs. A job runs on the
// first `count` of them, which start its timed part together; Run returns the
// span from the first start to the last end.
class HostThreads {
public:
    HostThreads() {
        for (int i = 0; i < kMaxThreads; ++i) threads.emplace_back([this, i] { Loop(i); });
    }
    ~HostThreads() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (auto &t : threads) t.join();
    }

    // body(i) runs the timed calls; setUp and tearDown run around it, untimed.
    double Run(int count, const std::function<void(int)> &body,
               const std::function<void()> &setUp = nullptr,
               const std::function<void()> &tearDown = nullptr) {
        std::unique_lock<std::mutex> lock(mutex);
        job = {count, &body, setUp ? &setUp : nullptr, tearDown ? &tearDown : nullptr};
        arrived = 0;
        remaining = count;
        ++generation;
        wake.notify_all();
        done.wait(lock, [&] { return remaining == 0; });
        Clock::time_point first = *std::min_element(starts.begin(), starts.begin() + count);
        Clock::time_point last = *std::max_element(ends.begin(), ends.begin() + count);
        return std::chrono::duration<double>(last - first).count();
    }

private:
    struct Job {
        int count;
        const std::function<void(int)> *body;
        const std::function<void()> *setUp;
        const std::function<void()> *tearDown;
    };

    void Loop(int index) {
        uint64_t seen = 0;
        for (;;) {
            Job current;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock,
                          [&] { return stopping || (generation != seen && index < job.count); });
                if (stopping) return;
                seen = generation;
                current = job;
            }
            if (current.setUp) (*current.setUp)();
            arrived.fetch_add(1);
            while (arrived.load() < current.count) {}
            starts[index] = Clock::now();
            (*current.body)(index);
            ends[index] = Clock::now();
            if (current.tearDown) (*current.tearDown)();
            std::lock_guard<std::mutex> lock(mutex);
            if (--remaining == 0) done.notify_all();
        }
    }

    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable wake, done;
    Job job{0, nullptr, nullptr, nullptr};
    uint64_t generation = 0;
    int remaining = 0;
    bool stopping = false;
    std::atomic<int> arrived{0};
    std::array<Clock::time_point, kMaxThreads> starts, ends;
};

HostThreads *g_hosts = nullptr;

// ---- pairs --------------------------------------------------------------------

// Every comparison is measured in pairs: each iteration times a batch through
// the bridge and the same batch bare, in alternating order, under the same
// conditions. The benchmark's time is the bridge's, per call; the counters
// hold both sides and their ratio, and the median of the repetitions is kept.
using Call = int16_t (*)(SQLHSTMT);

// A batch for one side; returns its time in seconds.
using Batch = std::function<double(bool bridge)>;

void Paired(benchmark::State &state, const Batch &batch, double callsPerBatch, bool rates) {
    double bridgeTotal = 0, bareTotal = 0;
    int64_t i = 0;
    for (auto _ : state) {
        bool bridgeFirst = i++ % 2 == 0;
        double first = batch(bridgeFirst);
        double second = batch(!bridgeFirst);
        double bridge = bridgeFirst ? first : second;
        bridgeTotal += bridge;
        bareTotal += bridgeFirst ? second : first;
        state.SetIterationTime(bridge / callsPerBatch);
    }
    double calls = callsPerBatch * static_cast<double>(state.iterations());
    if (rates) {
        state.counters["bridge_calls_per_s"] = calls / bridgeTotal;
        state.counters["bare_calls_per_s"] = calls / bareTotal;
        state.counters["ratio"] = bareTotal / bridgeTotal;  // bridge's calls/s to bare's
    } else {
        state.counters["bridge_ns"] = bridgeTotal / calls * 1e9;
        state.counters["bare_ns"] = bareTotal / calls * 1e9;
        state.counters["ratio"] = bridgeTotal / bareTotal;  // bridge's time to bare's
    }
}

double TimeCalls(Call call, int batch) {
    Clock::time_point begin = Clock::now();
    for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(call(nullptr));
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// ---- 1. a round trip -------------------------------------------------------

constexpr int kStartingBatch = 1000;
constexpr int kFreshBatch = 25;

void FetchStarting(benchmark::State &state) {
    Paired(
        state,
        [](bool bridge) { return TimeCalls(bridge ? BridgeFetch : BareInvoke, kStartingBatch); },
        kStartingBatch, false);
}

void FetchFresh(benchmark::State &state) {
    Paired(
        state,
        [](bool bridge) {
            Call call = bridge ? BridgeFetch : BareAttachInvokeDetach;
            return g_hosts->Run(1, [call](int) { TimeCalls(call, kFreshBatch); });
        },
        kFreshBatch, false);
}

// ---- 2. lookup --------------------------------------------------------------

void LookupFirst(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(BridgeFetch(nullptr));
}

void LookupLast(benchmark::State &state) {
    for (const std::string &path : g_paths) RT_SQLFetch(path.c_str(), nullptr);
    const char *last = g_paths.back().c_str();
    if (RT_SQLFetch(last, nullptr) != 0) {
        state.SkipWithError("the 255th driver did not load");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(RT_SQLFetch(last, nullptr));
}

// ---- 3. throughput ----------------------------------------------------------

// Every thread makes `batch` calls; a batch's time is the span of all of them.
// Each call leaves its boxed result to the collector, on both sides. A batch
// starts with an empty nursery (a minor collection, untimed) and allocates less
// than the nursery holds, so that no collection falls inside a timed batch:
// left to chance, one would fall on one side's batches more often than on the
// other's.
constexpr int kFreshCalls = 100;
constexpr int kAttachedCalls = 10000;
constexpr int kThroughputIterations = 40;

thread_local MonoThread *t_attached = nullptr;

void Throughput(benchmark::State &state, bool attachOnce) {
    int threads = static_cast<int>(state.range(0));
    int batch = attachOnce ? kAttachedCalls : kFreshCalls;
    std::function<void()> attach = [] {
        t_bareRuntimeAttachments = true;
        t_attached = mono_thread_attach(g_root);
    };
    std::function<void()> detach = [] {
        mono_thread_detach(t_attached);
        t_bareRuntimeAttachments = false;
    };
    Paired(
        state,
        [&](bool bridge) {
            Call call = bridge ? BridgeFetch : (attachOnce ? BareInvoke : BareAttachInvokeDetach);
            std::function<void(int)> body = [call, batch](int) { TimeCalls(call, batch); };
            mono_gc_collect(0);
            return attachOnce ? g_hosts->Run(threads, body, attach, detach)
                              : g_hosts->Run(threads, body);
        },
        static_cast<double>(threads) * batch, true);
}

// ---- 4. start-up ------------------------------------------------------------

struct StartSplit {
    double inflation = 0, start = 0, core = 0;  // milliseconds
};

bool RunStartChild(bool bridge, StartSplit *split) {
    std::string command = std::string("'") + BENCH_STARTUP_CHILD + "' " +
                          (bridge ? "bridge '" + g_paths[0] : "bare '" + g_corePath) + "'";
    FILE *child = popen(command.c_str(), "r");
    if (child == nullptr) return false;
    long long inflation = -1, start = -1, core = -1;
    int fields = fscanf(child, "%lld %lld %lld", &inflation, &start, &core);
    if (pclose(child) != 0 || fields != 3) return false;
    *split = {inflation * 1e-6, start * 1e-6, core * 1e-6};
    return true;
}

// One iteration: a child started through the bridge and one started bare,
// in alternating order.
void StartUp(benchmark::State &state) {
    int64_t i = 0;
    for (auto _ : state) {
        StartSplit bridge, bare;
        bool bridgeFirst = i++ % 2 == 0;
        bool ok = bridgeFirst ? RunStartChild(true, &bridge) && RunStartChild(false, &bare)
                              : RunStartChild(false, &bare) && RunStartChild(true, &bridge);
        if (!ok) {
            state.SkipWithError("a start-up child failed");
            return;
        }
        double bridgeTotal = bridge.inflation + bridge.start + bridge.core;
        state.SetIterationTime(bridgeTotal * 1e-3);
        state.counters["bridge_inflation_ms"] = bridge.inflation;
        state.counters["bridge_start_ms"] = bridge.start;
        state.counters["bridge_core_ms"] = bridge.core;
        state.counters["bare_inflation_ms"] = bare.inflation;
        state.counters["bare_start_ms"] = bare.start;
        state.counters["bare_core_ms"] = bare.core;
        state.counters["ratio"] = bridgeTotal / (bare.inflation + bare.start);
    }
}

// ---- results -----------------------------------------------------------------

// Keeps each benchmark's median (or its only run): real time in nanoseconds
// and its counters.
class Collector : public benchmark::ConsoleReporter {
public:
    struct Result {
        double ns = 0;
        std::map<std::string, double> counters;
    };
    std::map<std::string, Result> results;

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            Result &r = results[name];
            r.ns =
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto &[key, counter] : run.counters) r.counters[key] = counter.value;
        }
    }

    bool Has(const std::string &name) const { return results.count(name) != 0; }
    double Ns(const std::string &name) const { return Has(name) ? results.at(name).ns : 0; }
    double Counter(const std::string &name, const std::string &key) const {
        if (!Has(name)) return 0;
        auto it = results.at(name).counters.find(key);
        return it == results.at(name).counters.end() ? 0 : it->second;
    }
};

void Row(const char *what, double ratio, const char *target) {
    printf("  %-46s %7.3f   %s\n", what, ratio, target);
}

void PrintRatios(const Collector &c) {
    printf("\nRatios, bridge to bare runtime, measured in pairs in this run (medians):\n");
    printf("  %-46s %7s   %s\n", "", "ratio", "target");
    Row("round trip, starting thread: time", c.Counter("fetch/starting", "ratio"), "<= 1.15");
    printf("    bridge %.1f ns, bare %.1f ns\n", c.Counter("fetch/starting", "bridge_ns"),
           c.Counter("fetch/starting", "bare_ns"));
    Row("round trip, fresh thread: time", c.Counter("fetch/fresh", "ratio"), "<= 1.05");
    printf("    bridge %.2f us, bare %.2f us\n", c.Counter("fetch/fresh", "bridge_ns") / 1e3,
           c.Counter("fetch/fresh", "bare_ns") / 1e3);
    double first = c.Ns("lookup/1_driver"), last = c.Ns("lookup/255_drivers");
    Row("lookup, 255th of 255 drivers to 1 driver: time", first > 0 ? last / first : 0.0, "-");
    printf("    1 driver %.1f ns, 255th of 255 %.1f ns\n", first, last);
    for (const char *kind : {"fresh", "attached"}) {
        for (int n : kThreadCounts) {
            std::string name = std::string("throughput/") + kind + "/" + std::to_string(n);
            char what[96];
            snprintf(what, sizeof what, "throughput, %s, %d thread%s: calls/s", kind, n,
                     n > 1 ? "s" : "");
            const char *target = n != 8                         ? "-"
                                 : std::string(kind) == "fresh" ? ">= 1.00"
                                                                : ">= 0.95";
            Row(what, c.Counter(name, "ratio"), target);
            printf("    bridge %.0f/s, bare %.0f/s\n", c.Counter(name, "bridge_calls_per_s"),
                   c.Counter(name, "bare_calls_per_s"));
        }
    }
    Row("start-up to a loaded core, to bare start", c.Counter("startup", "ratio"), "<= 1.20");
    printf("    bridge: inflation %.2f ms, runtime start %.2f ms, core load %.2f ms\n",
           c.Counter("startup", "bridge_inflation_ms"), c.Counter("startup", "bridge_start_ms"),
           c.Counter("startup", "bridge_core_ms"));
    printf(
        "    bare:   inflation %.2f ms, runtime start %.2f ms (then the core opened bare: %.2f "
        "ms)\n",
        c.Counter("startup", "bare_inflation_ms"), c.Counter("startup", "bare_start_ms"),
        c.Counter("startup", "bare_core_ms"));
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    MakeDriverDirectory();

    // This thread starts the runtime through the bridge and stays attached.
    SQLHENV env = nullptr;
    if (RT_SQLAllocEnv(g_paths[0].c_str(), &env) != 0 || BridgeFetch(nullptr) != 0 ||
        !SetUpBare() || BareInvoke(nullptr) != 0) {
        fprintf(stderr, "set-up failed\n");
        RemoveDriverDirectory();
        return 1;
    }
    HostThreads hosts;
    g_hosts = &hosts;

    constexpr int kRepetitions = 5;
    // Calls on many threads vary more from one repetition to the next.
    constexpr int kThroughputRepetitions = 9;
    auto repeat = [](benchmark::internal::Benchmark *b) {
        return b->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kNanosecond);
    };
    repeat(benchmark::RegisterBenchmark("fetch/starting", FetchStarting))
        ->UseManualTime()
        ->Iterations(2000);
    repeat(benchmark::RegisterBenchmark("fetch/fresh", FetchFresh))
        ->UseManualTime()
        ->Iterations(200);
    for (bool attachOnce : {false, true}) {
        std::string name = std::string("throughput/") + (attachOnce ? "attached" : "fresh");
        for (int n : kThreadCounts) {
            repeat(benchmark::RegisterBenchmark(name.c_str(), Throughput, attachOnce))
                ->Arg(n)
                ->UseManualTime()
                ->Iterations(kThroughputIterations)
                ->Repetitions(kThroughputRepetitions);
        }
    }
    repeat(benchmark::RegisterBenchmark("lookup/1_driver", LookupFirst));
    repeat(benchmark::RegisterBenchmark("lookup/255_drivers", LookupLast));
    benchmark::RegisterBenchmark("startup", StartUp)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(11)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    PrintRatios(collector);
    benchmark::Shutdown();
    RemoveDriverDirectory();
    return 0;
}
