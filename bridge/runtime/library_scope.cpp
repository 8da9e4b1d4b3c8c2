// Nothing that the runtime opens joins the host's global symbol scope.
//
// The runtime opens every native library that managed code calls (a core's
// own P/Invoke targets, and the compat library behind the class libraries'
// System.Native and MonoPosixHelper) through mono_dl_open, which turns every
// open without MONO_DL_LOCAL into RTLD_GLOBAL; its P/Invoke and library-map
// paths never pass MONO_DL_LOCAL. On ELF, RTLD_GLOBAL puts the library and
// all its dependencies into the process's global scope for good, and a host
// module that binds lazily looks there first for every symbol it has not
// bound yet. The compat library depends on this library, so our exports (the
// runtime's embedding interface) would become the host's, and so would a
// core's SQLite or any other library it imports. The runtime has no switch
// for it, and its fallback hooks run only after an open failed. So the
// library is linked with --wrap=dlopen: every dlopen of the runtime linked
// into it, and of the library's own code, comes here and loses RTLD_GLOBAL.
// The handle serves dlsym just the same, and each library still binds its own
// references through its own dependencies (the helpers' mono_* symbols through
// the compat library's dependency on this library). A library that the host
// itself made global stays so.
#if defined(__linux__)
#include <dlfcn.h>

extern "C" void *__real_dlopen(const char *file, int mode);

extern "C" void *__wrap_dlopen(const char *file, int mode) {
    return __real_dlopen(file, mode & ~RTLD_GLOBAL);
}
#endif
