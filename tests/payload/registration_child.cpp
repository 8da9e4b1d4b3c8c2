// Registers a table of embedded assemblies, as a case asks, then starts the
// runtime and reports where its core library and I18N.CJK came from: the
// file name that the runtime gives the image, and whether its bytes are those
// in memory or a mapping of the installed file. A registered assembly has its
// path in Mono's profile directory all the same.
//
//   registration_child builtin            the built-in table
//   registration_child corrupt <n>        record n's deflate data made invalid
//   registration_child size <n> <delta>   record n's inflated size off by delta
//   registration_child zlib               one record in zlib's format, not gzip
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/image.h>

#include "payload.h"

namespace {

std::vector<const EmbeddedAssembly *> BuiltinTable() {
    std::vector<const EmbeddedAssembly *> table;
    for (const EmbeddedAssembly *const *p = kEmbeddedAssemblyTable; *p; ++p) table.push_back(*p);
    return table;
}

// Record n (1-based) of the built-in table, replaced by a changed copy.
EmbeddedAssembly *Replace(std::vector<const EmbeddedAssembly *> &table, size_t n) {
    if (n < 1 || n > table.size()) {
        fprintf(stderr, "no record %zu\n", n);
        exit(2);
    }
    auto copy = new EmbeddedAssembly(*table[n - 1]);
    table[n - 1] = copy;
    return copy;
}

// "file" when the bytes at p are mapped from a file, else "memory".
const char *Origin(const void *p) {
    FILE *maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr) return "unknown";
    const char *origin = "memory";
    char line[4096];
    const auto address = reinterpret_cast<uintptr_t>(p);
    while (fgets(line, sizeof line, maps) != nullptr) {
        unsigned long low = 0, high = 0;
        char path[4096] = "";
        if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %4095s", &low, &high, path) >= 2 &&
            address >= low && address < high) {
            if (path[0] == '/') origin = "file";
            break;
        }
    }
    fclose(maps);
    return origin;
}

// The image's file name and where its bytes lie; its assembly name is read
// from its own string heap.
void Report(const char *label, MonoImage *image) {
    if (image == nullptr) {
        printf("%s=none\n", label);
        return;
    }
    printf("%s=%s from %s\n", label, mono_image_get_filename(image),
           Origin(mono_image_get_name(image)));
}

}  // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    std::vector<const EmbeddedAssembly *> table = BuiltinTable();
    if (mode == "corrupt" && argc == 3) {
        EmbeddedAssembly *record = Replace(table, strtoul(argv[2], nullptr, 10));
        auto data = new unsigned char[record->compressedSize];
        memcpy(data, record->data, record->compressedSize);
        // zlib's gzip header is 10 bytes; the first deflate block follows.
        // 0xff there asks for the reserved block type 3.
        data[10] = 0xff;
        record->data = data;
    } else if (mode == "size" && argc == 4) {
        EmbeddedAssembly *record = Replace(table, strtoul(argv[2], nullptr, 10));
        record->size += static_cast<uint32_t>(atoi(argv[3]));
    } else if (mode == "zlib") {
        static const char text[] = "an image in zlib's own format";
        static unsigned char packed[256];
        uLongf packedSize = sizeof packed;
        compress(packed, &packedSize, reinterpret_cast<const Bytef *>(text), sizeof text);
        EmbeddedAssembly *record = Replace(table, 1);
        *record = {"I18N.CJK.dll", packed, sizeof text, static_cast<int32_t>(packedSize)};
    } else if (mode != "builtin") {
        fprintf(stderr, "unknown case\n");
        return 2;
    }
    table.push_back(nullptr);

    bool registered = RegisterEmbeddedPayload(table.data(), system_config);
    printf("registered=%d\n", registered ? 1 : 0);

    if (mono_jit_init_version("registration", "v4.0.30319") == nullptr) {
        printf("start failed\n");
        return 0;
    }
    Report("corlib", mono_get_corlib());
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    MonoAssembly *cjk = mono_assembly_load_with_partial_name("I18N.CJK", &status);
    Report("I18N.CJK", cjk ? mono_assembly_get_image(cjk) : nullptr);
    return 0;
}
