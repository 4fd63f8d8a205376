// badge-status's door on the fake platform: the grant's form, the key's
// comparison, --open and --close, and the life of a grant as CGI requests
// meet it (opened, used, expired and removed, closed), with every grant
// file that must not open it: a folder, too large, damaged, another
// account's, writable by others, far in the future.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "badge_status/door_grant.h"
#include "badge_status/monitoring.h"
#include "badge_status/status_report.h"
#include "tests/support/badge_fixture.h"

namespace {

// Runs statusMain whole on a fake platform and judges it by exit status, output and the files it
// leaves. Command-line steps go through runStatus; web requests go through request, which puts CGI
// variables around the same call. The global fakePlatform carries the grant file, the clock and
// the random source from one run to the next, so host comes before the clock changes and failure
// switches of a test. Two tests skip the program and call the grant's parser and the key
// comparison directly. expectRefused holds the form of a refusal, so that tests supply just the
// reason.
const std::string program = "C:\\inetpub\\badge-status\\badge-status.exe";
const std::string grantPath = "C:\\inetpub\\badge-status\\badge-status.grant";
const std::string doorPrefix = "badge-status answers only while its door is open: ";
const std::string howToOpen =
    "; run \"badge-status --open 10\" on this host and open the URL it prints.\n";
const std::string forbidden =
    "Status: 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n\r\n";
const std::string plainHeader =
    "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n\r\n";
// 2026-12-22 09:30:00 UTC, the fake's clock.
const int64_t fakeNow = 1797931800;

// The program's path goes in as argv[0]. Both streams are emptied so that a test reads one run's
// output, while files, clock and environment stay as they were; that is how a grant opened by one
// call is met by the next.
ProgramRun runStatus(std::vector<std::string> words) {
    words.insert(words.begin(), program);
    fakePlatform.standardOutput.clear();
    fakePlatform.standardError.clear();
    return runProgram(statusMain, words);
}

// The fake's UTC clock set to Unix seconds.
void setClock(int64_t seconds) {
    // FILETIME counts 100-nanosecond ticks from 1601, so Unix seconds are multiplied by ten
    // million and moved by the ticks between 1601 and 1970. For fakeNow + 600 the fake then reads
    // 09:40:00 UTC.
    const uint64_t ticks = 116444736000000000ull + static_cast<uint64_t>(seconds) * 10000000ull;
    FileTime time{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
    ASSERT_TRUE(platformFileTimeToSystemTime(&time, &fakePlatform.utcTime));
}

// A host with nothing installed; its random source gives bytes 0x10, 0x11, ...
void host() {
    resetFakePlatform();
    // Thirty-two bytes from 0x10 to 0x2f, at two hex digits a byte, give the 64 digits of
    // expectedKey.
    for (int i = 0; i < 32; i++) fakePlatform.randomBytes.push_back(static_cast<uint8_t>(0x10 + i));
}

const std::string expectedKey = "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f";

// A GET from this host, as a web server sets it, with this query.
ProgramRun request(const std::string& query) {
    // Clearing before and after keeps the CGI variables to this one run. Left behind, they would
    // make a later --open or --close in the same test look like a web request, where arguments are
    // no options. Files and clock are left alone, so successive requests meet the same grant.
    fakePlatform.environment.clear();
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"},
             {"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_HOST", "localhost"},
             {"QUERY_STRING", query}}) {
        fakeSetEnvironment(name, value);
    }
    fakePlatform.standardOutput.clear();
    fakePlatform.standardError.clear();
    // expectRefused reads this list to tell whether the host was probed, so views from an earlier
    // served request must not linger in it.
    fakePlatform.viewsAsked.clear();
    ProgramRun run = runStatus({});
    fakePlatform.environment.clear();
    return run;
}

std::string grantBytes(int64_t expires, const std::string& key) {
    DoorGrant grant{.expires = expires, .key = {}};
    // std::string::copy writes no terminating NUL; the one that ends the key comes from the zeroed
    // array above.
    key.copy(grant.key, doorKeyDigits);
    return formatDoorGrant(&grant);
}

// Gives a pointer into the fake's own file list, or null when no grant is there. A change to that
// list can leave it dangling, so the reopening test copies the first grant before it runs the
// program again.
const std::string* grantFile() {
    for (const auto& file : fakePlatform.files) {
        if (file.first == grantPath) return &file.second;
    }
    return nullptr;
}

// The complete response is compared, so an extra header or a changed word fails. The 403 is for
// the web client; the process separately ends with statusExitRefused.
void expectRefused(const ProgramRun& run, const std::string& why) {
    EXPECT_EQ(run.status, statusExitRefused);
    EXPECT_EQ(run.out, forbidden + doorPrefix + why + howToOpen);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fakePlatform.viewsAsked.empty()) << "nothing probed";
    EXPECT_EQ(run.out.find(expectedKey), std::string::npos) << "the key is never shown";
}

TEST(DoorGrant, WrittenFormReadsBackAndNothingElseDoes) {
    const std::string key(64, 'c');
    const std::string good = grantBytes(fakeNow, key);
    EXPECT_EQ(good, "badge-status door grant\nexpires 1797931800\nkey " + key + "\n");
    DoorGrant grant{};
    ASSERT_EQ(parseDoorGrant(good.data(), good.size(), &grant), 1);
    EXPECT_EQ(grant.expires, fakeNow);
    EXPECT_EQ(std::string(grant.key), key);
    // Cut anywhere: no grant.
    for (size_t length = 0; length < good.size(); length++) {
        // The good text is 112 bytes: 24 for the first line, 19 for the expiry and 69 for the key.
        // Lengths 0 to 111 are tried, so even a grant that lacks just its final line end is
        // refused.
        EXPECT_EQ(parseDoorGrant(good.data(), length, &grant), 0) << length;
    }
    // Entries differ from the good grant in one respect apiece, which ties a failure to one rule.
    // The nineteen-digit expiry would still fit an int64_t, so its digit count refuses it and not
    // an overflow. The NUL is added as a one-character string because a C literal would end at it;
    // that key still has 64 characters.
    const struct {
        const char* name;
        std::string bytes;
    } damaged[] = {
        {"a byte more", good + "\n"},
        {"CR LF line ends", "badge-status door grant\r\nexpires 1797931800\r\nkey " + key + "\r\n"},
        {"another first line", "badge-status door grant 2\nexpires 1797931800\nkey " + key + "\n"},
        {"no expiry", "badge-status door grant\nexpires \nkey " + key + "\n"},
        {"a signed expiry", "badge-status door grant\nexpires -1\nkey " + key + "\n"},
        {"nineteen digits", "badge-status door grant\nexpires 1000000000000000000\nkey " + key + "\n"},
        {"a space after the expiry", "badge-status door grant\nexpires 1797931800 \nkey " + key + "\n"},
        {"upper-case hex", "badge-status door grant\nexpires 1797931800\nkey " + std::string(64, 'C') + "\n"},
        {"a letter past f", "badge-status door grant\nexpires 1797931800\nkey " + std::string(63, 'c') + "g\n"},
        {"63 digits", "badge-status door grant\nexpires 1797931800\nkey " + std::string(63, 'c') + "\n"},
        {"65 digits", "badge-status door grant\nexpires 1797931800\nkey " + std::string(65, 'c') + "\n"},
        {"a NUL in the key", "badge-status door grant\nexpires 1797931800\nkey " + std::string(63, 'c') + std::string(1, '\0') + "\n"},
        {"lines swapped", "badge-status door grant\nkey " + key + "\nexpires 1797931800\n"},
    };
    for (const auto& d : damaged) {
        EXPECT_EQ(parseDoorGrant(d.bytes.data(), d.bytes.size(), &grant), 0) << d.name;
    }
}

TEST(DoorKey, OnlyTheWholeKeyIsTheKey) {
    const std::string key = expectedKey;
    EXPECT_EQ(sameDoorKey(key.data(), key.size(), key.c_str()), 1);
    // The short, long and doubled entries would get through a comparison that stopped at the
    // shorter of the two lengths. Changing just the first or the last digit shows that both ends
    // are compared, and the upper-case entry that digits are matched as text and not by their hex
    // value.
    const struct {
        const char* name;
        std::string given;
    } others[] = {
        {"empty", ""},
        {"one digit short", key.substr(0, 63)},
        {"one digit more", key + "0"},
        {"first digit differs", "0" + key.substr(1)},
        {"last digit differs", key.substr(0, 63) + "0"},
        {"upper case", "101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F"},
        {"twice as long", key + key},
    };
    for (const auto& o : others) {
        EXPECT_EQ(sameDoorKey(o.given.data(), o.given.size(), key.c_str()), 0) << o.name;
    }
    // A given key is compared by its length, not up to a NUL.
    std::string withNul = key.substr(0, 32) + std::string(1, '\0') + key.substr(33);
    // One character is replaced, not added, so the length is still 64 (32 + 1 + 31) and a length
    // test alone could not refuse it.
    EXPECT_EQ(sameDoorKey(withNul.data(), withNul.size(), key.c_str()), 0);
}

// --open writes the grant beside the program, from the random source and the
// clock, and prints the URL with the key as the one place the key appears.
TEST(StatusDoor, OpenWritesTheGrantAndPrintsTheOneUrl) {
    // The ends of the permitted range, 1 and 60 minutes, stand beside ordinary values, and the
    // last entry puts --url first to show that the options may come in either order.
    const struct {
        std::vector<std::string> options;
        int minutes;
        std::string url;
    } cases[] = {
        {{"--open", "10"}, 10, "http://localhost/badge-status/badge-status.exe"},
        {{"--open", "1"}, 1, "http://localhost/badge-status/badge-status.exe"},
        {{"--open", "60"}, 60, "http://localhost/badge-status/badge-status.exe"},
        {{"--open", "5", "--url", "https://127.0.0.1:8443/cgi-bin/status"}, 5,
         "https://127.0.0.1:8443/cgi-bin/status"},
        {{"--url", "http://localhost:8080/x.exe", "--open", "30"}, 30,
         "http://localhost:8080/x.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[1]);
        host();
        ProgramRun run = runStatus(c.options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const std::string* written = grantFile();
        ASSERT_NE(written, nullptr);
        // For 10 minutes the expiry is 1797931800 + 600 = 1797932400. Using formatDoorGrant for
        // the expected bytes is sound because the first test pins its form literally.
        EXPECT_EQ(*written, grantBytes(fakeNow + 60 * c.minutes, expectedKey));
        EXPECT_EQ(fakePlatform.files.size(), 1u);
        EXPECT_TRUE(fakePlatform.viewsAsked.empty()) << "nothing probed";
        const std::string url = c.url + "?key=" + expectedKey;
        EXPECT_EQ(run.out.substr(run.out.find('\n') + 1), url + "\n");
        // First and last position also agree when the key is missing; the comparison of the URL
        // line just above rules that out.
        EXPECT_EQ(run.out.find(expectedKey), run.out.rfind(expectedKey)) << "the key once";
        EXPECT_EQ(run.out.rfind("The door is open for ", 0), 0u) << run.out;
    }
    // The minute itself in the first line, until when in UTC.
    host();
    EXPECT_EQ(runStatus({"--open", "10"}).out.substr(0, 61),
              "The door is open for 10 minutes, until 2026-12-22 09:40 UTC. ");
    // A program whose file is named otherwise is named so in the URL.
    host();
    fakePlatform.programPath = "/srv/www/cgi-bin/badge-status";
    ProgramRun posix = runStatus({"--open", "2"});
    // The last part of the URL is the program's file name, here without .exe. The grant's name
    // follows it too: .exe gives way to .grant, and a name without an extension has .grant added.
    EXPECT_NE(posix.out.find("http://localhost/badge-status/badge-status?key="), std::string::npos);
    EXPECT_EQ(fakePlatform.files.at(0).first, "/srv/www/cgi-bin/badge-status.grant");
    // Opened again: a new key over the old grant.
    host();
    runStatus({"--open", "10"});
    const std::string first = *grantFile();
    fakePlatform.randomBytes = {0x99};
    runStatus({"--open", "10"});
    EXPECT_NE(*grantFile(), first);
    EXPECT_EQ(fakePlatform.files.size(), 1u);
}

TEST(StatusDoor, OpenAndCloseRefuseWhatTheyCannotDo) {
    // Minutes are one or two plain digits with a value from 1 to 60: 0 and 61 fall just outside,
    // and 010 is refused for its third digit although it would read as 10.
    const struct {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::string errorStart;  // the first line of standard error
    } cases[] = {
        {"no minutes", {"--open"}, statusExitUsage, "usage: "},
        {"0 minutes", {"--open", "0"}, statusExitUsage, "usage: "},
        {"61 minutes", {"--open", "61"}, statusExitUsage, "usage: "},
        {"a sign", {"--open", "+5"}, statusExitUsage, "usage: "},
        {"three digits", {"--open", "010"}, statusExitUsage, "usage: "},
        {"not a number", {"--open", "ten"}, statusExitUsage, "usage: "},
        {"with --json", {"--open", "10", "--json"}, statusExitUsage, "usage: "},
        {"with --close", {"--open", "10", "--close"}, statusExitUsage, "usage: "},
        {"--url alone", {"--url", "http://localhost/x"}, statusExitUsage, "usage: "},
        {"--url with --close", {"--close", "--url", "http://localhost/x"}, statusExitUsage, "usage: "},
        {"--url with a query", {"--open", "10", "--url", "http://localhost/x?json"}, statusExitUsage, "usage: "},
        {"--url of another scheme", {"--open", "10", "--url", "ftp://localhost/x"}, statusExitUsage, "usage: "},
        {"--url with a space", {"--open", "10", "--url", "http://localhost/a b"}, statusExitUsage, "usage: "},
        {"--url without a value", {"--open", "10", "--url"}, statusExitUsage, "usage: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host();
        ProgramRun run = runStatus(c.options);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.rfind(c.errorStart, 0), 0u) << run.err;
        EXPECT_EQ(grantFile(), nullptr);
        EXPECT_EQ(fakePlatform.fileWrites, 0);
    }
    // With --check, the monitoring system's one UNKNOWN line and nothing on
    // standard error.
    host();
    ProgramRun check = runStatus({"--check", "--open", "10"});
    EXPECT_EQ(check.status, statusExitUsage);
    EXPECT_EQ(check.out.rfind("BADGE UNKNOWN - ", 0), 0u) << check.out;
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(grantFile(), nullptr);
    EXPECT_EQ(fakePlatform.fileWrites, 0);
    // What the host cannot do: exit status 4, one line why, no grant.
    const struct {
        const char* name;
        void (*breakIt)();
        std::string error;
    } failures[] = {
        {"no random bytes", [] { fakePlatform.randomFails = true; },
         "badge-status: the door was not opened: the system's random source gave no key\n"},
        {"the grant not written", [] { fakePlatform.fileWriteFails = true; },
         "badge-status: the door was not opened: could not create " + grantPath +
             ".1.tmp: No space left on device\n"},
        {"no program path", [] { fakePlatform.programPathKnown = false; },
         "badge-status: the door was not opened: the system does not say where this program is\n"},
        {"no valid clock", [] { fakePlatform.utcTime.wMonth = 13; },
         "badge-status: the door was not opened: the system's clock reads no valid date\n"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        host();
        // The switch is thrown after host(), whose reset would undo it.
        f.breakIt();
        ProgramRun run = runStatus({"--open", "10"});
        EXPECT_EQ(run.status, statusExitNotWritten);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, f.error);
        EXPECT_EQ(grantFile(), nullptr);
    }
    host();
    runStatus({"--open", "10"});
    // Set after the opening, which has to succeed first. The grant must then outlast the failed
    // --close, and the error says so, because the door is in fact still open.
    fakePlatform.fileRemoveFails = true;
    ProgramRun stuck = runStatus({"--close"});
    EXPECT_EQ(stuck.status, statusExitNotWritten);
    EXPECT_EQ(stuck.err, "badge-status: the door was not closed: could not remove " + grantPath +
                             ": Permission denied\n");
    EXPECT_NE(grantFile(), nullptr);
}

// One grant from --open to its end: the report only with its key and only
// within its minutes; once expired it is refused and removed, and --close
// ends it at once.
TEST(StatusDoor, GrantLifeFromOpenToExpiryAndClose) {
    // The expected report comes from a plain command-line run on an identical host, with the CGI
    // header put in front. The second host() puts the fake back to its start, so the read counted
    // below belongs to the refused request: one look for the grant.
    host();
    const std::string report = plainHeader + runStatus({}).out;
    host();
    expectRefused(request("key=" + expectedKey), "it is closed");
    EXPECT_EQ(fakePlatform.fileReads, 1);

    ASSERT_EQ(runStatus({"--open", "10"}).status, 0);
    ProgramRun served = request("key=" + expectedKey);
    // With nothing installed the report itself ends in a warning, so statusExitWarning is the sign
    // here that the door let a request through.
    EXPECT_EQ(served.status, statusExitWarning);
    EXPECT_EQ(served.out, report);
    EXPECT_FALSE(fakePlatform.viewsAsked.empty());
    // A query without a key, a wrong key and one a digit short are answered alike. These refusals
    // do not use the grant up: the right key is served again further down.
    expectRefused(request(""), "this request does not carry the opening's key");
    expectRefused(request("json"), "this request does not carry the opening's key");
    expectRefused(request("key=" + std::string(64, '0')), "this request does not carry the opening's key");
    expectRefused(request("key=" + expectedKey.substr(0, 63)),
                  "this request does not carry the opening's key");

    // Ten minutes are 600 seconds, and the expiry is the first second that no longer counts: at
    // 599 the report is served, at 600 it is refused. The removal happens within that refused
    // request, which is why the next one hears that the door is closed and not that it has
    // expired.
    setClock(fakeNow + 599);
    EXPECT_EQ(request("key=" + expectedKey).status, statusExitWarning) << "a second before the end";
    setClock(fakeNow + 600);
    expectRefused(request("key=" + expectedKey), "its last opening has expired");
    EXPECT_EQ(grantFile(), nullptr) << "removed";
    EXPECT_EQ(fakePlatform.filesRemoved, std::vector<std::string>{grantPath});
    expectRefused(request("key=" + expectedKey), "it is closed");

    // Opened again, a new key: the old one opens nothing.
    fakePlatform.randomBytes = {0x77};
    ASSERT_EQ(runStatus({"--open", "5"}).status, 0);
    expectRefused(request("key=" + expectedKey), "this request does not carry the opening's key");
    // The single random byte 0x77 fills the whole key, which is therefore the digit 7 written 64
    // times.
    EXPECT_EQ(request("key=" + std::string(64, '7')).status, statusExitWarning);
    ProgramRun closed = runStatus({"--close"});
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.out, "The door is closed.\n");
    expectRefused(request("key=" + std::string(64, '7')), "it is closed");
    // Closing a closed door is no failure.
    EXPECT_EQ(runStatus({"--close"}).status, 0);

    // An expired grant that this account may not remove stays, refused.
    host();
    runStatus({"--open", "1"});
    // An hour after a one-minute opening. The failed removal changes neither the refusal nor its
    // wording.
    setClock(fakeNow + 3600);
    fakePlatform.fileRemoveFails = true;
    expectRefused(request("key=" + expectedKey), "its last opening has expired");
    EXPECT_NE(grantFile(), nullptr);
}

// A grant file that is not what --open wrote opens nothing, whatever it
// says, and the line says what is wrong with it.
TEST(StatusDoor, GrantFilesThatOpenNothing) {
    const std::string key = "key=" + expectedKey;
    const std::string good = grantBytes(fakeNow + 600, expectedKey);
    // The good grant is 112 bytes, so the second entry makes a file of 712. The limit
    // doorGrantLargest is 512, and 513 is the smallest size above it. That file holds nothing but
    // x and is still reported as too large, so size is judged before form.
    const struct {
        const char* name;
        void (*setUp)(const std::string& good);
        std::string why;
    } cases[] = {
        {"a folder",
         [](const std::string&) { fakePlatform.directories.push_back(grantPath); },
         "its grant is not a plain file (a folder, a link or a device)"},
        {"too large",
         [](const std::string& g) { fakePlatform.files.emplace_back(grantPath, g + std::string(600, ' ')); },
         "its grant file is larger than a grant (" + std::to_string(good.size() + 600) + " bytes)"},
        {"one byte larger than any grant",
         [](const std::string&) { fakePlatform.files.emplace_back(grantPath, std::string(doorGrantLargest + 1, 'x')); },
         "its grant file is larger than a grant (513 bytes)"},
        {"truncated",
         [](const std::string& g) { fakePlatform.files.emplace_back(grantPath, g.substr(0, g.size() - 10)); },
         "its grant file is not a grant (truncated or damaged)"},
        {"empty", [](const std::string&) { fakePlatform.files.emplace_back(grantPath, ""); },
         "its grant file is not a grant (truncated or damaged)"},
        {"another account's",
         [](const std::string& g) {
             fakePlatform.files.emplace_back(grantPath, g);
             fakePlatform.fileOwnerTrusted = false;
         },
         "its grant file is not owned by an administrator or by the program's owner"},
        {"writable by others",
         [](const std::string& g) {
             fakePlatform.files.emplace_back(grantPath, g);
             fakePlatform.fileOthersMayWrite = true;
         },
         "its grant file may be written by other accounts"},
        {"unreadable",
         [](const std::string& g) {
             fakePlatform.files.emplace_back(grantPath, g);
             fakePlatform.fileReadFails = true;
         },
         "its grant file could not be read (could not open " + grantPath + ": Permission denied)"},
        {"expiring later than an opening can",
         [](const std::string&) {
             // An opening lasts 3600 seconds at the longest, so --open cannot have written a grant
             // with 3601 left at this clock. The grant after the loop has exactly 3600 left and is
             // served.
             fakePlatform.files.emplace_back(grantPath, grantBytes(fakeNow + 3601, expectedKey));
         },
         "its grant expires later than an opening can (was the clock set back?)"},
        {"the clock no valid date",
         [](const std::string& g) {
             fakePlatform.files.emplace_back(grantPath, g);
             fakePlatform.utcTime.wDay = 32;
         },
         "the system's clock reads no valid date"},
        {"the program's folder not known",
         [](const std::string& g) {
             fakePlatform.files.emplace_back(grantPath, g);
             fakePlatform.programPathKnown = false;
         },
         "the system does not say where this program is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host();
        // The request keeps files, clock and switches as they are, so what setUp changes is still
        // in force when the program runs.
        c.setUp(good);
        expectRefused(request(key), c.why);
        EXPECT_TRUE(fakePlatform.filesRemoved.empty()) << "only an expired grant is removed";
    }
    // The last minute an opening can reach is still good.
    host();
    fakePlatform.files.emplace_back(grantPath, grantBytes(fakeNow + 3600, expectedKey));
    EXPECT_EQ(request(key).status, statusExitWarning);
}

// Under a web server the arguments (a query without "=" becomes arguments)
// are no options: a request can neither open nor close the door.
TEST(StatusDoor, RequestsCannotOpenOrCloseTheDoor) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--open", "60"}, std::vector<std::string>{"--close"}}) {
        SCOPED_TRACE(arguments[0]);
        host();
        // The --close case needs an open door to leave alone. It is opened before the CGI
        // variables are set, while options still count.
        if (arguments[0] == "--close") runStatus({"--open", "10"});
        // The opening just above writes a file itself, so the count is taken here and compared
        // later instead of being held to zero.
        const size_t writes = static_cast<size_t>(fakePlatform.fileWrites);
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"},
                 {"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_HOST", "localhost"},
                 {"QUERY_STRING", arguments[0] == "--open" ? "--open+60" : "--close"}}) {
            fakeSetEnvironment(name, value);
        }
        // Called directly because request passes no arguments. The plus sign separates words in
        // such a query, so --open+60 arrives as --open and 60.
        ProgramRun run = runStatus(arguments);
        EXPECT_EQ(run.status, statusExitRefused);
        EXPECT_EQ(static_cast<size_t>(fakePlatform.fileWrites), writes);
        EXPECT_TRUE(fakePlatform.filesRemoved.empty());
        EXPECT_EQ(grantFile() != nullptr, arguments[0] == "--close");
    }
}

// HEAD needs the key as GET does; the header alone once it has it.
TEST(StatusDoor, HeadNeedsTheKeyToo) {
    host();
    runStatus({"--open", "10"});
    // With the key, HEAD ends in statusExitProtected although a GET on the same bare host ends in
    // a warning: nothing is probed, so there is no badge to judge by. Both requests come from the
    // IPv6 loopback with a port in the host name, where request uses IPv4.
    for (const auto& [query, status] : std::vector<std::pair<std::string, int>>{
             {"key=" + expectedKey, statusExitProtected}, {"", statusExitRefused}}) {
        fakePlatform.environment.clear();
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "HEAD"},
                 {"REMOTE_ADDR", "::1"}, {"HTTP_HOST", "[::1]:8080"}, {"QUERY_STRING", query}}) {
            fakeSetEnvironment(name, value);
        }
        fakePlatform.standardOutput.clear();
        ProgramRun run = runStatus({});
        EXPECT_EQ(run.status, status) << query;
        if (status == statusExitProtected) {
            EXPECT_EQ(run.out, plainHeader);
        }
        EXPECT_TRUE(fakePlatform.viewsAsked.empty());
    }
}

}  // namespace
