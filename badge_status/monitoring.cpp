#include "badge_status/monitoring.h"

#include <cstring>

#include "badge_status/describe.h"
#include "badge_version.h"
#include "platform/platform.h"

namespace {

const uint64_t ticksPerSecond = 10000000ull;
// 1970-01-01 as a FILETIME: 100-ns ticks since 1601-01-01.
const uint64_t unixEpochTicks = 116444736000000000ull;
// The badge says "Update now" from 46 days 0 hours on; in whole days that
// is every age above 45.
const int freshDaysAtMost = 45;
const int64_t secondsPerMinute = 60;

// The five badges by the keyword the metrics use, each with answers that
// make chooseBadge pick it: the report's badge is the one whose choice
// has the report's text, so the names follow the badge's own table.
struct NamedBadge {
    const char* keyword;
    int present, fresh, running, enabled;
};
const NamedBadge namedBadges[] = {
    {"protected", 1, 1, 1, 1},   {"not_installed", 0, 0, 0, 0}, {"update_now", 1, 0, 0, 0},
    {"not_running", 1, 1, 0, 0}, {"not_enabled", 1, 1, 1, 0},
};

int sameText(const char* a, const char* b) {
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

const char* badgeKeyword(const StatusReport* r) {
    for (const NamedBadge& badge : namedBadges) {
        BadgeChoice choice = chooseBadge(badge.present, badge.fresh, badge.running, badge.enabled);
        if (sameText(choice.text, r->decision.choice.text)) return badge.keyword;
    }
    return "";
}

int templateMade(const StatusReport* r) { return r->exitStatus != statusExitTemplateMissing; }

// The definitions' age, when the two times could be subtracted.
int ageKnown(const StatusReport* r) { return r->decision.present && ageTraceOf(r)->differenceTaken; }

// Seconds since 1970-01-01 of a SYSTEMTIME read as if it were UTC, rounded
// down (milliseconds dropped, also before 1970); 0 when it is no date.
int calendarSeconds(const SystemTime* time, int64_t* seconds) {
    FileTime ticks{};
    if (!platformSystemTimeToFileTime(time, &ticks)) return 0;
    // A valid SYSTEMTIME ends in year 30827, below 2^63 ticks; a calendar
    // that converts later years (Wine's does) gives no date here.
    if (ticks.dwHighDateTime & 0x80000000u) return 0;
    int64_t value = static_cast<int64_t>(static_cast<uint64_t>(ticks.dwHighDateTime) << 32 |
                                         ticks.dwLowDateTime);
    int64_t sinceEpoch = value - static_cast<int64_t>(unixEpochTicks);
    int64_t perSecond = static_cast<int64_t>(ticksPerSecond);
    *seconds = sinceEpoch / perSecond - (sinceEpoch % perSecond < 0 ? 1 : 0);
    return 1;
}

// The update's Unix time: ClamAV's newest database states its build time
// as one; the Windows product's stored local time is converted by the
// host's offset at the check.
int updateTimeOf(const StatusReport* r, int64_t checkSeconds, int64_t* seconds) {
    if (!r->decision.present) return 0;
    if (r->decision.product == productClamav) {
        if (!r->clamav.buildTimeConverted) return 0;
        *seconds = r->clamav.databases.newestBuildTime;
        return 1;
    }
    const DefinitionsTrace& d = r->definitions;
    return d.storedValid && d.localValid &&
           updateUnixSeconds(&d.stored, &d.localNow, checkSeconds, seconds);
}

std::string plural(uint64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// "definitions 3 days old", or the verdict when no age is known.
std::string definitionsText(const StatusReport* r) {
    if (!r->decision.present) return definitionsVerdictOf(r);
    if (!ageKnown(r)) return std::string("definitions ") + definitionsVerdictOf(r);
    Age age = ageOf(&ageTraceOf(r)->difference, ageTraceOf(r)->inFuture);
    if (age.ahead) return "definitions dated " + plural(age.days, "day") + " ahead of the local clock";
    return "definitions " + plural(age.days, "day") + " old";
}

// Why the badge is what it is: the protected badge and the two scanner
// warnings by the definitions and the scanner, the others by the
// definitions alone (the scanner is not asked then).
std::string reasonText(const StatusReport* r) {
    // ClamAV's answers are named as its own; the Windows product's line is as it was.
    const std::string product = r->decision.product == productClamav ? "ClamAV: " : "";
    if (!r->decision.scannerAsked) return product + definitionsText(r);
    return product + definitionsText(r) + ", scanner " + scannerVerdictOf(r);
}

// The plugin guidelines' label=value;warn;crit;min: whole days, U when no
// age is known. The warning threshold "45" is the range 0 to 45, alerting
// outside it: 46 whole days is the first value it alerts on and the day
// the badge turns to "Update now", so a state taken from the performance
// data agrees with the check's. There is no critical threshold, as no age
// makes the check critical. An update time ahead of the clock counts as 0
// days, the least the value can be.
std::string performanceData(const StatusReport* r) {
    std::string value = "U";
    if (ageKnown(r)) {
        Age age = ageOf(&ageTraceOf(r)->difference, ageTraceOf(r)->inFuture);
        value = age.ahead ? "0" : std::to_string(age.days);
    }
    return "definitions_age_days=" + value + ";" + std::to_string(freshDaysAtMost) + ";;0";
}

// A label value of the text exposition format: backslash, double quote
// and line feed escaped.
std::string labelValue(const char* text) {
    std::string out;
    for (const char* c = text; *c; c++) {
        if (*c == '\\' || *c == '"') out += '\\';
        if (*c == '\n') {
            out += "\\n";
        } else {
            out += *c;
        }
    }
    return out;
}

void metric(std::string* out, const char* name, const char* help) {
    *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

void sample(std::string* out, const char* name, int64_t value) {
    *out += std::string(name) + " " + std::to_string(value) + "\n";
}

}  // namespace

std::string checkLine(const StatusReport* r) {
    std::string text;
    if (r->exitStatus == statusExitProtected) {
        text = std::string("BADGE OK - protected (") + statusTextOf(r) + "), " + reasonText(r);
    } else if (r->exitStatus == statusExitWarning) {
        text = std::string("BADGE WARNING - ") + statusTextOf(r) + ": " + reasonText(r);
    } else {
        text = std::string("BADGE CRITICAL - the ") +
               (r->decision.choice.text ? "warning" : "protected") + " badge (" +
               statusTextOf(r) + ") cannot be made: " + templateMissingOf(r);
    }
    // Nagios writes a plugin's ";" as ":" (its own files use ";" between
    // fields); the report's "; " reads as well as ", " here.
    for (char& c : text) {
        if (c == ';') c = ',';
    }
    return text + " | " + performanceData(r) + "\n";
}

std::string checkUnknownLine(const std::string& reason) { return "BADGE UNKNOWN - " + reason + "\n"; }

std::string prometheusText(const StatusReport* r, int64_t checkSeconds) {
    std::string out;
    metric(&out, "badge_state",
           "The badge the web host's visitors are shown: 1 for that one, 0 for the others (all 0 "
           "when its template cannot be read).");
    const char* shown = templateMade(r) ? badgeKeyword(r) : "";
    for (const NamedBadge& badge : namedBadges) {
        out += std::string("badge_state{badge=\"") + badge.keyword + "\"} " +
               (std::strcmp(badge.keyword, shown) == 0 ? "1" : "0") + "\n";
    }
    metric(&out, "badge_product",
           "The anti-virus product the badge asks: 1 for that one (windows: the registry "
           "record, device and service; clamav: clamd.conf, its databases and clamd).");
    for (PlatformProduct product : {productWindowsScanner, productClamav}) {
        out += std::string("badge_product{product=\"") +
               (product == productClamav ? "clamav" : "windows") + "\"} " +
               (r->decision.product == product ? "1" : "0") + "\n";
    }
    metric(&out, "badge_template_found", "1 when the badge's template was found and decodes.");
    sample(&out, "badge_template_found", templateMade(r));
    metric(&out, "badge_definitions_recorded",
           "1 when a virus-definitions update time is recorded and could be read.");
    sample(&out, "badge_definitions_recorded", r->decision.present);
    metric(&out, "badge_definitions_updated_timestamp_seconds",
           "When the virus definitions were last updated, in seconds since 1970 UTC (the "
           "recorded local time less the host's offset from UTC at the check; for ClamAV the "
           "newest database's build time); absent when no valid update time is recorded. The "
           "badge warns from 46 days (3974400 s) after it.");
    int64_t updated = 0;
    if (updateTimeOf(r, checkSeconds, &updated)) {
        sample(&out, "badge_definitions_updated_timestamp_seconds", updated);
    }
    metric(&out, "badge_scanner_running",
           "1 when the scanner answered; absent when it was not asked (definitions not fresh).");
    if (r->decision.scannerAsked) sample(&out, "badge_scanner_running", r->decision.running != 0);
    metric(&out, "badge_scanner_enabled",
           "1 when the scanner says scanning is enabled; absent when it was not asked.");
    if (r->decision.scannerAsked) sample(&out, "badge_scanner_enabled", r->decision.enabled != 0);
    metric(&out, "badge_check_timestamp_seconds", "When this check ran, in seconds since 1970 UTC.");
    sample(&out, "badge_check_timestamp_seconds", checkSeconds);
    metric(&out, "badge_build_info", "The version of badge-status that wrote this file.");
    out += "badge_build_info{version=\"" + labelValue(BADGE_VERSION) + "\"} 1\n";
    return out;
}

int updateUnixSeconds(const SystemTime* stored, const SystemTime* localNow, int64_t utcNowSeconds,
                      int64_t* seconds) {
    int64_t storedSeconds = 0;
    int64_t localSeconds = 0;
    if (utcNowSeconds <= 0 || !calendarSeconds(stored, &storedSeconds) ||
        !calendarSeconds(localNow, &localSeconds)) {
        return 0;
    }
    // The two clocks are read apart (the scanner's call between them may
    // take its 5 s): the offset goes to the nearest whole minute, as every
    // Windows time zone's bias is whole minutes.
    int64_t offset = localSeconds - utcNowSeconds;
    int64_t minutes = (offset + secondsPerMinute / 2) / secondsPerMinute;
    if ((offset + secondsPerMinute / 2) % secondsPerMinute < 0) minutes--;
    *seconds = storedSeconds - minutes * secondsPerMinute;
    return 1;
}

int64_t unixSecondsNow() {
    SystemTime now{};
    platformUtcTime(&now);
    FileTime ticks{};
    if (!platformSystemTimeToFileTime(&now, &ticks)) return 0;
    uint64_t value = static_cast<uint64_t>(ticks.dwHighDateTime) << 32 | ticks.dwLowDateTime;
    if (value < unixEpochTicks) return 0;
    return static_cast<int64_t>((value - unixEpochTicks) / ticksPerSecond);
}
