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

// A block of at least size bytes, held once; none when storage runs out.
// Whole steps of 8 KB: a badge (about 4 KB) fits in one, however many bytes
// one second's rendering differs by from the next, so a block is taken once
// and memory stays flat.
SharedResponse* newBlock(size_t size) {
    const size_t room = (size / keptBlockStep + 1) * keptBlockStep;
    void* memory = std::malloc(sizeof(SharedResponse) + room);
    if (!memory) return nullptr;
    SharedResponse* block = static_cast<SharedResponse*>(memory);
    *block = SharedResponse{1, 0, room, reinterpret_cast<uint8_t*>(block + 1)};
    return block;
}

// Keeps a copy of response in kept, drawn from choice and line; leaves kept
// empty when the line does not fit or storage runs out. A block that
// queued answers still hold is left to them, and a new one taken.
void keep(KeptResponse* kept, const BadgeChoice& choice, const char* line,
          const BadgeResponse& response) {
    kept->resourceName = nullptr;
    const size_t length = std::strlen(line);
    if (length >= sizeof kept->statusLine) return;
    SharedResponse* block = kept->block;
    if (!block || block->references > 1 || block->room < response.size) {
        SharedResponse* fresh = newBlock(response.size);
        if (!fresh) return;
        releaseResponse(block);
        kept->block = block = fresh;
    }
    std::memcpy(block->bytes, response.bytes, response.size);
    block->size = response.size;
    std::memcpy(kept->statusLine, line, length + 1);
    kept->x = choice.x;
    kept->resourceName = choice.resourceName;
}

}  // namespace

SharedResponse* holdResponse(SharedResponse* shared) {
    if (shared) shared->references++;
    return shared;
}

void releaseResponse(SharedResponse* shared) {
    if (shared && --shared->references == 0) std::free(shared);
}

ResponseCache* createResponseCache() {
    return static_cast<ResponseCache*>(std::calloc(1, sizeof(ResponseCache)));
}

void freeResponseCache(ResponseCache* cache) {
    if (!cache) return;
    for (KeptResponse& kept : cache->kept) releaseResponse(kept.block);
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
        *response = BadgeResponse{kept->block->bytes, kept->block->size, 1, nullptr};
        return;
    }
    drawBadge(moduleName, decision, response);
    // What is kept stays right for what it was drawn from: an answer that
    // is no whole badge (a decode that failed, storage that ran out) leaves
    // it as it was.
    if (!response->errorText && response->complete) {
        keep(kept, choice, line, *response);
        // Answered from the kept copy, so that a connection still sending
        // it shares the block rather than copying the bytes again.
        if (kept->resourceName) response->bytes = kept->block->bytes;
    }
}

SharedResponse* shareResponse(ResponseCache* cache, const BadgeResponse& response,
                              const uint8_t** bytes) {
    for (int i = 0; cache && i < static_cast<int>(sizeof cache->kept / sizeof cache->kept[0]); i++) {
        SharedResponse* block = cache->kept[i].resourceName ? cache->kept[i].block : nullptr;
        if (block && response.bytes == block->bytes && response.size == block->size) {
            *bytes = response.bytes;
            return holdResponse(block);
        }
    }
    SharedResponse* copy = newBlock(response.size);
    if (!copy) return nullptr;
    if (response.size > 0) std::memcpy(copy->bytes, response.bytes, response.size);
    copy->size = response.size;
    *bytes = copy->bytes;
    return copy;
}
