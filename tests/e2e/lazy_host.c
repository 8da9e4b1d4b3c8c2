/* A C host that loads its ODBC client module as plugin hosts do:
 *
 *   lazy_host MODULE CONNECT SQL...
 *
 * dlopens MODULE (lazy_client.c) with RTLD_LAZY | RTLD_LOCAL, runs its
 * lazy_client_run(CONNECT, SQL...), then prints what the process's global
 * symbol scope holds afterwards, one line per symbol:
 *   global <symbol> <file name of the library that defines it, or ->
 * and for each library that the run should have loaded:
 *   loaded <file name> <0|1>
 * The host links no ODBC library itself, so none of these symbols is global
 * unless something promoted a library into the global scope; a lazily bound
 * lookup searches that scope before the module's own dependencies.
 */
#define _GNU_SOURCE /* dladdr, dl_iterate_phdr */
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <string.h>

/* The driver library's and the library's own exports, those of the
 * libraries that the runtime opens for the core (Mono's native helpers
 * behind the compat library, the core's own SQLite) and the ODBC API that
 * both the driver manager and the driver library export. */
static const char *const kSymbols[] = {
    "SQLExecDirect",    "SQLGetDiagRec",      "GetCoreName",   "RT_Version",
    "RT_SQLExecDirect", "mono_thread_attach", "mono_jit_init", "SystemNative_GetTimestamp",
    "CreateZStream",    "sqlite3_libversion",
};

static const char *const kLibraries[] = {"libtalvort.x64.6.so", "libsqlite3.so.0"};

static const char *BaseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

static int FindLoaded(struct dl_phdr_info *info, size_t size, void *data) {
    (void)size;
    const char *name = *(const char **)data;
    if (info->dlpi_name != NULL && strcmp(BaseName(info->dlpi_name), name) == 0) {
        *(const char **)data = NULL;
        return 1;
    }
    return 0;
}

static int Loaded(const char *name) {
    const char *wanted = name;
    dl_iterate_phdr(FindLoaded, &wanted);
    return wanted == NULL;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s MODULE CONNECT SQL...\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    void *module = dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    typedef int (*RunFn)(const char *, int, char **);
    RunFn run = (RunFn)dlsym(module, "lazy_client_run");
    if (run == NULL) {
        fprintf(stderr, "dlsym: %s\n", dlerror());
        return 2;
    }
    int result = run(argv[2], argc - 3, argv + 3);
    for (size_t i = 0; i < sizeof kSymbols / sizeof kSymbols[0]; ++i) {
        void *address = dlsym(RTLD_DEFAULT, kSymbols[i]);
        Dl_info info;
        const char *where = "-";
        if (address != NULL) {
            where = dladdr(address, &info) != 0 && info.dli_fname != NULL ? BaseName(info.dli_fname)
                                                                          : "?";
        }
        printf("global %s %s\n", kSymbols[i], where);
    }
    for (size_t i = 0; i < sizeof kLibraries / sizeof kLibraries[0]; ++i) {
        printf("loaded %s %d\n", kLibraries[i], Loaded(kLibraries[i]));
    }
    return result;
}
