/*
 * Exercises loadTemplate on the fake platform, from the program's name through module and resource
 * lookup to the decoded chain of frames. The fake is global state holding both the switches a test
 * sets and the record of what the loader asked, so a test resets it first, then sets its switches,
 * calls the loader and reads back result and record. Failures are staged by hiding modules or
 * resources or by replacing a resource's bytes. The last test runs the loader with and without a
 * trace on identically prepared hosts and compares the two.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "badge/template_loader.h"
#include "tests/support/badge_fixture.h"
#include "gif/loop_count.h"

namespace {

// The size of an embedded template, as the build carries it.
size_t embeddedTemplateSize(const char* resourceName) {
    for (int i = 0; i < embeddedTemplateCount; i++) {
        if (std::strcmp(embeddedTemplates[i].resourceName, resourceName) == 0) {
            return embeddedTemplates[i].size;
        }
    }
    // A name missing from the table gives 0 instead of failing here.
    return 0;
}

TEST(LoadTemplate, SlashesBecomeBackslashesInPlace) {
    struct Case { const char* name; const char* lookedUp; } cases[] = {
        {"/srv/www/cgi-bin/badge", "\\srv\\www\\cgi-bin\\badge"},
        {"C:\\www\\badge.exe", "C:\\www\\badge.exe"},
        {"badge", "badge"},
    };
    for (auto c : cases) {
        resetFakePlatform();
        // The loader rewrites the caller's buffer, so it needs a writable copy and not the literal
        // itself.
        std::string name = c.name;
        ASSERT_NE(loadTemplate(name.data(), "#103"), nullptr) << c.name;
        EXPECT_EQ(name, c.lookedUp);
        // The lookup received the name with its slashes already turned, so the rewriting has to
        // come before it.
        EXPECT_EQ(fakePlatform.lastModuleName, c.lookedUp);
    }
}

TEST(LoadTemplate, NoneForUnknownResource) {
    resetFakePlatform();
    char name[] = "badge";
    EXPECT_EQ(loadTemplate(name, "#104"), nullptr);
    // The number sign matters: Windows reads "#102" as the integer identifier 102, but "102" as a
    // name spelled with those digits.
    EXPECT_EQ(loadTemplate(name, "102"), nullptr);
}

// A name the loader does not know (no extension, empty, another program's)
// still finds the templates: they are in the running program itself.
TEST(LoadTemplate, UnknownModuleNameFallsBackToTheRunningProgram) {
    for (const char* given : {"badge", "", "C:/www/cgi-bin/nothing.exe"}) {
        resetFakePlatform();
        fakePlatform.moduleMissing = true;
        std::string name = given;
        EXPECT_NE(loadTemplate(name.data(), "#102"), nullptr) << given;
        // Built after the call, so name already has its backslashes: the third case expects
        // "C:\www\cgi-bin\nothing.exe" first and the program's own module second.
        std::vector<std::string> asked = {name, "(own)"};
        EXPECT_EQ(fakePlatform.modulesAsked, asked) << given;
    }
}

TEST(LoadTemplate, KnownModuleNameIsUsedAlone) {
    resetFakePlatform();
    char name[] = "badge.exe";
    EXPECT_NE(loadTemplate(name, "#103"), nullptr);
    // Comparing the whole list also shows that no "(own)" lookup followed the successful one.
    EXPECT_EQ(fakePlatform.modulesAsked, std::vector<std::string>{"badge.exe"});
}

TEST(LoadTemplate, NoneWhenNoModuleAtAllIsFound) {
    resetFakePlatform();
    fakePlatform.moduleMissing = true;
    fakePlatform.ownModuleMissing = true;
    char name[] = "badge";
    EXPECT_EQ(loadTemplate(name, "#102"), nullptr);
    // Without a module the loader must give up before it loads a resource.
    EXPECT_EQ(fakePlatform.resourcesLoaded, 0);
}

TEST(LoadTemplate, ReleasesTheResourceAfterDecoding) {
    resetFakePlatform();
    char name[] = "badge";
    ASSERT_NE(loadTemplate(name, "#102"), nullptr);
    fakePlatform.replacedResource = "#103";
    // Three bytes are too few for a GIF header, so this load fails in the decoder, after the
    // resource was loaded.
    fakePlatform.replacementBytes = {'G', 'I', 'F'};
    EXPECT_EQ(loadTemplate(name, "#103"), nullptr);
    fakePlatform.replacementBytes.clear();  // a size of 0 fails at the first read
    EXPECT_EQ(loadTemplate(name, "#103"), nullptr);
    // One success and two failed decodes make three loads; three frees show that the failing paths
    // release the resource as well.
    EXPECT_EQ(fakePlatform.resourcesLoaded, 3);
    EXPECT_EQ(fakePlatform.resourcesFreed, 3);
}

TEST(LoadTemplate, BothTemplatesDecodeToTheBadgeAnimation) {
    for (const char* resource : {"#102", "#103"}) {
        resetFakePlatform();
        // loopCount is a global that decoding sets. Cleared here, it cannot pass the check below
        // with the value left by the previous template.
        loopCount = 0;
        char name[] = "badge";
        PaletteImage* base = loadTemplate(name, resource);
        ASSERT_NE(base, nullptr) << resource;
        EXPECT_EQ(loopCount, 29285);
        EXPECT_EQ(base->width, 111);
        EXPECT_EQ(base->height, 58);
        EXPECT_EQ(base->left, 0);
        EXPECT_EQ(base->top, 0);
        EXPECT_EQ(base->colorCount, 256);
        EXPECT_EQ(base->delay, 250);
        // Black must be found at index 0 of the palette.
        EXPECT_EQ(nearestColor(base, 0, 0, 0), 0);
        int frames = 0;
        // The count includes base itself, so 17 is the length of the whole chain.
        for (PaletteImage* f = base; f; f = f->next, frames++) {
            EXPECT_EQ(f->transparent, -1);
            EXPECT_EQ(f->interlace, 0);
        }
        EXPECT_EQ(frames, 17);
    }
}

// Given a trace, the loader records how far it got, and finds, frees and
// decodes exactly as it does without one.
TEST(LoadTemplate, TraceRecordsEachStepAndChangesNoResult) {
    const uint32_t size102 = static_cast<uint32_t>(embeddedTemplateSize("#102"));
    void* const program = &fakePlatform;  // the fake's one module, named or own
    const struct {
        const char* name;
        bool moduleMissing, ownModuleMissing;
        const char* hidden;
        // A flag of its own, because an empty replacement is a case too: "empty" swaps in zero
        // bytes, while the first four cases leave the resource alone.
        bool replaced;
        std::vector<uint8_t> replacement;
        // The values run by name, own module, found, loaded, size, locked, decoded, module. "not a
        // GIF" has 1, 0, 1, 1, 3, 1, 0: it gets as far as locking three bytes and fails only at
        // decoding.
        TemplateTrace expected;
    } cases[] = {
        {"found by name", false, false, "", false, {}, {1, 0, 1, 1, size102, 1, 1, program}},
        {"own module", true, false, "", false, {}, {0, 1, 1, 1, size102, 1, 1, program}},
        {"no module at all", true, true, "", false, {}, {0, 0, 0, 0, 0, 0, 0, nullptr}},
        {"no such resource", false, false, "#102", false, {}, {1, 0, 0, 0, 0, 0, 0, program}},
        {"not a GIF", false, false, "", true, {'G', 'I', 'F'}, {1, 0, 1, 1, 3, 1, 0, program}},
        {"empty", false, false, "", true, {}, {1, 0, 1, 1, 0, 1, 0, program}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Run before both loads, so that each starts from the same switches and from empty
        // counters; otherwise the second record would hold the first run's lookups too.
        auto setUpHost = [&c] {
            resetFakePlatform();
            fakePlatform.moduleMissing = c.moduleMissing;
            fakePlatform.ownModuleMissing = c.ownModuleMissing;
            fakePlatform.hiddenResource = c.hidden;
            if (c.replaced) {
                fakePlatform.replacedResource = "#102";
                fakePlatform.replacementBytes = c.replacement;
            }
        };
        setUpHost();
        char plainName[] = "C:/www/badge.exe";
        bool plainDecoded = loadTemplate(plainName, "#102") != nullptr;
        // Copied now, since the next setUpHost wipes the fake's record.
        std::vector<std::string> plainModules = fakePlatform.modulesAsked;
        int plainLoaded = fakePlatform.resourcesLoaded;

        setUpHost();
        char name[] = "C:/www/badge.exe";
        TemplateTrace trace;
        std::memset(&trace, 0x5A, sizeof trace);  // every field must be set afresh
        PaletteImage* base = loadTemplate(name, "#102", &trace);
        EXPECT_EQ(base != nullptr, plainDecoded);
        EXPECT_STREQ(name, plainName);
        EXPECT_EQ(fakePlatform.modulesAsked, plainModules);
        EXPECT_EQ(fakePlatform.resourcesLoaded, plainLoaded);
        // Holds for the cases that load nothing as well, where both counts are 0.
        EXPECT_EQ(fakePlatform.resourcesFreed, fakePlatform.resourcesLoaded);

        EXPECT_EQ(trace.moduleByName, c.expected.moduleByName);
        EXPECT_EQ(trace.ownModule, c.expected.ownModule);
        EXPECT_EQ(trace.resourceFound, c.expected.resourceFound);
        EXPECT_EQ(trace.resourceLoaded, c.expected.resourceLoaded);
        EXPECT_EQ(trace.size, c.expected.size);
        EXPECT_EQ(trace.locked, c.expected.locked);
        EXPECT_EQ(trace.decoded, c.expected.decoded);
        EXPECT_EQ(trace.module, c.expected.module);
        // Ties the flag to the actual result, besides the table's expectation.
        EXPECT_EQ(trace.decoded, base != nullptr);
    }
}

}  // namespace
