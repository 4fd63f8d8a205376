#include "badge_status/status_report.h"

#include <cstring>

#include "badge_version.h"
#include "badge_status/cgi_request.h"
#include "badge_status/door_grant.h"
#include "badge_status/monitoring.h"
#include "gif/loop_count.h"
#include "platform/platform.h"

namespace {

const char usage[] =
    "usage: badge-status [--json]\n"
    "       badge-status --check\n"
    "       badge-status --prometheus FILE\n"
    "       badge-status --open MINUTES [--url URL]\n"
    "       badge-status --close\n"
    "       badge-status --version\n"
    "Runs the badge's probes and reports what they find and which badge follows.\n"
    "--check prints one line for a monitoring system (Nagios, Icinga, NSClient++);\n"
    "--prometheus writes the metrics to FILE for a textfile collector, nothing on\n"
    "standard output.\n"
    "Started by a web server as a CGI program, it answers GET and HEAD requests\n"
    "made on this host itself, with the same report, while its door is open and\n"
    "only to the key of the opening (?key=KEY, ?key=KEY&json for the JSON form).\n"
    "--open MINUTES (1 to 60) opens the door: it writes badge-status.grant beside\n"
    "the program, with a new key, and prints the URL to open on this host\n"
    "(http://localhost/badge-status/ and the program's name, or --url URL);\n"
    "--close closes it.\n"
    "Exit status: 0 protected, 1 a warning badge, 2 the template is missing,\n"
    "3 an option or query not understood, 4 the report (or FILE, or the grant)\n"
    "could not be written, 5 a CGI request refused (not from this host itself,\n"
    "not GET or HEAD, or without the open door's key).\n";

int writeText(const std::string& text) { return platformWriteStdout(text.data(), text.size()); }

// The CGI answer's header: the report is never to be kept by a browser or a
// proxy, since it is true only of the moment it was made.
std::string cgiHeader(const char* status, const char* contentType, const char* more = "") {
    std::string header;
    if (status) header += std::string("Status: ") + status + "\r\n";
    return header + more + "Content-Type: " + contentType +
           "\r\nCache-Control: no-store\r\n\r\n";
}

const char plainText[] = "text/plain; charset=utf-8";
const char jsonType[] = "application/json";

// What a console run prints, or for --prometheus writes to a file.
enum ConsoleForm { formText, formJson, formCheck, formPrometheus };

// The metrics replace the file whole; a write that fails leaves the file as
// it was and says why on standard error.
int writeMetricsFile(const StatusReport* report, const char* path) {
    const std::string metrics = prometheusText(report, unixSecondsNow());
    char reason[512];
    if (!platformReplaceFile(path, metrics.data(), metrics.size(), reason, sizeof reason)) {
        std::string line = std::string("badge-status: ") + reason + "\n";
        platformWriteStderr(line.data(), line.size());
        return statusExitNotWritten;
    }
    return report->exitStatus;
}

// --open and --close, run by the administrator on the host.
enum DoorAction { doorNone, doorOpen, doorClose };

// MINUTES as one or two decimal digits (no sign, no spaces).
int readMinutes(const char* text, int* minutes) {
    size_t length = std::strlen(text);
    if (length == 0 || length > 2) return 0;
    int value = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + (text[i] - '0');
    }
    if (value < doorShortestMinutes || value > doorLongestMinutes) return 0;
    *minutes = value;
    return 1;
}

int doorFailed(const std::string& reason) {
    std::string line = "badge-status: " + reason + "\n";
    platformWriteStderr(line.data(), line.size());
    return statusExitNotWritten;
}

// The key goes to standard output in the one URL and nowhere else.
int openDoorCommand(int minutes, const char* urlBase) {
    DoorGrant grant{};
    std::string reason;
    if (!openDoor(minutes, &grant, &reason)) return doorFailed(reason);
    const std::string text = "The door is open for " + std::to_string(minutes) +
                             (minutes == 1 ? " minute" : " minutes") + ", until " +
                             doorExpiryText(grant.expires) +
                             ". Open this URL in a browser on this host:\n" +
                             doorUrl(urlBase, &grant) + "\n";
    std::memset(&grant, 0, sizeof grant);
    return writeText(text) ? 0 : statusExitNotWritten;
}

int closeDoorCommand() {
    std::string reason;
    if (!closeDoor(&reason)) return doorFailed(reason);
    return writeText("The door is closed.\n") ? 0 : statusExitNotWritten;
}

}  // namespace

void collectStatus(StatusReport* report, char* moduleName) {
    *report = StatusReport{};
    report->accountKnown = platformAccountName(report->account, sizeof report->account);
    probeAndDecide(&report->decision, &report->definitions, &report->scanner, &report->clamav);
    const BadgeChoice& choice = report->decision.choice;
    // The name comes from badge-status's own arguments, which are UTF-8.
    platformModuleNamesInUtf8();

    PaletteImage* base = loadTemplate(moduleName, choice.resourceName,
                                      &report->templateLookup);
    report->moduleName = moduleName;
    // A name on the command line may find a module other than the program,
    // a DLL the process has loaded; the report says which one was searched.
    report->lookedInProgram = platformIsProgramModule(report->templateLookup.module);
    for (const PaletteImage* frame = base; frame; frame = frame->next) report->frames++;
    report->loopCount = base ? loopCount : 0;
    if (!choice.text) appendClock(report->decision.statusText);

    if (!base) {
        report->exitStatus = statusExitTemplateMissing;
    } else {
        report->exitStatus = choice.text ? statusExitWarning : statusExitProtected;
    }
}

int statusCgiMain(char* moduleName) {
    // The header's CR LF pairs must reach the web server as they are.
    platformSetBinaryStdout();
    std::string refusal = refusalReason();
    if (!refusal.empty()) {
        // One line why, and not a byte of the report.
        writeText(cgiHeader("403 Forbidden", plainText) + refusal + "\n");
        return statusExitRefused;
    }
    refusal = methodRefusal();
    if (!refusal.empty()) {
        writeText(cgiHeader("405 Method Not Allowed", plainText, "Allow: GET, HEAD\r\n") +
                  refusal + "\n");
        return statusExitRefused;
    }
    const int head = headRequest();
    StatusQuery query{};
    const int understood = parseStatusQuery(platformEnvironment("QUERY_STRING"), &query);
    // The door comes before the query's form: without the key a request
    // learns nothing but how to open the door.
    refusal = doorRefusal(query.key, query.keyLength);
    if (!refusal.empty()) {
        writeText(cgiHeader("403 Forbidden", plainText) + refusal + "\n");
        return statusExitRefused;
    }
    const int json = query.json;
    if (!understood) {
        std::string header = cgiHeader("400 Bad Request", plainText);
        writeText(head ? header
                       : header + "badge-status takes no query but its key and \"json\" "
                                  "(badge-status.exe?key=KEY&json).\n");
        return statusExitUsage;
    }
    // HEAD: the header GET would have, and nothing is asked of the host.
    if (head) {
        return writeText(cgiHeader(nullptr, json ? jsonType : plainText)) ? statusExitProtected
                                                                           : statusExitNotWritten;
    }
    StatusReport report;
    collectStatus(&report, moduleName);
    std::string answer = json ? cgiHeader(nullptr, jsonType) + reportJson(&report)
                              : cgiHeader(nullptr, plainText) + reportText(&report);
    if (!writeText(answer)) return statusExitNotWritten;
    return report.exitStatus;
}

int statusMain(int argc, char** argv) {
    // As the badge: the templates are looked up by argv[0], else in the
    // program's own module.
    char noName[1] = "";
    char* moduleName = argc > 0 && argv[0] ? argv[0] : noName;
    // A web server passes a query without "=" as arguments too (RFC 3875),
    // so under one the arguments are not options: the query says it all.
    if (startedByWebServer()) return statusCgiMain(moduleName);

    ConsoleForm form = formText;
    const char* metricsFile = nullptr;
    DoorAction door = doorNone;
    int openMinutes = 0;
    const char* urlBase = nullptr;
    // A monitoring system shows standard output: a check that cannot run
    // says why there, wherever --check stands.
    int checkAsked = 0;
    for (int i = 1; i < argc; i++) checkAsked |= std::strcmp(argv[i], "--check") == 0;
    std::string problem;
    for (int i = 1; i < argc && problem.empty(); i++) {
        ConsoleForm chosen = formText;
        if (std::strcmp(argv[i], "--json") == 0) {
            chosen = formJson;
        } else if (std::strcmp(argv[i], "--check") == 0) {
            chosen = formCheck;
        } else if (std::strcmp(argv[i], "--prometheus") == 0) {
            chosen = formPrometheus;
            if (i + 1 < argc && argv[i + 1][0] != '\0') {
                metricsFile = argv[++i];
            } else {
                problem = "--prometheus needs the file to write";
            }
        } else if (std::strcmp(argv[i], "--open") == 0) {
            if (door != doorNone) problem = "only one of --open and --close at a time";
            door = doorOpen;
            if (i + 1 < argc && readMinutes(argv[i + 1], &openMinutes)) {
                i++;
            } else if (problem.empty()) {
                problem = "--open takes the minutes the door stays open, " +
                          std::to_string(doorShortestMinutes) + " to " +
                          std::to_string(doorLongestMinutes);
            }
        } else if (std::strcmp(argv[i], "--close") == 0) {
            if (door != doorNone) problem = "only one of --open and --close at a time";
            door = doorClose;
        } else if (std::strcmp(argv[i], "--url") == 0) {
            if (i + 1 < argc && doorUrlBaseValid(argv[i + 1])) {
                urlBase = argv[++i];
            } else {
                problem = "--url takes the address of badge-status on the web server, "
                          "http:// or https:// without a query";
            }
        } else if (std::strcmp(argv[i], "--version") == 0) {
            return writeText("badge-status " BADGE_VERSION "\n") ? 0 : statusExitNotWritten;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return writeText(usage) ? 0 : statusExitNotWritten;
        } else {
            problem = std::string("option \"") + argv[i] + "\" not understood";
        }
        if (chosen != formText && form != formText && problem.empty()) {
            problem = "only one of --json, --check and --prometheus at a time";
        }
        if (chosen != formText) form = chosen;
    }
    if (problem.empty() && door != doorNone && form != formText) {
        problem = "--open and --close stand alone, without --json, --check or --prometheus";
    }
    if (problem.empty() && urlBase && door != doorOpen) problem = "--url goes with --open";
    if (!problem.empty()) {
        // A monitoring system may keep standard error beside the check's
        // line (Icinga 2 does): a check gives its one UNKNOWN line alone.
        if (checkAsked) {
            writeText(checkUnknownLine(problem));
        } else {
            platformWriteStderr(usage, sizeof usage - 1);
        }
        return statusExitUsage;
    }
    if (door == doorOpen) return openDoorCommand(openMinutes, urlBase);
    if (door == doorClose) return closeDoorCommand();
    StatusReport report;
    collectStatus(&report, moduleName);
    if (form == formPrometheus) return writeMetricsFile(&report, metricsFile);
    std::string out = form == formJson    ? reportJson(&report)
                      : form == formCheck ? checkLine(&report)
                                          : reportText(&report);
    if (!writeText(out)) return statusExitNotWritten;
    return report.exitStatus;
}
