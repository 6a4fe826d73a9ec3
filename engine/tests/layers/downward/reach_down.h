// A memory-layer file that includes its own folder, the base layer and the platform only.
#include "engine/shell/base/failure.h"
#include "engine/shell/memory/memprims.h"
#include "platform/files.h"
