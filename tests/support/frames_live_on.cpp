// The one leak policy of the test programs. Frames are never released by
// design: a chain lives until the process ends, and a failed decode abandons
// the frames it made. Leak checking would report nothing but those frames,
// so it is off for every program that links this file: every test program
// that makes frames, and the preview tool. Tests that make many chains give
// them back with releaseChain (image/palette_image.h) only to keep their
// memory flat.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
