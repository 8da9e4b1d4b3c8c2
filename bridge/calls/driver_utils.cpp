// The driver-side utility routines (driver_utils.h): a driver's path from the
// ODBC installer configuration, the library's own path, another library's
// runtime interface version, insertion into a fixed buffer.
//
// Threads: no state; each library is opened for the call and closed again.
#include "driver_utils.h"

#include <cstring>
#include <dlfcn.h>

#include "core_paths.h"

namespace {

// The installer libraries' SQLGetPrivateProfileString.
using GetPrivateProfileStringFn = int (*)(const char *section, const char *entry,
                                          const char *defaultValue, char *out, int outSize,
                                          const char *file);
using RuntimeVersionFn = int (*)();

}  // namespace

// Looks the function up by name on every call and keeps no pointer, since the library handle may
// be closed as soon as this returns.
int CallGetPrivateProfileString(void *library, const char *section, const char *key,
                                const char *defaultValue, char *out, int outSize,
                                const char *file) {
    if (library == nullptr) return 0;
    auto getString =
        reinterpret_cast<GetPrivateProfileStringFn>(dlsym(library, "SQLGetPrivateProfileString"));
    if (getString == nullptr) return 0;
    return getString(section, key, defaultValue, out, outSize, file);
}

// Either library may fail to open; its null handle makes CallGetPrivateProfileString give 0, so a
// missing iODBC falls through to unixODBC.
int GetDriverFromOdbcInst(const char *section, char *out, int outSize) {
    void *iodbc = dlopen(kOdbcInstallerLibraries.iodbc, RTLD_NOW | RTLD_LOCAL);
    void *unixodbc = dlopen(kOdbcInstallerLibraries.unixodbc, RTLD_NOW | RTLD_LOCAL);
    int result =
        CallGetPrivateProfileString(iodbc, section, "Driver", "", out, outSize, "ODBCINST.INI");
    if (result <= 0) {
        result = CallGetPrivateProfileString(unixodbc, section, "Driver", "", out, outSize,
                                             "ODBCINST.INI");
    }
    // Closed only after both answers are read, because the looked-up function lives in the
    // library's code and is only callable while it is open.
    if (iodbc != nullptr) dlclose(iodbc);
    if (unixodbc != nullptr) dlclose(unixodbc);
    return result;
}

int GetSelfPath(void * /*context*/, char *out, int outSize) {
    if (out == nullptr || outSize < 1) return 0;
    Dl_info info;
    // The address of this very function names the image that holds it; on failure out is left as
    // it was, and 0 is returned either way.
    if (dladdr(reinterpret_cast<void *>(&GetSelfPath), &info) != 0 && info.dli_fname != nullptr) {
        CopyBounded(out, outSize, info.dli_fname, outSize);
    }
    return 0;
}

int GetRuntimeVersionOf(const char *libraryPath) {
    if (libraryPath == nullptr) return -1;
    void *library = dlopen(libraryPath, kLookupOpenFlags);
    if (library == nullptr) return -1;
    int result = -1;
    auto version = reinterpret_cast<RuntimeVersionFn>(dlsym(library, "RT_Version"));
    // Without RT_Version the result stays -1; the library is closed on both paths.
    if (version != nullptr) result = version();
    dlclose(library);
    return result;
}

int InsertString(char *buffer, int size, int position, const char *text) {
    if (buffer == nullptr || text == nullptr || size <= 0 || position < 0 || position >= size) {
        return 0;
    }
    int n = static_cast<int>(strnlen(text, size));
    // The cap keeps room for the terminator: size 8, position 2, text "abcdef" gives n = 6, capped
    // to 5.
    if (n > size - position - 1) n = size - position - 1;
    // Runs from the end downwards, so each byte is read before the overlapping move overwrites it;
    // with the example above only buffer[7] = buffer[2] runs before the copy fills 2 to 6.
    for (int j = size - 1; j >= position + n; --j) buffer[j] = buffer[j - n];
    memcpy(buffer + position, text, n);
    buffer[size - 1] = '\0';
    return 0;
}
