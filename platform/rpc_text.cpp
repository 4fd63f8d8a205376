/*
 * Widens byte text into a caller's buffer and joins binding parts into a malloc block handed to
 * the caller.
 */
#include "platform/rpc_text.h"

#include <cstdlib>
#include <string>

namespace {

std::u16string orEmpty(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

int latin1ToWide(const char* text, char16_t* out, int capacity) {
    if (!text || !out || capacity <= 0) return 0;
    for (int i = 0; i < capacity; i++) {
        // The unsigned cast makes byte 0xE9 U+00E9; a signed char would sign-extend to 0xFFE9.
        out[i] = static_cast<unsigned char>(text[i]);
        if (text[i] == '\0') return i + 1;
    }
    // No NUL came within capacity, so out is full but unterminated.
    return 0;
}

int composeStringBinding(const char16_t* protocolSequence, const char16_t* networkAddress,
                         const char16_t* endpoint, char16_t** stringBinding) {
    std::u16string text = orEmpty(protocolSequence) + u":" + orEmpty(networkAddress);
    std::u16string endpointText = orEmpty(endpoint);
    if (!endpointText.empty()) text += u"[" + endpointText + u"]";

    // One extra unit for the NUL.
    char16_t* copy = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    if (!copy) return 0;
    text.copy(copy, text.size());
    copy[text.size()] = u'\0';
    *stringBinding = copy;
    return 1;
}
