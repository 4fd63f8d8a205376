// The one leak policy of the test programs. Many tests keep the chains they
// make until the process ends. Leak checking would report nothing but those
// frames, so it is off for every program that links this file: every test
// program that makes frames, and the preview tool. The badge's driver (after
// each response), the reader (after a decode that failed) and tests that
// make many chains give chains back with releaseChain (image/palette_image.h)
// to keep their memory flat.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
