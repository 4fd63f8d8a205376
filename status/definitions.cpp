#include "status/definitions.h"
