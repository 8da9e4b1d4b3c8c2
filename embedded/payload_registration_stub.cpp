// Placeholder until the embedded payload is built: registers nothing, so the
// runtime starts from the installed class libraries.
#include "../bridge/host/runtime.h"

bool RegisterEmbeddedPayload() { return true; }
