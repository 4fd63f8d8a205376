// Text handling of the local RPC seam that does not need the RPC runtime:
// shared by the POSIX stand-in and the test fake, so both compose string
// bindings and convert ANSI text the same way.
#pragma once

// Copies NUL-terminated text into out as wide characters, each byte taken
// as the Latin-1 code point of its value. Returns the characters written,
// NUL included, or 0 when the text does not fit capacity.
int latin1ToWide(const char* text, char16_t* out, int capacity);

// "protseq:address[endpoint]" (no brackets for an empty endpoint) in storage
// from malloc, released with free. A missing part counts as empty. Returns 1,
// or 0 when storage runs out.
int composeStringBinding(const char16_t* protocolSequence, const char16_t* networkAddress,
                         const char16_t* endpoint, char16_t** stringBinding);
