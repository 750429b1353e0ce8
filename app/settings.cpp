#include "app/settings.h"
// Being written.
