// A memory-layer file that includes its own folder, the base layer and the platform only.
#include "engine/base/failure.h"
#include "engine/memory/memprims.h"
#include "platform/files.h"
