// One start-up, timed, in a process of its own; prints the three steps in
// nanoseconds: "<inflation> <runtime start> <core load>".
//   talvort_bench_startup bridge DRIVER   the first RT_SQLAllocEnv, split by
//                                         the library's start hooks
//   talvort_bench_startup bare CORE       the payload's registration and
//                                         mono_jit_init_version called bare,
//                                         then the core opened bare
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/object.h>

#include "payload.h"
#include "runtime.h"
#include "talvort/talvort.h"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_afterPayload, g_afterStart;

long long Ns(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

// The library's own hooks, found through the dynamic linker: a direct
// reference from this executable would be to a copy the library never reads.
RuntimeStartHooks *LibraryStartHooks() {
    void *library = dlopen("libtalvort-test.so", RTLD_NOW | RTLD_NOLOAD);
    return static_cast<RuntimeStartHooks *>(library ? dlsym(library, "g_runtimeStartHooks")
                                                    : nullptr);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    if (strcmp(argv[1], "bridge") == 0) {
        RuntimeStartHooks *hooks = LibraryStartHooks();
        if (hooks == nullptr) return 3;
        hooks->afterPayload = [] { g_afterPayload = Clock::now(); };
        hooks->afterStart = [] { g_afterStart = Clock::now(); };
        SQLHENV env = nullptr;
        Clock::time_point begin = Clock::now();
        SQLRETURN rc = RT_SQLAllocEnv(argv[2], &env);
        Clock::time_point end = Clock::now();
        if (rc != 0) return 4;
        printf("%lld %lld %lld\n", Ns(begin, g_afterPayload), Ns(g_afterPayload, g_afterStart),
               Ns(g_afterStart, end));
        return 0;
    }
    if (strcmp(argv[1], "bare") == 0) {
        Clock::time_point begin = Clock::now();
        mono_config_parse(nullptr);
        if (!RegisterEmbeddedPayload()) return 4;
        Clock::time_point afterPayload = Clock::now();
        MonoDomain *domain = mono_jit_init_version("bare", "v4.0.30319");
        if (domain == nullptr) return 4;
        Clock::time_point afterStart = Clock::now();
        MonoAssembly *assembly = mono_assembly_open(argv[2], nullptr);
        MonoClass *core = assembly ? mono_class_from_name(mono_assembly_get_image(assembly),
                                                          "TalvoOdbcCore", "MorvexOdbcImp")
                                   : nullptr;
        if (core == nullptr) return 4;
        MonoObject *instance = mono_object_new(domain, core);
        mono_runtime_object_init(instance);
        Clock::time_point end = Clock::now();
        printf("%lld %lld %lld\n", Ns(begin, afterPayload), Ns(afterPayload, afterStart),
               Ns(afterStart, end));
        return 0;
    }
    return 2;
}
