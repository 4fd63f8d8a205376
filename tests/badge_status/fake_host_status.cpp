// badge-status on a fake host, for the tests with real monitoring systems:
//   fake_host_status HOST [badge-status options]
// HOST is one of the five preview hosts (protected, not_installed,
// update_now, not_running, not_enabled) or template_missing (the protected
// host without its template). It runs badge-status's main on that host and
// passes on what it printed, the files it wrote and its exit status.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "badge_status/status_report.h"
#include "tests/support/preview_hosts.h"

namespace {

struct NamedHost {
    const char* name;
    int preview;  // index into preview_hosts::previews
    bool templateMissing;
};

const NamedHost hosts[] = {
    {"protected", 0, false},   {"not_installed", 1, false}, {"update_now", 2, false},
    {"not_running", 3, false}, {"not_enabled", 4, false},   {"template_missing", 0, true},
};

int writeAll(int descriptor, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written <= 0) return 0;
        done += static_cast<size_t>(written);
    }
    return 1;
}

// As badge-status writes its file: beside the target, then renamed over it.
int replaceFile(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".fake.tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return 0;
    int ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fclose(file) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return 1;
    std::remove(temporary.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const NamedHost* host = nullptr;
    for (const NamedHost& candidate : hosts) {
        if (argc > 1 && std::strcmp(argv[1], candidate.name) == 0) host = &candidate;
    }
    if (!host) {
        std::fprintf(stderr, "usage: fake_host_status HOST [badge-status options]\n");
        return 64;
    }
    preview_hosts::setUpPreviewHost(preview_hosts::previews[host->preview]);
    if (host->templateMissing) fakePlatform.hiddenResource = "#102";

    // badge-status's own argv: its name, then the options after HOST.
    std::vector<char*> arguments;
    char name[] = "badge-status";
    arguments.push_back(name);
    for (int i = 2; i < argc; i++) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    int status = statusMain(static_cast<int>(arguments.size()) - 1, arguments.data());

    writeAll(1, fakePlatform.standardOutput);
    writeAll(2, fakePlatform.standardError);
    for (const auto& file : fakePlatform.files) {
        if (!replaceFile(file.first, file.second)) {
            std::fprintf(stderr, "fake_host_status: could not write %s\n", file.first.c_str());
            return 70;
        }
    }
    return status;
}
