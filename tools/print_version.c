/* Loads the library and prints its runtime interface version. */
#include <dlfcn.h>
#include <stdio.h>

/* Takes the library path from the first argument or falls back to a default name, then looks up
   RT_Version and returns 1 if loading or lookup fails. */
int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "libtalvort.x64.6.so";
    /* RTLD_NOW binds every symbol at load time, so unresolved dependencies fail here instead of at
       the call. */
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    int (*version)(void) = (int (*)(void))dlsym(library, "RT_Version");
    if (!version) {
        fprintf(stderr, "%s has no RT_Version\n", path);
        return 1;
    }
    printf("%s: RT_Version() = %d\n", path, version());
    return 0;
}
