#include "badge/response_cache.h"

#include <cstdlib>
#include <cstring>

#include "badge/decision.h"

namespace {

const size_t keptBlockStep = 8192;

// The template's entry: the one holding it, else an empty one (or the last,
// should every entry hold another template).
KeptResponse* entryFor(ResponseCache* cache, const char* resourceName) {
    KeptResponse* empty = nullptr;
    for (KeptResponse& kept : cache->kept) {
        if (kept.resourceName && std::strcmp(kept.resourceName, resourceName) == 0) return &kept;
        if (!kept.resourceName && !empty) empty = &kept;
    }
    return empty ? empty : &cache->kept[sizeof cache->kept / sizeof cache->kept[0] - 1];
}

int sameInputs(const KeptResponse& kept, const BadgeChoice& choice, const char* line) {
    return kept.resourceName && std::strcmp(kept.resourceName, choice.resourceName) == 0 &&
           kept.x == choice.x && std::strcmp(kept.statusLine, line) == 0;
}

// Keeps a copy of response in kept, drawn from choice and line; leaves kept
// empty when the line does not fit or storage runs out.
void keep(KeptResponse* kept, const BadgeChoice& choice, const char* line,
          const BadgeResponse& response) {
    kept->resourceName = nullptr;
    const size_t length = std::strlen(line);
    if (length >= sizeof kept->statusLine) return;
    if (kept->room < response.size) {
        // Whole steps of 8 KB: a badge (about 4 KB) fits in one, however
        // many bytes one second's rendering differs by from the next, so the
        // block is taken once and memory stays flat.
        const size_t room = (response.size / keptBlockStep + 1) * keptBlockStep;
        uint8_t* block = static_cast<uint8_t*>(std::malloc(room));
        if (!block) return;
        std::free(kept->bytes);
        kept->bytes = block;
        kept->room = room;
    }
    std::memcpy(kept->bytes, response.bytes, response.size);
    kept->size = response.size;
    std::memcpy(kept->statusLine, line, length + 1);
    kept->x = choice.x;
    kept->resourceName = choice.resourceName;
}

}  // namespace

ResponseCache* createResponseCache() {
    return static_cast<ResponseCache*>(std::calloc(1, sizeof(ResponseCache)));
}

void freeResponseCache(ResponseCache* cache) {
    if (!cache) return;
    for (KeptResponse& kept : cache->kept) std::free(kept.bytes);
    std::free(cache);
}

void answerBadge(ResponseCache* cache, const char* moduleName, BadgeResponse* response) {
    if (!cache) {
        renderBadge(moduleName, response);
        return;
    }
    BadgeDecision decision;
    decideBadge(&decision);
    const BadgeChoice& choice = decision.choice;
    const char* line = statusLine(decision);
    KeptResponse* kept = entryFor(cache, choice.resourceName);
    if (sameInputs(*kept, choice, line)) {
        *response = BadgeResponse{kept->bytes, kept->size, 1, nullptr};
        return;
    }
    drawBadge(moduleName, decision, response);
    // What is kept stays right for what it was drawn from: an answer that
    // is no whole badge (a decode that failed, storage that ran out) leaves
    // it as it was.
    if (!response->errorText && response->complete) keep(kept, choice, line, *response);
}
