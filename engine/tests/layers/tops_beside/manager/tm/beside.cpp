// Translation memory and dictionary maintenance stand beside each other.
#include "manager/dm/dmu_api.h"
