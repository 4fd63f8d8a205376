#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "badge/template_loader.h"
#include "badge_fixture.h"
#include "gif/loop_count.h"

namespace {

TEST(LoadTemplate, SlashesBecomeBackslashesInPlace) {
    struct Case { const char* name; const char* lookedUp; } cases[] = {
        {"/srv/www/cgi-bin/badge", "\\srv\\www\\cgi-bin\\badge"},
        {"C:\\www\\badge.exe", "C:\\www\\badge.exe"},
        {"badge", "badge"},
    };
    for (auto c : cases) {
        resetFakePlatform();
        std::string name = c.name;
        ASSERT_NE(loadTemplate(name.data(), "#103"), nullptr) << c.name;
        EXPECT_EQ(name, c.lookedUp);
        EXPECT_EQ(fakePlatform.lastModuleName, c.lookedUp);
    }
}

TEST(LoadTemplate, NoneForUnknownResource) {
    resetFakePlatform();
    char name[] = "badge";
    EXPECT_EQ(loadTemplate(name, "#104"), nullptr);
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
        std::vector<std::string> asked = {name, "(own)"};
        EXPECT_EQ(fakePlatform.modulesAsked, asked) << given;
    }
}

TEST(LoadTemplate, KnownModuleNameIsUsedAlone) {
    resetFakePlatform();
    char name[] = "badge.exe";
    EXPECT_NE(loadTemplate(name, "#103"), nullptr);
    EXPECT_EQ(fakePlatform.modulesAsked, std::vector<std::string>{"badge.exe"});
}

TEST(LoadTemplate, NoneWhenNoModuleAtAllIsFound) {
    resetFakePlatform();
    fakePlatform.moduleMissing = true;
    fakePlatform.ownModuleMissing = true;
    char name[] = "badge";
    EXPECT_EQ(loadTemplate(name, "#102"), nullptr);
    EXPECT_EQ(fakePlatform.resourcesLoaded, 0);
}

TEST(LoadTemplate, ReleasesTheResourceAfterDecoding) {
    resetFakePlatform();
    char name[] = "badge";
    ASSERT_NE(loadTemplate(name, "#102"), nullptr);
    fakePlatform.replacedResource = "#103";
    fakePlatform.replacementBytes = {'G', 'I', 'F'};
    EXPECT_EQ(loadTemplate(name, "#103"), nullptr);
    fakePlatform.replacementBytes.clear();  // a size of 0 fails at the first read
    EXPECT_EQ(loadTemplate(name, "#103"), nullptr);
    EXPECT_EQ(fakePlatform.resourcesLoaded, 3);
    EXPECT_EQ(fakePlatform.resourcesFreed, 3);
}

TEST(LoadTemplate, BothTemplatesDecodeToTheBadgeAnimation) {
    for (const char* resource : {"#102", "#103"}) {
        resetFakePlatform();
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
        EXPECT_EQ(nearestColor(base, 0, 0, 0), 0);
        int frames = 0;
        for (PaletteImage* f = base; f; f = f->next, frames++) {
            EXPECT_EQ(f->transparent, -1);
            EXPECT_EQ(f->interlace, 0);
        }
        EXPECT_EQ(frames, 17);
    }
}

}  // namespace
