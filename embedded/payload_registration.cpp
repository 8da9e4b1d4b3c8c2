// Registering the embedded payload with the runtime at its start: the
// library-mapping configuration, the compat library's absolute path for the
// runtime's native helpers, and the inflated assemblies.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>

#include <zlib.h>

#include <mono/metadata/assembly.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/mono-config.h>

#include "payload.h"

namespace {

// The library names under which the class libraries call the runtime's native
// helpers. The configuration sends them to the compat library by its bare file
// name, which the runtime would first look for in the current directory; an
// absolute path, registered later and so taking precedence, skips that search.
constexpr const char *kCompatLibraryNames[] = {
    "MonoPosixHelper",
    "System.Native",
    "System.Net.Security.Native",
    "System.Security.Cryptography.Native.Apple",
};

void MapCompatLibrary() {
    std::string path = CompatLibraryPath();
    if (path.empty()) return;
    for (const char *name : kCompatLibraryNames) {
        mono_dllmap_insert(nullptr, name, nullptr, path.c_str(), nullptr);
    }
}

// Inflates one gzip image into out (size bytes; null when it could not be
// allocated). 0 success, 1 initialisation failed, 2 inflate failed (zlib's
// code is printed first), 3 inflateEnd failed, 4 the inflated length differs.
int Inflate(const unsigned char *image, int32_t compressedSize, unsigned char *out, uint32_t size) {
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    stream.next_in = const_cast<Bytef *>(image);
    stream.avail_in = static_cast<uInt>(compressedSize);
    // Window bits 31: gzip header and trailer required.
    if (inflateInit2_(&stream, 31, ZLIB_VERSION, static_cast<int>(sizeof stream)) != Z_OK) return 1;
    // An image longer than its record goes on into a scratch buffer, so that
    // its true length is known and the buffer's contents stay as inflated.
    unsigned char overflow[4096];
    for (;;) {
        if (stream.total_out < size) {
            stream.next_out = out == nullptr ? nullptr : out + stream.total_out;
            stream.avail_out = static_cast<uInt>(size - stream.total_out);
        } else {
            stream.next_out = overflow;
            stream.avail_out = sizeof overflow;
        }
        int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) break;
        if (result != Z_OK) {
            printf("%d\n", result);
            fflush(stdout);
            inflateEnd(&stream);
            return 2;
        }
    }
    if (inflateEnd(&stream) != Z_OK) return 3;
    if (stream.total_out != size) return 4;
    return 0;
}

}  // namespace

std::string CompatLibraryPath() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&MapCompatLibrary), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return {};
    std::string path = resolved;
    return path.substr(0, path.rfind('/') + 1) + TALVORT_COMPAT_FILE;
}

bool RegisterEmbeddedPayload(const EmbeddedAssembly *const *table, const char *config) {
    mono_config_parse_memory(config);
    MapCompatLibrary();

    size_t count = 0;
    while (table[count] != nullptr) ++count;
    auto bundled = static_cast<const MonoBundledAssembly **>(
        malloc(sizeof(MonoBundledAssembly *) * (count + 1)));
    if (bundled == nullptr) {
        fprintf(stderr, "mkbundle: out of memory");
        return false;
    }

    // The array, the records and the images belong to the runtime from here
    // on; after a failure they stay allocated, as nothing was registered.
    for (size_t i = 0; i < count; ++i) {
        const EmbeddedAssembly &record = *table[i];
        auto image = static_cast<unsigned char *>(malloc(record.size));
        int code = Inflate(record.data, record.compressedSize, image, record.size);
        if (code != 0) {
            fprintf(stderr, "mkbundle: Error %d decompressing data for %s\n", code, record.name);
            return false;
        }
        auto entry = static_cast<MonoBundledAssembly *>(malloc(sizeof(MonoBundledAssembly)));
        if (entry == nullptr) {
            fprintf(stderr, "mkbundle: out of memory");
            return false;
        }
        const MonoBundledAssembly value = {record.name, image, record.size};
        memcpy(static_cast<void *>(entry), &value, sizeof value);
        bundled[i] = entry;
    }
    bundled[count] = nullptr;
    mono_register_bundled_assemblies(bundled);
    return true;
}

bool RegisterEmbeddedPayload() { return RegisterEmbeddedPayload(kEmbeddedAssemblyTable, system_config); }
