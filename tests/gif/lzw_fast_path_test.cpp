// lzwNextBytes, the decompressor's fast path that decodeImage uses for code
// sizes up to 8, against lzwNext, its plain twin: in requests of random
// sizes, over valid, mutated and truncated image data, the data of images
// whose codes grow to 12 bits included, the values, the source's position
// after every request, the end results and the entries in use agree. Both
// against the plain reference coder (gif/lzw_reference.h): they give back
// what its encoder wrote, as its decoder reads it.
#include <gtest/gtest.h>

#include <random>

#include "gif/gif_format.h"
#include "gif/lzw_reference.h"
#include "templates/embedded_templates.h"
#include "tests/support/gif_bytes.h"
#include "tests/support/lzw_twins.h"

namespace {

// Request sizes: single values, a few, rows' worth, and more than a table
// holds, in a random order.
std::vector<int> randomSizes(std::mt19937& random) {
    std::vector<int> sizes;
    for (int i = 0; i < 16; i++) {
        switch (random() % 4) {
            case 0: sizes.push_back(1); break;
            case 1: sizes.push_back(1 + static_cast<int>(random() % 7)); break;
            case 2: sizes.push_back(8 + static_cast<int>(random() % 500)); break;
            default: sizes.push_back(1 + static_cast<int>(random() % 9000)); break;
        }
    }
    return sizes;
}

// Values that make long strings, short ones, or none.
std::vector<int> randomValues(std::mt19937& random, size_t count, int minCodeSize) {
    const int limit = 1 << minCodeSize;
    std::vector<int> values(count);
    const int style = static_cast<int>(random() % 3);
    int run = 0;
    for (int& v : values) {
        if (style == 0) {
            v = static_cast<int>(random() % static_cast<unsigned>(limit));
        } else {
            if (random() % (style == 1 ? 5 : 40) == 0) run = static_cast<int>(random() % static_cast<unsigned>(limit));
            v = run;
        }
    }
    return values;
}

void expectTwinsAgree(const Bytes& data, int minCodeSize, std::mt19937& random, const std::string& what) {
    SCOPED_TRACE(what);
    MemorySource source = sourceOver(data);
    for (int round = 0; round < 3; round++) {
        std::string difference = lzw_twins::compare(source, minCodeSize, randomSizes(random), 1u << 20);
        ASSERT_EQ(difference, "") << "code size " << minCodeSize << ", round " << round;
    }
}

// The values of a run's requests, one after another, and its end result.
std::vector<int> valuesOf(const std::vector<lzw_twins::Request>& requests, int* end) {
    std::vector<int> values;
    for (const lzw_twins::Request& request : requests) values.insert(values.end(), request.values.begin(), request.values.end());
    *end = requests.empty() ? 0 : requests.back().end;
    return values;
}

}  // namespace

TEST(LzwDecoders, GiveBackWhatTheReferenceEncoderWroteAsTheReferenceDecoderReadsIt) {
    // Code sizes 2 to 8; one value, a few rows' worth, and enough noise to
    // fill and restart the table; sub-blocks of 254 bytes.
    std::mt19937 random(303);
    for (int minCodeSize = 2; minCodeSize <= 8; minCodeSize++) {
        for (size_t count : {size_t{1}, size_t{3000}, size_t{60000}}) {
            SCOPED_TRACE(testing::Message() << "code size " << minCodeSize << ", " << count << " values");
            const std::vector<int> values = randomValues(random, count, minCodeSize);
            Bytes data = lzwReferenceEncode(values, minCodeSize);
            const LzwReferenceDecoded reference = lzwReferenceDecode(data, minCodeSize);
            EXPECT_TRUE(reference.valid);
            EXPECT_TRUE(reference.sawEnd);
            ASSERT_EQ(reference.pixels, values);
            data.push_back(gifBlockTerminator);
            data.push_back(gifTrailer);
            const MemorySource source = sourceOver(data);
            int end = 0;
            EXPECT_EQ(valuesOf(lzw_twins::plainRun(source, minCodeSize, {1}, count + 1), &end), values);
            EXPECT_EQ(end, lzwEnded);
            uint8_t seen[256] = {};
            EXPECT_EQ(valuesOf(lzw_twins::fastRun(source, minCodeSize, randomSizes(random), count + 1, seen), &end),
                      values);
            EXPECT_EQ(end, lzwEnded);
        }
    }
}

TEST(LzwNextBytes, AgreesWithLzwNextOnValidData) {
    std::mt19937 random(101);
    for (int minCodeSize = 1; minCodeSize <= 8; minCodeSize++) {
        for (size_t blockSize : {size_t{1}, size_t{3}, size_t{gifSubBlockCapacity}}) {
            std::vector<int> values = randomValues(random, 1 + random() % 20000, minCodeSize);
            Bytes data = subBlocks(lzwEncode(values, minCodeSize), blockSize);
            data.push_back(gifTrailer);
            expectTwinsAgree(data, minCodeSize, random, "blocks of " + std::to_string(blockSize));
        }
    }
}

TEST(LzwNextBytes, AgreesWithLzwNextOnCodesThatGrowToTwelveBits) {
    // Enough noise to fill the table: restarted when full, or kept full
    // with 12-bit codes to the end.
    std::mt19937 random(202);
    for (int minCodeSize : {2, 5, 8}) {
        for (bool clearWhenFull : {true, false}) {
            std::vector<int> values(60000);
            for (int& v : values) v = static_cast<int>(random() % (1u << minCodeSize));
            Bytes data = subBlocks(lzwEncode(values, minCodeSize, clearWhenFull));
            expectTwinsAgree(data, minCodeSize, random, clearWhenFull ? "restarted" : "kept full");
        }
    }
}

TEST(LzwNextBytes, AgreesWithLzwNextOnMutatedData) {
    // Flipped bits make codes above the entry being defined, chains that
    // loop, early end codes and clear codes anywhere. Code size 0 is among
    // them: its codes grow from 1 bit, one bit per entry at first.
    std::mt19937 random(303);
    for (int round = 0; round < 300; round++) {
        const int minCodeSize = static_cast<int>(random() % 9);
        std::vector<int> values = randomValues(random, 1 + random() % 6000, minCodeSize);
        Bytes codes = lzwEncode(values, minCodeSize, random() % 2 == 0);
        const int flips = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < flips; i++) codes[random() % codes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
        Bytes data = subBlocks(codes, 1 + random() % gifSubBlockCapacity);
        expectTwinsAgree(data, minCodeSize, random, "round " + std::to_string(round));
    }
}

TEST(LzwNextBytes, AgreesWithLzwNextOnTruncatedData) {
    // Cut anywhere: inside a sub-block, at a length byte, before the
    // terminator; and data without an end code, as in the templates.
    std::mt19937 random(404);
    for (int round = 0; round < 200; round++) {
        const int minCodeSize = 1 + static_cast<int>(random() % 8);
        std::vector<int> values = randomValues(random, 1 + random() % 8000, minCodeSize);
        Bytes codes = lzwEncode(values, minCodeSize);
        if (round % 2) codes.resize(codes.size() - 2);  // no end code
        Bytes data = subBlocks(codes, 1 + random() % gifSubBlockCapacity);
        data.resize(1 + random() % data.size());
        expectTwinsAgree(data, minCodeSize, random, "round " + std::to_string(round));
    }
}

TEST(LzwNextBytes, AgreesWithLzwNextOnEveryTemplateImage) {
    std::mt19937 random(505);
    for (int t = 0; t < embeddedTemplateCount; t++) {
        const uint8_t* data = embeddedTemplates[t].data;
        const Bytes bytes(data, data + embeddedTemplates[t].size);
        const std::vector<ImageData> images = imageDataOf(bytes);
        ASSERT_EQ(images.size(), 17u);
        for (const ImageData& image : images) {
            Bytes from(bytes.begin() + static_cast<ptrdiff_t>(image.offset), bytes.end());
            expectTwinsAgree(from, image.minCodeSize, random,
                             std::string(embeddedTemplates[t].fileName) + " at " + std::to_string(image.offset));
        }
    }
}
