#include "gif/lzw_compressor.h"
