// The lexicon stands beside the engine: the check must refuse an include of either by the other.
#include "engine/shell/base/settings.h"
