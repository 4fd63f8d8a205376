// Running the authoring tool again reproduces the committed files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/template_files.h"

namespace {

// MAKE_TEMPLATES is the path of the built tool.
int runTool(const std::string& directory) {
    pid_t child = fork();
    if (child == 0) {
        execl(MAKE_TEMPLATES, MAKE_TEMPLATES, directory.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TemplateTool, RegeneratesTheCommittedFilesByteForByte) {
    char pattern[] = "/tmp/make_templates_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string directory = pattern;
    ASSERT_EQ(runTool(directory), 0);
    for (const TemplateCase& entry : templateCases) {
        SCOPED_TRACE(entry.fileName);
        std::string path = directory + "/" + entry.fileName;
        Bytes fresh = readFileBytes(path);
        EXPECT_FALSE(fresh.empty());
        EXPECT_EQ(fresh, committedTemplate(entry.fileName));
        unlink(path.c_str());
    }
    rmdir(pattern);
}

TEST(TemplateTool, RefusesAMissingDirectory) {
    EXPECT_EQ(runTool("/nonexistent/template/output"), 1);
}

}  // namespace
