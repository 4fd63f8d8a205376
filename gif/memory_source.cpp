#include "gif/memory_source.h"
