// The FastCGI mode's stop request, for the scanner call: a call waiting on a
// hung service when IIS asks the process to stop is given up at once, so
// that the answer under way goes out and the process exits well before IIS
// kills it.
#pragma once

#include <windows.h>

// A manual-reset event, set once the web server asked the process to stop;
// none (nullptr) outside the FastCGI mode or when IIS gave no stop event.
HANDLE fastcgiStopNoted();
