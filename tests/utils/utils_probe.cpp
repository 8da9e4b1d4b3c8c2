// Reads a section's "Driver" entry from the ODBC installer configuration in a
// process of its own (unixODBC keeps what it has read for the process):
//   utils_probe SECTION OUTSIZE
// prints "result <n>", "out <text>" and "still-loaded <0|1> <0|1>", the last
// telling whether each installer library stayed loaded after the call.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

#include "driver_utils.h"

namespace {

int Loaded(const char *name) {
    void *handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return 0;
    dlclose(handle);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    int outSize = atoi(argv[2]);
    std::string out(outSize + 1, '#');
    int result = GetDriverFromOdbcInst(argv[1], out.data(), outSize);
    printf("result %d\n", result);
    printf("out %s\n", out.c_str());
    printf("still-loaded %d %d\n", Loaded(kOdbcInstallerLibraries.iodbc),
           Loaded(kOdbcInstallerLibraries.unixodbc));
    return 0;
}
