// The report's two forms: lines of plain English and one JSON object. Both
// say the same things, in the same order, from the same wording helpers.
#include <cstdio>
#include <string>

#include "badge_status/clamav_report.h"
#include "badge_status/describe.h"
#include "badge_status/json_writer.h"
#include "badge_status/status_report.h"
#include "platform/hung_call_rule.h"
#include "platform/win32_status.h"

namespace {

// The size comes from the trace's own field, but the sentences in sizeText spell out "16-byte": a
// change of the record's size has to reach both.
const uint32_t recordSize = sizeof(DefinitionsTrace::record);

// Only a count of 1 takes the bare unit, so 0 gives "0 bytes". The unit has to form its plural
// with a plain s, and signed counts are cast by the callers.
std::string plural(uint64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// --- Wording shared by both forms ----------------------------------------

std::string openLabel(const RegistryOpenTrace& open) {
    return std::string("open in the ") + viewName(open.view) + " registry view (" +
           std::to_string(viewBits(open.view)) + "-bit)";
}

// The value's size, when the query said it.
int sizeKnown(const DefinitionsTrace& d) {
    // A registry query whose buffer is too small fails with errorMoreData but still states the
    // value's size and type, so the two are worth showing after that failure as well as after
    // success.
    return d.queried && (d.queryStatus == statusSuccess || d.queryStatus == errorMoreData);
}

// The size and, beside it, the type: the badge takes the bytes of a value of
// any type as the record, so a value of the wrong type shows only here.
std::string sizeText(const DefinitionsTrace& d) {
    // A type number without a name is shown as the number itself, so that an odd value can still
    // be recognised.
    const char* type = registryTypeName(d.valueType);
    std::string text = plural(d.valueSize, "byte") + " of type " +
                       (type ? type : std::to_string(d.valueType) + ", which names no type");
    if (d.queryStatus == errorMoreData) {
        return text + ", longer than the 16-byte record: taken as no value";
    }
    // A short value is a remark and not a failure, as its missing bytes count as 0. With 8 bytes
    // the remark appears, with 0 bytes too; with 16 the text ends after the type.
    if (d.valueSize < recordSize) return text + ", shorter than the 16-byte record: the rest reads as 0";
    return text;
}

std::string dateText(const SystemTime* time, int valid) {
    if (valid) return formatFields(time);
    std::string problem = dateProblem(time);
    // The valid flag is the caller's and dateProblem looks for its own reason, so it may find none
    // for a date that was refused. The stand-by wording keeps the sentence from having an empty
    // reason; jsonDate does the same.
    if (problem.empty()) problem = "the system would not convert it";
    return "no valid date, " + problem + " (its fields read " + formatFields(time) + ")";
}

// Needs differenceTaken before it may read the difference. An age of 3 days and 1 hour gives "3
// days 1 hour"; for an update time in the future the same figures say how far ahead it lies, and
// the added clause tells the two apart.
std::string ageText(const DefinitionsTrace& d) {
    if (!d.differenceTaken) return "not computed, as one of the two times is no valid date";
    Age age = ageOf(&d.difference, d.inFuture);
    std::string text = plural(age.days, "day") + " " + plural(static_cast<uint64_t>(age.hours), "hour");
    return age.ahead ? text + ", the update time lying ahead of the local clock" : text;
}

// The one test by which both forms choose their product; any value other than productClamav is
// reported as the Windows scanner.
int clamavAsked(const StatusReport* r) { return r->decision.product == productClamav; }

const char* productName(const StatusReport* r) {
    return clamavAsked(r) ? "clamav" : "windows";
}

// The tests run from the first thing that can go wrong to the last, and each sentence relies on
// those before it having passed. Only the last line reads decision.fresh: the branches above it
// state "fresh" or "stale" themselves, so they must be kept in step with the rule that sets that
// field. At the limit, 45 days 23 hours is fresh and 46 days 0 hours is stale.
const char* definitionsVerdict(const StatusReport* r) {
    if (clamavAsked(r)) return clamavDefinitionsVerdict(r);
    const DefinitionsTrace& d = r->definitions;
    if (!r->decision.present) return "no update time recorded";
    if (!d.storedValid) return "stale, the stored record is no valid date";
    if (!d.localValid) return "stale, the local clock is no valid date";
    // Tested before ageValid, so an update time ahead of the clock reads as fresh however far
    // ahead it lies.
    if (d.inFuture) return "fresh, the update time lies ahead of the local clock";
    if (!d.ageValid) return "stale, the age is beyond what the calendar converts";
    return r->decision.fresh ? "fresh, less than 46 days old" : "stale, 46 days old or older";
}

std::string hex32(uint32_t value) {
    // The text takes 11 characters with its NUL ("0x", eight digits), so 16 are enough for any
    // 32-bit value.
    char word[16];
    std::snprintf(word, sizeof word, "0x%08x", static_cast<unsigned>(value));
    return word;
}

// The version word the probe chose its path by. Its layout: major version
// in the low byte, minor in the next; on Windows NT the high word is the
// build number.
std::string versionText(const ScannerTrace& s) {
    // For example 0x0a280105 on Windows NT: low byte 5, next byte 1, high word 0x0a28 = 2600,
    // which gives "0x0a280105, Windows NT 5.1 build 2600". On the Windows 95 family the high word
    // is not shown as a build.
    uint32_t version = s.version;
    std::string text = hex32(version) + ", " + (s.windowsNt ? "Windows NT" : "Windows 95 family") +
                       " " + std::to_string(version & 0xFF) + "." +
                       std::to_string(version >> 8 & 0xFF);
    if (s.windowsNt) text += " build " + std::to_string(version >> 16);
    return text;
}

const char* pathText(const ScannerTrace& s) {
    return s.windowsNt ? "the scanner service over local RPC" : "the scanner device";
}

// What the scanner's answer means, as a keyword for the JSON form and a
// verdict for the lines. A failed call counts as reached but not enabled, as
// the badge counts it; the verdict says which failure it was.
struct ScannerOutcome {
    // A plain pointer that the struct does not own: it has to point at text that outlives the
    // outcome, as the string literals below do.
    const char* keyword;
    std::string verdict;
};

// Joined to the end of a verdict, hence the leading semicolon. The monitoring line turns it into a
// comma, as it does with every semicolon in its text.
const char* const countedAsNotEnabled = "; a failed call counts as not enabled";

// Here decision.running means that a binding was made, not that the service answered. The failures
// of the call are therefore sorted out below it, from the most specific to the general one.
ScannerOutcome serviceOutcome(const StatusReport* r) {
    const ServiceTrace& v = r->scanner.service;
    if (!r->decision.running) {
        return {"noBinding", "not running, no binding to the service could be made"};
    }
    if (v.called && v.callStatus != statusSuccess) {
        // Asked before the status codes: after a cancelled call the status is what the runtime
        // said about the cancelling, and reading it first would hide that no answer came in time.
        if (v.callGivenUp) {
            return {"noAnswer", "no answer within " + std::to_string(rpcCallTimeoutSeconds) +
                                    " s, the call was given up on" + countedAsNotEnabled};
        }
        // Making an RPC binding does not contact the server, so a service that is stopped shows up
        // only here, at the call, with one of these two codes.
        if (v.callStatus == rpcServerUnavailable || v.callStatus == rpcEndpointNotRegistered) {
            return {"notListening",
                    std::string("not listening, no service takes calls at the endpoint") +
                        countedAsNotEnabled};
        }
        return {"callFailed", "the call failed (" + describeStatus(v.callStatus) + ")" +
                                  countedAsNotEnabled};
    }
    if (r->decision.enabled) return {"enabled", "running, scanning enabled"};
    // Any reply but 1 ends here with its number in the sentence, so a reply of 2 can be told from
    // a reply of 0.
    return {"notEnabled", "running, the reply " + std::to_string(v.reply) +
                              " does not say scanning is enabled (only 1 does)"};
}

// For the device, being opened is what counts as running. A request that failed and a request that
// answered 0 both mean not enabled, and the two last branches keep them apart for the reader.
ScannerOutcome deviceOutcome(const StatusReport* r) {
    const ScannerTrace& s = r->scanner;
    if (!s.deviceOpened) {
        return {"noDevice", "not running, the device could not be opened (" +
                                describeStatus(s.openError) + ")"};
    }
    if (r->decision.enabled) return {"enabled", "running, scanning enabled"};
    if (!s.controlSucceeded) {
        return {"requestFailed", "running, but the device request failed (" +
                                     describeStatus(s.controlError) +
                                     ") and gave no state: not enabled"};
    }
    return {"notEnabled", "running, the device's reply 0 says scanning is not enabled"};
}

// Both forms and scannerVerdictOf take their wording from here. ClamAV is handled before the test
// of scannerAsked, so clamavScannerVerdict has to word the case of a scanner that was not asked
// itself.
ScannerOutcome scannerOutcome(const StatusReport* r) {
    if (clamavAsked(r)) {
        const char* keyword = "";
        // The call stands in a statement of its own because it also sets keyword. Inside the
        // braces below, keyword would be copied first and stay "".
        std::string verdict = clamavScannerVerdict(r, &keyword);
        return {keyword, verdict};
    }
    if (!r->decision.scannerAsked) {
        return {"notAsked", "not asked, as the definitions are not fresh"};
    }
    return r->scanner.windowsNt ? serviceOutcome(r) : deviceOutcome(r);
}

// The call's line: its status, or that no answer came in time and what the
// runtime said after the call was cancelled.
std::string callText(const ServiceTrace& v) {
    // When the call was given up on, the status is not the service's answer, so it is put in
    // brackets after the timeout instead of standing alone.
    if (!v.callGivenUp) return describeStatus(v.callStatus);
    return "no answer within " + std::to_string(rpcCallTimeoutSeconds) +
           " s, given up on (then " + describeStatus(v.callStatus) + ")";
}

// What a call given up on means for the badge run as a FastCGI application
// (platform/hung_call_rule.h); a CGI badge calls again on every request.
const std::string fastcgiHoldText =
    "the badge's process would now answer \"(Not enabled here)\" at once, without calling the "
    "service, for " + std::to_string(hungCallQuietMilliseconds / 1000) +
    " s and for as long as this call has not ended";

// The reply code is what the client made of the call, so the text names its source. A failed call
// comes first, as there is no reply to interpret then; a reply of -1 comes next; what is left is
// read as the plain answer, where 1 means enabled.
std::string replyCodeText(const ScannerTrace& s) {
    std::string code = std::to_string(s.commandResult);
    if (s.service.called && s.service.callStatus != statusSuccess) {
        return code + ", the client's code for a failed call";
    }
    if (s.service.reply == -1) return code + ", the client's code for a reply of -1";
    return code + (s.commandResult == 1 ? ", scanning enabled" : ", not 1: scanning not enabled");
}

// A choice without a text is the protected badge. The same test picks the status text and the
// template's name, so the three agree.
const char* badgeName(const StatusReport* r) {
    return r->decision.choice.text ? "warning" : "protected";
}

const char* statusText(const StatusReport* r) {
    return r->decision.choice.text ? r->decision.choice.text : r->decision.statusText;
}

std::string templateText(const StatusReport* r) {
    return std::string("resource ") + r->decision.choice.resourceName + " of type GIF, the " +
           (r->decision.choice.text ? "warning" : "protected") + " template";
}

std::string moduleText(const StatusReport* r) {
    const TemplateTrace& t = r->templateLookup;
    std::string name = std::string("\"") + r->moduleName + "\"";
    if (t.moduleByName) return name + ", found by that name";
    if (t.ownModule) return name + " names no module: the program's own module instead";
    return name + " names no module, and the program's own module is not found either";
}

// Decoding is the last step of the template lookup, so this one flag stands for all the steps
// before it.
int templateFound(const StatusReport* r) { return r->templateLookup.decoded; }

// To be used only when templateFound holds, as the frames and the loop count describe a decoded
// GIF. Both callers test that first.
std::string foundText(const StatusReport* r) {
    return plural(r->templateLookup.size, "byte") + ", " + plural(static_cast<uint64_t>(r->frames), "frame") +
           ", loop count " + std::to_string(r->loopCount);
}

// Names the first step of the lookup that failed: module, resource, loading, reading, decoding. It
// assumes that one did fail: called for a template that was found, it would fall through to "does
// not decode as a GIF".
std::string missingText(const StatusReport* r) {
    const TemplateTrace& t = r->templateLookup;
    std::string resource = std::string("resource ") + r->decision.choice.resourceName;
    std::string reason;
    if (!t.moduleByName && !t.ownModule) {
        reason = "no module to look in";
    } else if (!t.resourceFound) {
        // A module found by name need not be the program, and a resource missing from it may well
        // be in the program. The sentence says which of the two was searched.
        reason = "no " + resource + " of type GIF in " +
                 (r->lookedInProgram ? std::string("the program")
                                     : "\"" + std::string(r->moduleName) +
                                           "\", the module found by that name, not the program");
    } else if (!t.resourceLoaded) {
        reason = resource + " could not be loaded";
    } else if (!t.locked) {
        reason = resource + " (" + plural(t.size, "byte") + ") could not be read";
    } else {
        reason = resource + " (" + plural(t.size, "byte") + ") does not decode as a GIF";
    }
    return reason + "; the badge writes only \"" + r->decision.choice.errorText +
           "\" to standard error";
}

// --- Plain English ---------------------------------------------------------

void line(std::string* out, const std::string& label, const std::string& value) {
    *out += label + ": " + value + "\n";
}

void accountLine(std::string* out, const StatusReport* r) {
    line(out, "account", r->accountKnown ? r->account : "not known, the system did not say");
}

// Prints the steps as far as the probe got, so the last line before the verdict shows where it
// stopped. The verdict is printed in every case.
void definitionsLines(std::string* out, const StatusReport* r) {
    const DefinitionsTrace& d = r->definitions;
    line(out, "registry key", std::string("HKEY_LOCAL_MACHINE\\") + d.keyPath);
    // Just the first opensTried entries were filled in; a failed open keeps its line, so the
    // reader sees which registry view was tried before the one that worked.
    for (int i = 0; i < d.opensTried; i++) line(out, openLabel(d.opens[i]), describeStatus(d.opens[i].status));
    if (!d.queried) {
        line(out, std::string("query of value ") + d.valueName, "not made, as the key did not open");
    } else {
        line(out, std::string("query of value ") + d.valueName, describeStatus(d.queryStatus));
        if (sizeKnown(d)) line(out, "value size", sizeText(d));
        // The size is shown for a value that is too long, but its bytes are not: they count as
        // read only after a successful query. A successful query of an empty value says "none".
        if (d.queryStatus == statusSuccess) {
            line(out, "value bytes", d.bytesRead ? hexBytes(d.record, d.bytesRead) : "none");
        }
    }
    if (d.compared) {
        line(out, "stored date", dateText(&d.stored, d.storedValid));
        line(out, "local clock", dateText(&d.localNow, d.localValid));
        line(out, "age", ageText(d));
    }
    line(out, "definitions", definitionsVerdict(r));
}

void scannerLines(std::string* out, const StatusReport* r) {
    const ScannerTrace& s = r->scanner;
    // The version word and the path only as the probe read them: the badge
    // reads the word only when it asks the scanner.
    if (r->decision.scannerAsked) {
        line(out, "version word", versionText(s));
        line(out, "scanner path", pathText(s));
    }
    if (r->decision.scannerAsked && s.windowsNt) {
        const ServiceTrace& v = s.service;
        // Each step of the call has its own flag for having been tried, and a step not tried gets
        // no line. Without the flags an untouched status could be taken for the result of a step.
        if (v.composed) {
            line(out, "compose string binding", describeStatus(v.composeStatus));
            if (v.composeStatus == statusSuccess) line(out, "string binding", utf8FromWide(v.stringBinding));
        }
        if (v.bindingTried) line(out, "binding from the string binding", describeStatus(v.bindingStatus));
        if (v.called) {
            line(out, "call of operation 0 with command " + std::to_string(s.commandSent),
                 callText(v));
            if (v.callStatus == statusSuccess) line(out, "service reply", std::to_string(v.reply));
        }
        // Hangs on the binding and not on the call's success, so a failed call has a reply code
        // but no service reply; replyCodeText explains the code.
        if (r->decision.running) line(out, "reply code", replyCodeText(s));
        if (v.unbindTried) line(out, "unbind", describeStatus(v.unbindStatus));
    } else if (r->decision.scannerAsked) {
        line(out, std::string("device ") + s.deviceName,
             s.deviceOpened ? std::string("opened")
                            : "could not be opened, " + describeStatus(s.openError));
        if (s.deviceOpened) {
            // The byte count and the reply below are printed after a failed request too; the words
            // "failed with" tell the reader not to take them for an answer.
            line(out, "device request with control code " + std::to_string(s.controlCode),
                 (s.controlSucceeded ? std::string("succeeded, ")
                                     : "failed with " + describeStatus(s.controlError) + ", ") +
                     plural(s.bytesReturned, "byte") + " returned");
            line(out, "device reply", hex32(static_cast<uint32_t>(s.enabled)) + " (" +
                                          std::to_string(s.enabled) + ")");
        }
    }
    line(out, "scanner", scannerOutcome(r).verdict);
    // The call flags are enough here without scannerAsked, since a call can be given up on only if
    // it was made.
    if (s.windowsNt && s.service.called && s.service.callGivenUp) {
        line(out, "as a FastCGI application", fastcgiHoldText);
    }
}

void decisionLines(std::string* out, const StatusReport* r) {
    line(out, "badge", badgeName(r));
    line(out, "status text", statusText(r));
    line(out, "template", templateText(r));
    line(out, "template module", moduleText(r));
    if (templateFound(r)) {
        line(out, "template found", foundText(r));
    } else {
        line(out, "template missing", missingText(r));
    }
    line(out, "exit status", std::to_string(r->exitStatus));
}

// --- JSON ------------------------------------------------------------------

void jsonStatus(JsonWriter* json, const char* key, int made, long status) {
    // A step that was not made becomes null instead of an object, so a reader of the JSON can tell
    // it from a step that ended with status 0.
    if (!made) {
        jsonNull(json, key);
        return;
    }
    jsonBeginObject(json, key);
    jsonInteger(json, "status", status);
    jsonString(json, "meaning", statusMeaning(status));
    jsonEnd(json);
}

void jsonDate(JsonWriter* json, const char* key, const SystemTime* time, int valid) {
    jsonBeginObject(json, key);
    jsonString(json, "fields", formatFields(time).c_str());
    jsonBoolean(json, "valid", valid);
    // Kept in a named string because jsonString takes a bare pointer, which has to stay valid
    // through the call. A valid date gets null as its problem, not an empty string.
    std::string problem = valid ? "" : dateProblem(time);
    if (!valid && problem.empty()) problem = "the system would not convert it";
    jsonString(json, "problem", valid ? nullptr : problem.c_str());
    jsonEnd(json);
}

void definitionsJson(JsonWriter* json, const StatusReport* r) {
    const DefinitionsTrace& d = r->definitions;
    jsonBeginObject(json, "registry");
    jsonString(json, "root", "HKEY_LOCAL_MACHINE");
    jsonString(json, "key", d.keyPath);
    jsonString(json, "value", d.valueName);
    jsonBeginArray(json, "opens");
    for (int i = 0; i < d.opensTried; i++) {
        // No key, as this object is an element of the "opens" array and not a member.
        jsonBeginObject(json, nullptr);
        jsonString(json, "view", viewName(d.opens[i].view));
        jsonInteger(json, "bits", viewBits(d.opens[i].view));
        jsonInteger(json, "status", d.opens[i].status);
        jsonString(json, "meaning", statusMeaning(d.opens[i].status));
        jsonEnd(json);
    }
    jsonEnd(json);
    if (!d.queried) {
        jsonNull(json, "query");
    } else {
        jsonBeginObject(json, "query");
        jsonInteger(json, "status", d.queryStatus);
        jsonString(json, "meaning", statusMeaning(d.queryStatus));
        jsonIntegerIf(json, "size", sizeKnown(d), d.valueSize);
        jsonIntegerIf(json, "type", sizeKnown(d), d.valueType);
        jsonString(json, "typeName", sizeKnown(d) ? registryTypeName(d.valueType) : nullptr);
        // The bytes need success, while size and type above are also given for a value that is too
        // long. So a 20-byte value has size 20 and null for its bytes.
        const bool read = d.queryStatus == statusSuccess;
        const std::string bytes = read ? hexBytes(d.record, d.bytesRead) : std::string();
        jsonString(json, "bytes", read ? bytes.c_str() : nullptr);
        jsonEnd(json);
    }
    jsonEnd(json);
}

// The definitions' verdict and age, the same members for either product.
void definitionsAgeJson(JsonWriter* json, const StatusReport* r) {
    // ageTraceOf picks the product's own trace, which is how both products get the same members
    // from one function. The members are written even without a value, as null, so the object
    // keeps its shape.
    const DefinitionsTrace& d = *ageTraceOf(r);
    jsonBeginObject(json, "definitions");
    jsonBoolean(json, "present", r->decision.present);
    if (d.compared) {
        jsonDate(json, "stored", &d.stored, d.storedValid);
        jsonDate(json, "localClock", &d.localNow, d.localValid);
    } else {
        jsonNull(json, "stored");
        jsonNull(json, "localClock");
    }
    if (d.differenceTaken) {
        Age age = ageOf(&d.difference, d.inFuture);
        jsonBeginObject(json, "age");
        jsonInteger(json, "days", static_cast<long long>(age.days));
        jsonInteger(json, "hours", age.hours);
        jsonBoolean(json, "ahead", age.ahead);
        jsonEnd(json);
    } else {
        jsonNull(json, "age");
    }
    jsonBoolean(json, "fresh", r->decision.fresh);
    jsonString(json, "verdict", definitionsVerdict(r));
    jsonEnd(json);
}

// The scanner's members both products end with.
void scannerOutcomeJson(JsonWriter* json, const StatusReport* r) {
    // Adds to the object the caller has open and does not close it, so it must be called between
    // that caller's jsonBeginObject and jsonEnd.
    jsonBoolean(json, "running", r->decision.running);
    // Written as a number, unlike "running", so the value held by the decision is passed on as it
    // is.
    jsonInteger(json, "enabled", r->decision.enabled);
    const ScannerOutcome outcome = scannerOutcome(r);
    jsonString(json, "outcome", outcome.keyword);
    jsonString(json, "verdict", outcome.verdict.c_str());
}

// ClamAV's scanner: clamd's own steps are in the "clamav" member.
void clamdScannerJson(JsonWriter* json, const StatusReport* r) {
    jsonBeginObject(json, "scanner");
    jsonBoolean(json, "asked", r->decision.scannerAsked);
    scannerOutcomeJson(json, r);
    jsonEnd(json);
}

void scannerJson(JsonWriter* json, const StatusReport* r) {
    const ScannerTrace& s = r->scanner;
    const int asked = r->decision.scannerAsked;
    jsonBeginObject(json, "scanner");
    jsonBoolean(json, "asked", asked);
    jsonIntegerIf(json, "versionWord", asked, s.version);
    // Built even when the scanner was not asked, but then replaced by null below, as the word was
    // not read by the probe in that case.
    const std::string version = versionText(s);
    jsonString(json, "version", asked ? version.c_str() : nullptr);
    if (asked) {
        jsonBoolean(json, "windowsNt", s.windowsNt);
    } else {
        jsonNull(json, "windowsNt");
    }
    jsonString(json, "path", !asked ? nullptr : s.windowsNt ? "service" : "device");
    // When the scanner was asked, one of "service" and "device" is an object and the other null;
    // when it was not, both are null.
    if (asked && s.windowsNt) {
        const ServiceTrace& v = s.service;
        jsonBeginObject(json, "service");
        jsonStatus(json, "compose", v.composed, v.composeStatus);
        std::string binding = utf8FromWide(v.stringBinding);
        jsonString(json, "stringBinding", v.composed && v.composeStatus == 0 ? binding.c_str() : nullptr);
        jsonStatus(json, "binding", v.bindingTried, v.bindingStatus);
        jsonStatus(json, "call", v.called, v.callStatus);
        if (v.called) {
            jsonBoolean(json, "callGivenUp", v.callGivenUp);
        } else {
            jsonNull(json, "callGivenUp");
        }
        // How long a FastCGI badge would answer without calling after this.
        jsonIntegerIf(json, "fastcgiHoldSeconds", v.called && v.callGivenUp,
                      hungCallQuietMilliseconds / 1000);
        // After a failed call the reply is null while the reply code is still given, as that code
        // needs only the binding.
        jsonIntegerIf(json, "reply", v.called && v.callStatus == statusSuccess, v.reply);
        jsonIntegerIf(json, "replyCode", r->decision.running, s.commandResult);
        jsonStatus(json, "unbind", v.unbindTried, v.unbindStatus);
        jsonEnd(json);
    } else {
        jsonNull(json, "service");
    }
    if (asked && !s.windowsNt) {
        jsonBeginObject(json, "device");
        jsonString(json, "name", s.deviceName);
        jsonBoolean(json, "opened", s.deviceOpened);
        // The flag is turned round: an error exists only if the opening failed, and an opened
        // device gets null.
        jsonStatus(json, "openError", !s.deviceOpened, s.openError);
        // These members are left out, not set to null, when the device did not open, so a reader
        // has to look at "opened" first.
        if (s.deviceOpened) {
            jsonInteger(json, "controlCode", s.controlCode);
            jsonBoolean(json, "requestSucceeded", s.controlSucceeded);
            jsonStatus(json, "requestError", !s.controlSucceeded, s.controlError);
            jsonInteger(json, "bytesReturned", s.bytesReturned);
            jsonInteger(json, "reply", s.enabled);
        }
        jsonEnd(json);
    } else {
        jsonNull(json, "device");
    }
    scannerOutcomeJson(json, r);
    jsonEnd(json);
}

void decisionJson(JsonWriter* json, const StatusReport* r) {
    jsonBeginObject(json, "decision");
    jsonString(json, "badge", badgeName(r));
    jsonString(json, "statusText", statusText(r));
    jsonInteger(json, "x", r->decision.choice.x);
    jsonString(json, "resource", r->decision.choice.resourceName);
    jsonString(json, "module", r->moduleName);
    jsonBoolean(json, "moduleFoundByName", r->templateLookup.moduleByName);
    jsonBoolean(json, "templateFound", templateFound(r));
    // Known as soon as the resource was found, so a template that could not be loaded or decoded
    // still has its size here.
    jsonIntegerIf(json, "templateSize", r->templateLookup.resourceFound, r->templateLookup.size);
    // Either the frames and loop count have values and "missing" is null, or the other way round.
    if (templateFound(r)) {
        jsonInteger(json, "frames", r->frames);
        jsonInteger(json, "loopCount", r->loopCount);
        jsonNull(json, "missing");
    } else {
        jsonNull(json, "frames");
        jsonNull(json, "loopCount");
        jsonString(json, "missing", missingText(r).c_str());
    }
    jsonEnd(json);
}

}  // namespace

std::string reportText(const StatusReport* report) {
    std::string out;
    accountLine(&out, report);
    if (clamavAsked(report)) {
        clamavLines(&out, report);
    } else {
        // Written for the Windows scanner alone; in ClamAV's branch the whole product part is left
        // to clamavLines.
        line(&out, "product", "the Windows scanner (registry record, device or service)");
        definitionsLines(&out, report);
        scannerLines(&out, report);
    }
    decisionLines(&out, report);
    return out;
}

std::string reportJson(const StatusReport* report) {
    // The empty braces set the depth and the counters to zero; without them these plain fields
    // would start with arbitrary values.
    JsonWriter json{};
    jsonBeginObject(&json, nullptr);
    jsonString(&json, "account", report->accountKnown ? report->account : nullptr);
    jsonString(&json, "product", productName(report));
    if (clamavAsked(report)) {
        clamavJson(&json, report);
        definitionsAgeJson(&json, report);
        clamdScannerJson(&json, report);
    } else {
        definitionsJson(&json, report);
        definitionsAgeJson(&json, report);
        scannerJson(&json, report);
    }
    decisionJson(&json, report);
    jsonInteger(&json, "exitStatus", report->exitStatus);
    // Closes the outermost object; the text is complete JSON only after this, so nothing may be
    // added later.
    jsonEnd(&json);
    return json.text + "\n";
}

// The pointer leads into the report itself, so it is good only as long as the report is.
const DefinitionsTrace* ageTraceOf(const StatusReport* report) {
    return clamavAsked(report) ? &report->clamav.age : &report->definitions;
}

const char* definitionsVerdictOf(const StatusReport* report) { return definitionsVerdict(report); }

std::string scannerVerdictOf(const StatusReport* report) { return scannerOutcome(report).verdict; }

const char* statusTextOf(const StatusReport* report) { return statusText(report); }

// Meant for a report whose template was not found, as the check line uses it; see missingText for
// what it assumes.
std::string templateMissingOf(const StatusReport* report) { return missingText(report); }
