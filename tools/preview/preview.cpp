// preview OUTPUT_DIR
// Renders the five badges the program can answer with, by running the real
// request driver against the fake platform with chosen answers and a fixed
// clock, and writes each GIF (the response minus its CGI header) as
// OUTPUT_DIR/badge-<name>.gif. Fixed answers make the files reproducible;
// the build target badge_previews renders them into docs/.
#include <cstdio>
#include <string>

#include "badge/driver.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/preview_hosts.h"

namespace {

using preview_hosts::Preview;

const size_t cgiHeaderLength = 27;

int writeFile(const std::string& path, const char* bytes, size_t count) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    size_t written = std::fwrite(bytes, 1, count, file);
    int closed = std::fclose(file);
    return written == count && closed == 0;
}

int renderPreview(const std::string& directory, const Preview& preview) {
    preview_hosts::setUpPreviewHost(preview);
    char programName[] = "/usr/lib/cgi-bin/badge";
    char* argv[] = {programName, nullptr};
    int status = badgeMain(1, argv);
    if (status != 0 || fakePlatform.standardOutput.size() <= cgiHeaderLength) {
        std::fprintf(stderr, "preview: %s: no badge (%s)\n", preview.fileName,
                     fakePlatform.standardError.c_str());
        return 0;
    }
    const std::string& response = fakePlatform.standardOutput;
    std::string path = directory + "/" + preview.fileName;
    if (!writeFile(path, response.data() + cgiHeaderLength, response.size() - cgiHeaderLength)) {
        std::fprintf(stderr, "preview: cannot write %s\n", path.c_str());
        return 0;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: preview OUTPUT_DIR\n");
        return 2;
    }
    for (const Preview& preview : preview_hosts::previews) {
        if (!renderPreview(argv[1], preview)) return 1;
    }
    return 0;
}
