// badge-status for monitoring systems: one line in the monitoring-plugin
// convention (badge-status --check), and the Prometheus text exposition
// format for a textfile collector (badge-status --prometheus FILE).
#pragma once

#include <cstdint>
#include <string>

#include "badge_status/status_report.h"

// "BADGE OK - ...", "BADGE WARNING - ..." or "BADGE CRITICAL - ..." as the
// report's exit status says (0, 1, 2): the badge's status text, why, and
// the definitions' age in days as performance data, ending in "\n".
std::string checkLine(const StatusReport* report);

// "BADGE UNKNOWN - " and the reason, for a check that could not be run.
std::string checkUnknownLine(const std::string& reason);

// The metrics, each with its HELP and TYPE lines; checkSeconds is the time
// of the check in seconds since 1970-01-01 UTC.
std::string prometheusText(const StatusReport* report, int64_t checkSeconds);

// The recorded update time (a local time, as the product's updater stores
// it) in seconds since 1970-01-01 UTC: the stored fields less the host's
// offset from UTC at the check, which is localNow less utcNowSeconds, to the
// nearest whole minute. The offset of the moment of the check, not of the
// stored date: the update is then as old as the badge counts it, across a
// daylight-saving change too. Returns 0 when either time is no date or the
// UTC clock is not known (utcNowSeconds 0).
int updateUnixSeconds(const SystemTime* stored, const SystemTime* localNow, int64_t utcNowSeconds,
                      int64_t* seconds);

// The current UTC time as seconds since 1970-01-01, from the platform's
// clock; 0 when the clock reads no valid date.
int64_t unixSecondsNow();
