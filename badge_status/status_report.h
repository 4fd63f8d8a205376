// badge-status: runs the badge's probes and decision as the badge does and
// reports, in plain English or as one JSON object, what each step met.
#pragma once

#include <cstdint>
#include <string>

#include "badge/decision.h"
#include "badge/template_loader.h"
#include "status/clamav_probe.h"
#include "status/definitions.h"
#include "status/scanner_probe.h"

// Exit statuses, for monitoring scripts.
inline constexpr int statusExitProtected = 0;
inline constexpr int statusExitWarning = 1;        // any of the four warning badges
inline constexpr int statusExitTemplateMissing = 2;
inline constexpr int statusExitUsage = 3;          // an option or query not understood
inline constexpr int statusExitNotWritten = 4;     // standard output did not take the report
inline constexpr int statusExitRefused = 5;        // a CGI request not from this host itself,
                                                   // or neither GET nor HEAD

// Everything one run saw: the probes' traces, the badge's decision and the
// template lookup.
struct StatusReport {
    int accountKnown;
    char account[3 * 256 + 1];    // the account the program runs as, in UTF-8
                                  // (UNLEN wide characters at 3 bytes each)
    DefinitionsTrace definitions; // the Windows product's steps
    ScannerTrace scanner;         // filled only when the scanner was asked
    ClamavTrace clamav;           // ClamAV's steps, when it was the product asked
    BadgeDecision decision;       // its statusText completed with the clock
                                  // for the protected badge
    const char* moduleName;       // as loadTemplate left it
    TemplateTrace templateLookup;
    int lookedInProgram;          // 1 when the module searched is the program's
                                  // own, 0 when argv[0] named another (a DLL)
    int frames;                   // of the decoded template
    int32_t loopCount;            // as decoding the template set it
    int exitStatus;
};

// Runs the badge's probes and decision (probeAndDecide) and its template
// lookup, and nothing else. moduleName is the program's argv[0], which the
// lookup changes in place as it changes the badge's copy of it (slashes to
// backslashes); report->moduleName points into it.
void collectStatus(StatusReport* report, char* moduleName);

// The report as lines of plain English, each ending in "\n".
std::string reportText(const StatusReport* report);

// The same as one JSON object on one line, ending in "\n".
std::string reportJson(const StatusReport* report);

// The record whose comparison fields (compared on) hold the definitions'
// age, for whichever product was asked.
const DefinitionsTrace* ageTraceOf(const StatusReport* report);

// The report's wording, which the monitoring forms (badge_status/monitoring.h)
// share: what the definitions and the scanner's answer mean, the badge's
// status text, and why its template is missing.
const char* definitionsVerdictOf(const StatusReport* report);
std::string scannerVerdictOf(const StatusReport* report);
const char* statusTextOf(const StatusReport* report);
std::string templateMissingOf(const StatusReport* report);

// Started by a web server (startedByWebServer): the report as a CGI answer,
// to GET requests from this host itself only; a HEAD request gets the
// header alone, and nothing is asked of the host. Returns the exit status.
int statusCgiMain(char* moduleName);

// The program: badge-status [--json], or a CGI answer when a web server
// started it. Returns the exit status.
int statusMain(int argc, char** argv);
