// A host as a driver manager is one: it loads a driver library RTLD_LOCAL, so
// that neither the driver nor our library is in the global scope, and calls
// the library's entry points through the driver's handle.
//
//   payload_host run <driver library> <data file>
//       RT_SQLAllocEnv (which starts the runtime), then RT_SQLFetch with a
//       buffer for a statement handle: the data file's path in, the core's
//       report out. Prints the results and the start's duration, then
//       "global=" and those of the library's, the compat library's and Mono's
//       helpers' symbols that the process's global scope holds ("none").
//   payload_host compat <library> <compat library>
//       Loads the library RTLD_LOCAL, then the compat library RTLD_NOW: every
//       reference of Mono's helpers has to bind.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "talvort/talvort.h"

namespace {

void *Open(const char *path, int flags) {
    void *handle = dlopen(path, flags);
    if (handle == nullptr) printf("dlopen failed: %s\n", dlerror());
    return handle;
}

int Run(const char *driverPath, const char *dataFile) {
    void *driver = Open(driverPath, RTLD_NOW | RTLD_LOCAL);
    if (driver == nullptr) return 1;
    auto allocEnv = reinterpret_cast<decltype(&RT_SQLAllocEnv)>(dlsym(driver, "RT_SQLAllocEnv"));
    auto fetch = reinterpret_cast<decltype(&RT_SQLFetch)>(dlsym(driver, "RT_SQLFetch"));
    if (allocEnv == nullptr || fetch == nullptr) {
        printf("entry points not found\n");
        return 1;
    }

    SQLHENV env = nullptr;
    auto begin = std::chrono::steady_clock::now();
    SQLRETURN allocated = allocEnv(driverPath, &env);
    auto end = std::chrono::steady_clock::now();
    printf("alloc=%d\nenv=%p\n", allocated, env);
    printf("start_ms=%.1f\n", std::chrono::duration<double, std::milli>(end - begin).count());

    static char statement[4096];
    snprintf(statement, sizeof statement, "%s", dataFile);
    SQLRETURN fetched = fetch(driverPath, reinterpret_cast<SQLHSTMT>(statement));
    printf("fetch=%d\n%s\n", fetched, statement);
    // The core's calls loaded the compat library and the helpers behind it;
    // none of them, nor the library, may have joined the global scope.
    std::string global;
    for (const char *name :
         {"RT_Version", "mono_thread_attach", "SystemNative_GetTimestamp", "CreateZStream"}) {
        if (dlsym(RTLD_DEFAULT, name) != nullptr)
            global += (global.empty() ? "" : ",") + std::string(name);
    }
    printf("global=%s\n", global.empty() ? "none" : global.c_str());
    return 0;
}

int Compat(const char *library, const char *compat) {
    if (Open(library, RTLD_NOW | RTLD_LOCAL) == nullptr) return 1;
    void *handle = Open(compat, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return 1;
    // The helpers' functions are found through the compat library.
    for (const char *name : {"SystemNative_GetAbsoluteTime", "CreateZStream"}) {
        printf("%s=%s\n", name, dlsym(handle, name) != nullptr ? "found" : "missing");
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "run") == 0) return Run(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "compat") == 0) return Compat(argv[2], argv[3]);
    fprintf(stderr, "usage: payload_host run <driver> <data file> | compat <library> <compat>\n");
    return 2;
}
