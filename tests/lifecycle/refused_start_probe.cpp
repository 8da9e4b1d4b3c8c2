// A start whose payload registration fails: the runtime must not be started
// (without its core library the start would end the process), and every
// later start is refused.
#include <cstdio>
#include <dlfcn.h>

#include "runtime.h"
#include "talvort/talvort.h"

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    // The library binds its own data symbols (-Bsymbolic): reach its hooks
    // through the loader, not through this program's copy of them.
    void *library = dlopen(TEST_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    auto *hooks =
        static_cast<RuntimeStartHooks *>(library ? dlsym(library, "g_runtimeStartHooks") : nullptr);
    if (hooks == nullptr) return 3;
    hooks->registerPayload = [] { return false; };
    const char *driver = argv[1];
    SQLHENV env = nullptr;
    printf("= alloc %d\n", RT_SQLAllocEnv(driver, &env));
    printf("= fetch %d\n", RT_SQLFetch(driver, reinterpret_cast<SQLHSTMT>(1)));
    printf("= free %d\n", RT_SQLFreeEnv(driver, env));
    printf("= alloc %d\n", RT_SQLAllocEnv(driver, &env));
    return 0;
}
