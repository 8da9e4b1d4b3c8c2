// The embedded assembly table: one record per gzip image that the build
// carries as exported data (payload_data.S), with the sizes it measured.
#include "payload.h"

extern "C" {
#define TALVORT_ASSEMBLY(file, symbol, inflated, compressed) extern const unsigned char symbol[];
#include "payload_table.inc"
#undef TALVORT_ASSEMBLY
}

namespace {
#define TALVORT_ASSEMBLY(file, symbol, inflated, compressed) \
    const EmbeddedAssembly record_##symbol = {file, symbol, inflated, compressed};
#include "payload_table.inc"
#undef TALVORT_ASSEMBLY
}  // namespace

const EmbeddedAssembly *const kEmbeddedAssemblyTable[] = {
#define TALVORT_ASSEMBLY(file, symbol, inflated, compressed) &record_##symbol,
#include "payload_table.inc"
#undef TALVORT_ASSEMBLY
    nullptr,
};
