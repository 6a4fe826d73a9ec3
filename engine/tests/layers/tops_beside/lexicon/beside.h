// The lexicon stands beside the engine: the check must refuse an include of either by the other.
#include "engine/base/settings.h"
