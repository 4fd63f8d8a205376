// Frames are never released: a chain lives until the process ends, and the
// driver drops its pointer to the badge once it is written. Leak checking of
// this test program would report nothing but those frames, so it is off.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
