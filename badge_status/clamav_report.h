// badge-status's report of the ClamAV product: clamd.conf, the database
// files and their headers, clamd's socket and replies, in the report's two
// forms, and the verdicts the monitoring forms share.
#pragma once

#include <string>

#include "badge_status/json_writer.h"
#include "badge_status/status_report.h"

// What the definitions and clamd's answers mean, as the Windows product's
// verdicts say it; keyword is the scanner outcome's JSON word.
const char* clamavDefinitionsVerdict(const StatusReport* report);
std::string clamavScannerVerdict(const StatusReport* report, const char** keyword);

// The steps as lines ("label: value\n") and as the JSON report's members.
void clamavLines(std::string* out, const StatusReport* report);
void clamavJson(JsonWriter* json, const StatusReport* report);
