// A part of the manager may include the parts below it.
#include "manager/core/app.h"
#include "manager/text/charset.h"
