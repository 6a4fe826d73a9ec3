// A base-layer file that reaches up into main: the layer check must refuse it.
#include "engine/base/settings.h"
#include "engine/main/engine.h"
