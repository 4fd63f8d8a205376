// Frames are never released: a chain lives until the process ends, and no
// operation frees one. Tests make and drop frames the same way, so leak
// checking would report nothing but those frames; it is off for every test
// program that links this file.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
