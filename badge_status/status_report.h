// badge-status: runs the badge's probes and decision as the badge does and
// reports, in plain English or as one JSON object, what each step met.
#pragma once

#include <cstdint>
#include <string>

#include "badge/driver.h"
#include "badge/template_loader.h"
#include "status/definitions.h"
#include "status/scanner_probe.h"

// Exit statuses, for monitoring scripts.
inline constexpr int statusExitProtected = 0;
inline constexpr int statusExitWarning = 1;        // any of the four warning badges
inline constexpr int statusExitTemplateMissing = 2;
inline constexpr int statusExitUsage = 3;          // an option not understood

// Everything one run saw: the probes' traces, their results, the decision
// and the template lookup.
struct StatusReport {
    DefinitionsTrace definitions;
    int present;
    int fresh;
    char statusText[120];         // "Updated: MM/YY HHMMSS" for the protected badge
    uint32_t version;             // the version word, also when the scanner is not asked
    int windowsNt;
    int scannerAsked;             // the badge asks only when the definitions are fresh
    ScannerTrace scanner;
    int running;
    int enabled;
    BadgeChoice choice;
    const char* moduleName;       // as loadTemplate left it
    TemplateTrace templateLookup;
    int frames;                   // of the decoded template
    int32_t loopCount;            // as decoding the template set it
    int exitStatus;
};

// Runs the probes, the decision and the template lookup in the badge's
// order. moduleName is the program's argv[0], changed in place as the badge
// changes it; report->moduleName points into it.
void collectStatus(StatusReport* report, char* moduleName);

// The report as lines of plain English, each ending in "\n".
std::string reportText(const StatusReport* report);

// The same as one JSON object on one line, ending in "\n".
std::string reportJson(const StatusReport* report);

// The program: badge-status [--json]. Returns the exit status.
int statusMain(int argc, char** argv);
