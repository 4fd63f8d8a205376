#include "gif/lzw_decompressor.h"
