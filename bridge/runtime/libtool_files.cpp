// No libtool file is read relative to the host's current directory.
//
// When the dynamic loader cannot find a native library that managed code
// imports, the runtime's last resort is a libtool file "<file name>.la" for
// each file name it tried, read with fopen as the name stands: for a bare
// name, relative to the host's current directory, where anyone who can write
// there could name a library for it to load. The runtime has no switch for
// this, and its fallback hooks run before it and cannot refuse it. So the
// library is linked with --wrap=fopen: every fopen of the runtime linked into
// it comes here first, and a relative ".la" name is refused as a file that
// does not exist. Absolute names (the runtime's own directories) go on.
#if defined(__linux__)
#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" FILE *__real_fopen(const char *path, const char *mode);

extern "C" FILE *__wrap_fopen(const char *path, const char *mode) {
    if (path != nullptr && path[0] != '/') {
        size_t length = strlen(path);
        if (length >= 3 && strcmp(path + length - 3, ".la") == 0) {
            errno = ENOENT;
            return nullptr;
        }
    }
    return __real_fopen(path, mode);
}
#endif
