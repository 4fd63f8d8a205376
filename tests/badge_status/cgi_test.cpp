// badge-status as a CGI program, and what it does when its report cannot
// be written: who may see the report (the loopback check, the proxy
// headers), the query, the answer's header, the account line, the exit
// statuses. On the fake platform, whose environment the tests set.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "badge_status/cgi_request.h"
#include "badge_status/status_report.h"
#include "json_reader.h"
#include "tests/support/badge_fixture.h"

namespace {

const SystemTime localNow{.wYear = 2026, .wMonth = 12, .wDay = 22, .wHour = 10, .wMinute = 30};
const SystemTime tenDaysAgo{.wYear = 2026, .wMonth = 12, .wDay = 12, .wHour = 10, .wMinute = 30};
const std::string plainHeader =
    "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n\r\n";
const std::string jsonHeader = "Content-Type: application/json\r\nCache-Control: no-store\r\n\r\n";
const std::string forbidden =
    "Status: 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n\r\n";
const std::string onlyThisHost = "badge-status answers only requests made on this host itself: ";

using Environment = std::vector<std::pair<std::string, std::string>>;

// A host with fresh definitions and an enabled scanner, so that a report,
// once made, has every part.
void host(const Environment& environment) {
    resetFakePlatform();
    fakePlatform.localTime = localNow;
    recordUpdate(tenDaysAgo);
    fakePlatform.reply = 1;
    for (const auto& [name, value] : environment) fakeSetEnvironment(name, value);
}

ProgramRun runStatus(std::vector<std::string> words) {
    words.insert(words.begin(), "C:\\inetpub\\badge-status\\badge-status.exe");
    return runProgram(statusMain, words);
}

// The console report for the same host, which the CGI answer must carry.
std::string consoleReport(const std::vector<std::string>& options) {
    host({});
    return runStatus(options).out;
}

TEST(LoopbackAddress, EverySpellingOfTheLoopbackAndNothingElse) {
    const char* const loopback[] = {
        "127.0.0.1", "127.0.0.2", "127.255.255.254", "127.1.2.3", "127.000.000.001",
        "::1", "0:0:0:0:0:0:0:1", "0000:0000:0000:0000:0000:0000:0000:0001", "::0:1", "0::1",
        "::0001", "0:0::0:1", "::ffff:127.0.0.1", "::FFFF:127.0.0.1", "0:0:0:0:0:ffff:127.0.0.2",
        "0000:0000:0000:0000:0000:FFFF:127.1.1.1", "::ffff:7f00:1", "::ffff:7F00:0001",
        "[::1]", "[0:0:0:0:0:0:0:1]", "[::ffff:127.0.0.1]",
    };
    const char* const others[] = {
        "", "128.0.0.1", "126.255.255.255", "10.0.0.1", "0.0.0.0", "192.168.1.127",
        "127.0.0", "127.0.0.1.1", "127.0.0.256", "127.0.0.1 ", " 127.0.0.1", "127.0.0.-1",
        "0127.0.0.1", "127.0.0.0001", "0x7f.0.0.1", "2130706433", "localhost", "127.0.0.1:80",
        "::", "::2", "::0:2", "1::1", "fe80::1", "::1%1", "::1:", ":::1", "::1::", ":1",
        "0:0:0:0:0:0:0:0:1", "0:0:0:0:0:0:0", "0:0:0:0:0:0:0:0:0", "::00001", "::g",
        "::127.0.0.1", "::ffff:10.0.0.1", "::ffff:128.0.0.1", "::fffe:127.0.0.1",
        "::ffff:127.0.0.1.1", "::ffff:127.0.0", "::ffff:7e00:1", "[127.0.0.1]", "[::1", "::1]",
        "[]", "[::2]", "0:0:0:0:0:ffff:127.0.0.1:0",
    };
    for (const char* text : loopback) EXPECT_EQ(isLoopbackAddress(text), 1) << text;
    for (const char* text : others) EXPECT_EQ(isLoopbackAddress(text), 0) << "\"" << text << "\"";
    EXPECT_EQ(isLoopbackAddress(nullptr), 0);
    std::string longSpelling = "0000:0000:0000:0000:0000:0000:0000:0001";
    EXPECT_EQ(isLoopbackAddress(("[" + longSpelling + "]").c_str()), 1);
    EXPECT_EQ(isLoopbackAddress(("0" + longSpelling).c_str()), 0);
    EXPECT_EQ(isLoopbackAddress(std::string(200, '1').c_str()), 0);
}

// Which requests see the report: from this host, straight. Every other one
// gets 403 and one line why, no byte of the report, and nothing is asked of
// the host.
TEST(StatusCgi, AnswersOnlyRequestsStraightFromThisHost) {
    const Environment cgi = {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"},
                             {"QUERY_STRING", ""}};
    auto with = [&cgi](Environment more) {
        Environment environment = cgi;
        environment.insert(environment.end(), more.begin(), more.end());
        return environment;
    };
    const struct {
        const char* name;
        Environment environment;
        const char* refusal;  // none: the report
    } cases[] = {
        {"127.0.0.1", with({{"REMOTE_ADDR", "127.0.0.1"}}), nullptr},
        {"127.8.9.10", with({{"REMOTE_ADDR", "127.8.9.10"}}), nullptr},
        {"::1", with({{"REMOTE_ADDR", "::1"}}), nullptr},
        {"zeros written out", with({{"REMOTE_ADDR", "0:0:0:0:0:0:0:1"}}), nullptr},
        {"zero-padded", with({{"REMOTE_ADDR", "0000:0000:0000:0000:0000:0000:0000:0001"}}),
         nullptr},
        {"IPv4-mapped", with({{"REMOTE_ADDR", "::ffff:127.0.0.1"}}), nullptr},
        {"bracketed", with({{"REMOTE_ADDR", "[::1]"}}), nullptr},
        {"another host", with({{"REMOTE_ADDR", "192.0.2.7"}}),
         "REMOTE_ADDR 192.0.2.7 is not a loopback address."},
        {"another IPv6 host", with({{"REMOTE_ADDR", "2001:db8::1"}}),
         "REMOTE_ADDR 2001:db8::1 is not a loopback address."},
        {"IPv4-mapped other host", with({{"REMOTE_ADDR", "::ffff:192.0.2.7"}}),
         "REMOTE_ADDR ::ffff:192.0.2.7 is not a loopback address."},
        {"a name, not an address", with({{"REMOTE_ADDR", "localhost"}}),
         "REMOTE_ADDR is not a loopback address."},
        {"markup in the address", with({{"REMOTE_ADDR", "<b>127.0.0.1</b>\r\nX: y"}}),
         "REMOTE_ADDR is not a loopback address."},
        {"empty", with({{"REMOTE_ADDR", ""}}), "REMOTE_ADDR is empty."},
        {"missing", cgi, "the web server passed no REMOTE_ADDR."},
        {"X-Forwarded-For",
         with({{"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_X_FORWARDED_FOR", "192.0.2.7"}}),
         "the request came through a proxy (HTTP_X_FORWARDED_FOR is set)."},
        {"Forwarded", with({{"REMOTE_ADDR", "::1"}, {"HTTP_FORWARDED", "for=192.0.2.7"}}),
         "the request came through a proxy (HTTP_FORWARDED is set)."},
        {"Via", with({{"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_VIA", "1.1 proxy"}}),
         "the request came through a proxy (HTTP_VIA is set)."},
        {"an empty proxy header", with({{"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_VIA", ""}}),
         "the request came through a proxy (HTTP_VIA is set)."},
        {"another host through a proxy",
         with({{"REMOTE_ADDR", "192.0.2.7"}, {"HTTP_X_FORWARDED_FOR", "127.0.0.1"}}),
         "REMOTE_ADDR 192.0.2.7 is not a loopback address."},
    };
    const std::string report = consoleReport({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host(c.environment);
        ProgramRun run = runStatus({});
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fakePlatform.binaryMode);
        EXPECT_EQ(fakePlatform.bytesBeforeBinaryMode, 0u);
        if (!c.refusal) {
            EXPECT_EQ(run.status, statusExitProtected);
            EXPECT_EQ(run.out, plainHeader + report);
            continue;
        }
        EXPECT_EQ(run.status, statusExitRefused);
        EXPECT_EQ(run.out, forbidden + onlyThisHost + c.refusal + "\n");
        EXPECT_TRUE(fakePlatform.viewsAsked.empty()) << "nothing probed";
        EXPECT_EQ(fakePlatform.accountReads, 0);
        EXPECT_TRUE(fakePlatform.modulesAsked.empty());
    }
}

// ?json gives the JSON form; a web server also passes a query without "="
// as arguments, which are no options here. Any other query is refused.
TEST(StatusCgi, QueryChoosesTheForm) {
    const std::string text = plainHeader + consoleReport({});
    const std::string json = jsonHeader + consoleReport({"--json"});
    const std::string badQuery =
        "Status: 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Cache-Control: no-store\r\n\r\n"
        "badge-status takes no query but \"json\" (badge-status.exe?json).\n";
    const struct {
        const char* query;  // none: QUERY_STRING not set
        std::vector<std::string> arguments;
        int status;
        const std::string* answer;
    } cases[] = {
        {"", {}, statusExitProtected, &text},
        {nullptr, {}, statusExitProtected, &text},
        {"json", {"json"}, statusExitProtected, &json},
        {"json", {}, statusExitProtected, &json},
        {"", {"--json"}, statusExitProtected, &text},
        {"", {"--help"}, statusExitProtected, &text},
        {"", {"--no-such-option"}, statusExitProtected, &text},
        {"JSON", {"JSON"}, statusExitUsage, &badQuery},
        {"json=1", {}, statusExitUsage, &badQuery},
        {"verbose", {"verbose"}, statusExitUsage, &badQuery},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query ? c.query : "(not set)") + " " +
                     (c.arguments.empty() ? "" : c.arguments[0]));
        Environment environment = {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REMOTE_ADDR", "127.0.0.1"}};
        if (c.query) environment.emplace_back("QUERY_STRING", c.query);
        host(environment);
        ProgramRun run = runStatus(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, *c.answer);
        EXPECT_EQ(run.err, "");
        if (c.answer == &json) {
            bool ok = false;
            readJson(run.out.substr(jsonHeader.size()), &ok);
            EXPECT_TRUE(ok);
        }
    }
}

// A report that does not get out whole is not a success: neither on the
// console nor as a CGI answer, whatever the badge would be.
TEST(StatusToolOutput, ReportNotWrittenWholeExitsWithItsOwnStatus) {
    const Environment cgi = {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REMOTE_ADDR", "127.0.0.1"}};
    const struct {
        const char* name;
        Environment environment;
        std::vector<std::string> options;
    } runs[] = {
        {"lines", {}, {}},
        {"JSON", {}, {"--json"}},
        {"usage", {}, {"--help"}},
        {"CGI answer", cgi, {}},
    };
    for (size_t room : {size_t{0}, size_t{1}, size_t{100}}) {
        for (const auto& r : runs) {
            SCOPED_TRACE(std::string(r.name) + ", room for " + std::to_string(room));
            host(r.environment);
            fakePlatform.stdoutCapacity = room;
            EXPECT_EQ(runStatus(r.options).status, statusExitNotWritten);
        }
    }
    // With room for all of it, the same runs succeed.
    for (const auto& r : runs) {
        host(r.environment);
        EXPECT_NE(runStatus(r.options).status, statusExitNotWritten) << r.name;
    }
}

TEST(StatusToolOutput, ReportNamesTheAccountItRunsAs) {
    const struct {
        bool known;
        const char* name;
        const char* line;
    } cases[] = {
        {true, "IUSR", "account: IUSR"},
        {true, "DefaultAppPool", "account: DefaultAppPool"},
        {false, "", "account: not known, the system did not say"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        host({});
        fakePlatform.accountKnown = c.known;
        fakePlatform.accountName = c.name;
        ProgramRun text = runStatus({});
        EXPECT_EQ(text.out.substr(0, text.out.find('\n')), c.line);
        host({});
        fakePlatform.accountKnown = c.known;
        fakePlatform.accountName = c.name;
        ProgramRun json = runStatus({"--json"});
        bool ok = false;
        JsonValue report = readJson(json.out, &ok);
        ASSERT_TRUE(ok);
        const JsonValue* account = report.at("account");
        ASSERT_NE(account, nullptr);
        if (c.known) {
            EXPECT_EQ(account->text, c.name);
        } else {
            EXPECT_EQ(account->kind, JsonValue::null);
        }
    }
}

}  // namespace
