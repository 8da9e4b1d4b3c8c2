// The embedded payload: the assemblies that the runtime needs besides its
// native code, gzip-compressed, and the library-mapping configuration.
#pragma once

#include <cstdint>
#include <string>

// One assembly of the embedded assembly table.
struct EmbeddedAssembly {
    const char *name;           // file name, by which the runtime finds it
    const unsigned char *data;  // gzip image, a single member
    uint32_t size;              // length of the inflated assembly
    int32_t compressedSize;     // length of the gzip image
};

// The built-in table, null-terminated, in the byte order of the names.
extern const EmbeddedAssembly *const kEmbeddedAssemblyTable[];

extern "C" {
// The platform's library-mapping configuration, NUL-terminated.
extern const char system_config[];
}

// Registers the configuration text, maps the names of the runtime's native
// helpers to the compat library beside this library, then inflates every
// record of the null-terminated table and registers them all with the runtime.
// The registered assemblies are also handed to the runtime, whenever it asks
// for one by name, under their paths in the runtime's own directory for class
// libraries, so that nothing that belongs to them is looked for in the current
// directory. On any failure no assembly is registered; the configuration
// stays. True when the assemblies were registered.
bool RegisterEmbeddedPayload(const EmbeddedAssembly *const *table, const char *config);

// The same on the built-in table and system_config: what the runtime's start
// registers, and what a start hook that stands in for the registration may
// still call.
bool RegisterEmbeddedPayload();

// The absolute path of the compat library beside this library, or empty when
// this library's own file cannot be resolved.
std::string CompatLibraryPath();
