// Registering the embedded payload with the runtime at its start: the
// library-mapping configuration, the compat library's absolute path for the
// runtime's native helpers, and the inflated assemblies, which are also served
// to the runtime under their paths in its own directory for class libraries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>

#include <zlib.h>

#include <mono/metadata/assembly.h>
#include <mono/metadata/image.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/mono-config.h>

#include "payload.h"

namespace {

// This library's own directory, symbolic links resolved, with its final '/';
// empty when the library's file cannot be resolved.
std::string LibraryDirectory() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&LibraryDirectory), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return {};
    std::string path = resolved;
    return path.substr(0, path.rfind('/') + 1);
}

// The library names under which the class libraries call the runtime's native
// helpers. The configuration sends them to the compat library by its bare file
// name, which the runtime would search for in several directories and, where
// that fails, as a libtool file "<name>.la" in the current directory; an
// absolute path, registered later and so taking precedence, skips the search.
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

// The registered records, null-terminated; set once, after the assemblies
// were registered, and never freed, like them.
const MonoBundledAssembly *const *g_servedImages = nullptr;

// The directory that the runtime itself gives the class libraries of runtime
// v4.0.30319: "mono/4.5" in its root directory, with a final '/'. This
// library's own directory when the root directory is not an absolute path.
// Never freed: the hook that reads it may run as long as the process, in the
// host's at-exit handlers too, which glibc's exit runs after it would have
// destroyed a static string.
const std::string &ServedDirectory() {
    static const std::string &directory = *new std::string([] {
        const char *root = mono_assembly_getrootdir();
        if (root == nullptr || root[0] != '/') return LibraryDirectory();
        return std::string(root) + "/mono/4.5/";
    }());
    return directory;
}

// The runtime opens a registered in-memory image under its bare file name, and
// treats "." as the image's directory: it reads "<name>.config" there as the
// assembly's own configuration, looks for its ahead-of-time code "<name>.so"
// there, and searches there first for a bare native library name of the
// assembly's P/Invokes. All of that is the host's current directory. The
// runtime asks this hook for an assembly before it looks at its registrations,
// so an embedded image opened here, under its path in the runtime's directory
// for the class libraries, makes every one of those lookups absolute; the
// image is the one in memory all the same. The core library is asked for as
// "mscorlib.dll", any other assembly by its name without the extension.
MonoAssembly *ServeEmbeddedImage(MonoAssemblyName *aname, char **, void *refOnly) {
    const char *name = mono_assembly_name_get_name(aname);
    const char *culture = mono_assembly_name_get_culture(aname);
    if (g_servedImages == nullptr || name == nullptr || (culture != nullptr && *culture != '\0')) {
        return nullptr;
    }
    const std::string fileName = std::string(name) + ".dll";
    const mono_bool refonly = refOnly != nullptr;
    for (const MonoBundledAssembly *const *record = g_servedImages; *record != nullptr; ++record) {
        const MonoBundledAssembly &served = **record;
        if (strcmp(served.name, name) != 0 && fileName != served.name) continue;
        const std::string path = ServedDirectory() + served.name;
        if (path[0] != '/') return nullptr;
        MonoImageOpenStatus status = MONO_IMAGE_OK;
        // Another thread may have opened the same path first: the runtime then
        // hands back the image and the assembly that it already has.
        // The inflated images are writable buffers; the record only holds
        // them as const.
        char *data = const_cast<char *>(reinterpret_cast<const char *>(served.data));
        MonoImage *image = mono_image_open_from_data_with_name(data, served.size, 0, &status,
                                                               refonly, path.c_str());
        if (image == nullptr) return nullptr;
        MonoAssembly *assembly =
            mono_assembly_load_from_full(image, path.c_str(), &status, refonly);
        // What the runtime does for an assembly that it opened itself: the
        // configuration file beside it and the system's per-assembly one.
        if (assembly != nullptr && !refonly) mono_config_for_assembly(image);
        return assembly;
    }
    return nullptr;
}

void ServeEmbeddedImages(const MonoBundledAssembly *const *bundled) {
    g_servedImages = bundled;
    mono_install_assembly_preload_hook(ServeEmbeddedImage, nullptr);
    mono_install_assembly_refonly_preload_hook(ServeEmbeddedImage, reinterpret_cast<void *>(1));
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
    std::string directory = LibraryDirectory();
    return directory.empty() ? directory : directory + TALVORT_COMPAT_FILE;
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
    ServeEmbeddedImages(bundled);
    return true;
}

bool RegisterEmbeddedPayload() {
    return RegisterEmbeddedPayload(kEmbeddedAssemblyTable, system_config);
}
