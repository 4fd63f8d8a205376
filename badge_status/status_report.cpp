#include "badge_status/status_report.h"

#include <cstring>

#include "badge_version.h"
#include "gif/loop_count.h"
#include "platform/platform.h"

namespace {

const char usage[] =
    "usage: badge-status [--json]\n"
    "       badge-status --version\n"
    "Runs the badge's probes and reports what they find and which badge follows.\n"
    "Exit status: 0 protected, 1 a warning badge, 2 the template is missing,\n"
    "3 an option not understood.\n";

void writeText(const std::string& text) { platformWriteStdout(text.data(), text.size()); }

}  // namespace

void collectStatus(StatusReport* report, char* moduleName) {
    *report = StatusReport{};
    probeAndDecide(&report->decision, &report->definitions, &report->scanner);
    const BadgeChoice& choice = report->decision.choice;

    PaletteImage* base = loadTemplate(moduleName, choice.resourceName,
                                      &report->templateLookup);
    report->moduleName = moduleName;
    for (const PaletteImage* frame = base; frame; frame = frame->next) report->frames++;
    report->loopCount = base ? loopCount : 0;
    if (!choice.text) appendClock(report->decision.statusText);

    if (!base) {
        report->exitStatus = statusExitTemplateMissing;
    } else {
        report->exitStatus = choice.text ? statusExitWarning : statusExitProtected;
    }
}

int statusMain(int argc, char** argv) {
    int json = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = 1;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            writeText("badge-status " BADGE_VERSION "\n");
            return 0;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            writeText(usage);
            return 0;
        } else {
            platformWriteStderr(usage, sizeof usage - 1);
            return statusExitUsage;
        }
    }
    // As the badge: the templates are looked up by argv[0], else in the
    // program's own module.
    char noName[1] = "";
    char* moduleName = argc > 0 && argv[0] ? argv[0] : noName;
    StatusReport report;
    collectStatus(&report, moduleName);
    writeText(json ? reportJson(&report) : reportText(&report));
    return report.exitStatus;
}
