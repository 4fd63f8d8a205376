// The one leak policy of the test programs. A failed decode abandons the
// frames it made, by design, and many tests keep the chains they made until
// the process ends. Leak checking would report nothing but those frames, so
// it is off for every program that links this file: every test program that
// makes frames, and the preview tool. The badge's driver, and tests that
// make many chains, give chains back with releaseChain
// (image/palette_image.h) to keep their memory flat.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
