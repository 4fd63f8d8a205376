// badge-status as a CGI program, and what it does when its report cannot
// be written: when it takes itself for one, who may see the report (the
// loopback address, the proxy and client-address headers, Host, Origin and
// Referer), the methods, the query, the answer's header, the names it
// reports in UTF-8, the exit statuses. On the fake platform, whose
// environment the tests set.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "badge_status/cgi_request.h"
#include "badge_status/door_grant.h"
#include "badge_status/monitoring.h"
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
const std::string notAllowed =
    "Status: 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Type: text/plain; "
    "charset=utf-8\r\nCache-Control: no-store\r\n\r\n";
const std::string onlyGetAndHead = "badge-status answers only GET and HEAD requests: ";
const std::string closedDoor = "badge-status answers only while its door is open: ";
const std::string noKey =
    "this request does not carry the opening's key; run \"badge-status --open 10\" on this "
    "host and open the URL it prints.\n";

using Environment = std::vector<std::pair<std::string, std::string>>;

// The door's key of every host here, and the query that carries it.
const std::string doorKey(64, 'a');
const std::string keyQuery = "key=" + doorKey;
std::string keyed(const std::string& more) { return keyQuery + "&" + more; }

// A host with fresh definitions and an enabled scanner, so that a report,
// once made, has every part; its door open for ten minutes with doorKey.
void host(const Environment& environment) {
    resetFakePlatform();
    fakePlatform.localTime = localNow;
    recordUpdate(tenDaysAgo);
    fakePlatform.reply = 1;
    DoorGrant grant{.expires = unixSecondsNow() + 600, .key = {}};
    doorKey.copy(grant.key, doorKeyDigits);
    std::string path;
    doorGrantPath(&path);
    fakePlatform.files.emplace_back(path, formatDoorGrant(&grant));
    for (const auto& [name, value] : environment) fakeSetEnvironment(name, value);
}

// Runs statusMain with the program's path put in front as the first word, as a real command line
// has it. The vector is taken by value, so the insertion does not change the caller's list.
ProgramRun runStatus(std::vector<std::string> words) {
    words.insert(words.begin(), "C:\\inetpub\\badge-status\\badge-status.exe");
    return runProgram(statusMain, words);
}

// The console report for the same host, which the CGI answer must carry.
std::string consoleReport(const std::vector<std::string>& options) {
    // This wipes whatever the fake platform was set to, so a test calls consoleReport() before its
    // own host(), never between host() and runStatus(). The empty environment has no
    // GATEWAY_INTERFACE, which makes this a console run.
    host({});
    return runStatus(options).out;
}

// The variables of a GET request from this host as a web server sets them.
Environment cgiRequest(Environment more = {}) {
    Environment environment = {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"},
                               {"QUERY_STRING", keyQuery},     {"REMOTE_ADDR", "127.0.0.1"},
                               {"HTTP_HOST", "127.0.0.1:8080"}, {"SERVER_PROTOCOL", "HTTP/1.1"}};
    for (const auto& [name, value] : more) {
        bool replaced = false;
        for (auto& variable : environment) {
            if (variable.first == name) {
                variable.second = value;
                replaced = true;
            }
        }
        if (!replaced) environment.emplace_back(name, value);
    }
    return environment;
}

// Nothing of the host was asked: no registry view, no account, no module.
void expectNothingProbed() {
    EXPECT_TRUE(fakePlatform.viewsAsked.empty()) << "nothing probed";
    EXPECT_EQ(fakePlatform.versionReads, 0);
    EXPECT_EQ(fakePlatform.accountReads, 0);
    EXPECT_TRUE(fakePlatform.modulesAsked.empty());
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
        // Not zero in bytes 8 and 9: neither ::1 nor IPv4-mapped.
        "0:0:0:0:20::1", "0:0:0:0:1:ffff:7f00:1", "0:0:0:0:1::1",
        // A bracket opened and not closed.
        "[::1x", "[::1]x",
        // Seven groups and no "::" to stand for the eighth.
        "0:0:0:0:0:ffff:7f00", "0:0:0:0:0:0:1",
    };
    for (const char* text : loopback) EXPECT_EQ(isLoopbackAddress(text), 1) << text;
    for (const char* text : others) EXPECT_EQ(isLoopbackAddress(text), 0) << "\"" << text << "\"";
    EXPECT_EQ(isLoopbackAddress(nullptr), 0);
    std::string longSpelling = "0000:0000:0000:0000:0000:0000:0000:0001";
    EXPECT_EQ(isLoopbackAddress(("[" + longSpelling + "]").c_str()), 1);
    EXPECT_EQ(isLoopbackAddress(("0" + longSpelling).c_str()), 0);
    EXPECT_EQ(isLoopbackAddress(std::string(200, '1').c_str()), 0);
}

TEST(LoopbackHost, LoopbackNamesWithOrWithoutPortAndNothingElse) {
    const char* const loopback[] = {
        "localhost", "LOCALHOST", "LocalHost", "localhost:8080", "localhost:1", "localhost:65535",
        "127.0.0.1", "127.1.2.3", "127.0.0.1:80", "127.255.255.254:443", "[::1]", "[::1]:8080",
        "[0:0:0:0:0:0:0:1]:80", "[::ffff:127.0.0.1]:8080",
    };
    const char* const others[] = {
        "", "evil.example", "evil.example:8080", "localhost.", "localhost.evil.example",
        "evil.localhost", "localhostx", "xlocalhost", "127.0.0.1.evil.example",
        "127.0.0.1.nip.io", "localhost:", "localhost:0", "localhost:65536", "localhost:123456",
        "localhost:80:80", "localhost:8o", "localhost :80", " localhost", "localhost ",
        "127.0.0.1:", "127.0.0.256", "128.0.0.1", "10.0.0.1:80", "0.0.0.0", "2130706433",
        "0x7f.0.0.1", "::1", "::1:80", "[::1", "[::1x", "[::1]x", "[::1]:", "[::1]:0",
        "[::1]:99999", "[::2]", "[127.0.0.1]", "[localhost]", "user@localhost",
        "localhost@evil.example", "localhost/", "localhost\r\nX: y",
    };
    for (const char* text : loopback) EXPECT_EQ(isLoopbackHost(text), 1) << text;
    for (const char* text : others) EXPECT_EQ(isLoopbackHost(text), 0) << "\"" << text << "\"";
    EXPECT_EQ(isLoopbackHost(nullptr), 0);
    EXPECT_EQ(isLoopbackHost(("localhost:" + std::string(200, '1')).c_str()), 0);
}

TEST(LoopbackUrl, HttpAndHttpsToALoopbackNameOnly) {
    const char* const loopback[] = {
        "http://localhost", "http://localhost:8080", "https://127.0.0.1/", "HTTP://LOCALHOST/x",
        "http://[::1]:8080/cgi-bin/badge-status?json", "https://localhost?x", "http://localhost#y",
        "http://127.0.0.1:8080/cgi-bin/badge-status.exe",
    };
    const char* const others[] = {
        "", "null", "localhost", "//localhost/", "ftp://localhost/", "file:///C:/page.html",
        "http://evil.example", "https://evil.example:443/", "http://evil.example/localhost",
        "http://localhost.evil.example/", "http://localhost@evil.example/",
        "http://evil.example@localhost/", "http://127.0.0.1\\@evil.example/",
        "http://127.0.0.1:80@evil.example/", "http:///localhost", "http://", "http:localhost",
        "http://%6cocalhost/", "http://127.0.0.1.evil.example/", "http://[::1/",
        "javascript://localhost/",
    };
    for (const char* text : loopback) EXPECT_EQ(isLoopbackUrl(text), 1) << text;
    for (const char* text : others) EXPECT_EQ(isLoopbackUrl(text), 0) << "\"" << text << "\"";
    EXPECT_EQ(isLoopbackUrl(nullptr), 0);
}

// Which requests see the report: from this host, straight. Every other one
// gets 403 and one line why, no byte of the report, and nothing is asked of
// the host.
TEST(StatusCgi, AnswersOnlyRequestsStraightFromThisHost) {
    const std::string proxied = "the request came through a proxy (";
    const std::string dnsRebinding =
        "the Host header names no loopback name (localhost, 127.x.y.z, [::1]).";
    // "１２７" in fullwidth digits, which the ANSI code page would make ASCII.
    const std::string fullwidth127 = "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97";
    const struct {
        const char* name;
        Environment environment;
        std::string refusal;  // "": the report
    } cases[] = {
        {"127.0.0.1", cgiRequest(), ""},
        {"127.8.9.10", cgiRequest({{"REMOTE_ADDR", "127.8.9.10"}}), ""},
        {"::1", cgiRequest({{"REMOTE_ADDR", "::1"}}), ""},
        {"zeros written out", cgiRequest({{"REMOTE_ADDR", "0:0:0:0:0:0:0:1"}}), ""},
        {"zero-padded", cgiRequest({{"REMOTE_ADDR", "0000:0000:0000:0000:0000:0000:0000:0001"}}),
         ""},
        {"IPv4-mapped", cgiRequest({{"REMOTE_ADDR", "::ffff:127.0.0.1"}}), ""},
        {"bracketed", cgiRequest({{"REMOTE_ADDR", "[::1]"}}), ""},
        {"Host localhost", cgiRequest({{"HTTP_HOST", "localhost"}}), ""},
        {"Host [::1]:8080", cgiRequest({{"HTTP_HOST", "[::1]:8080"}}), ""},
        {"Origin and Referer of this host",
         cgiRequest({{"HTTP_ORIGIN", "http://localhost:8080"},
                     {"HTTP_REFERER", "http://127.0.0.1:8080/cgi-bin/badge-status"}}),
         ""},
        {"other headers", cgiRequest({{"HTTP_USER_AGENT", "curl/7.88.1"}, {"HTTP_ACCEPT", "*/*"},
                                      {"HTTP_X_REQUESTED_WITH", "XMLHttpRequest"}}),
         ""},
        {"another host", cgiRequest({{"REMOTE_ADDR", "192.0.2.7"}}),
         "REMOTE_ADDR 192.0.2.7 is not a loopback address."},
        {"another IPv6 host", cgiRequest({{"REMOTE_ADDR", "2001:db8::1"}}),
         "REMOTE_ADDR 2001:db8::1 is not a loopback address."},
        {"IPv4-mapped other host", cgiRequest({{"REMOTE_ADDR", "::ffff:192.0.2.7"}}),
         "REMOTE_ADDR ::ffff:192.0.2.7 is not a loopback address."},
        {"a name, not an address", cgiRequest({{"REMOTE_ADDR", "localhost"}}),
         "REMOTE_ADDR is not a loopback address."},
        {"markup in the address", cgiRequest({{"REMOTE_ADDR", "<b>127.0.0.1</b>\r\nX: y"}}),
         "REMOTE_ADDR is not a loopback address."},
        {"empty", cgiRequest({{"REMOTE_ADDR", ""}}), "REMOTE_ADDR is empty."},
        {"missing",
         {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"}, {"HTTP_HOST", "localhost"}},
         "the web server passed no REMOTE_ADDR."},
        {"fullwidth digits in the address", cgiRequest({{"REMOTE_ADDR", fullwidth127 + ".0.0.1"}}),
         "REMOTE_ADDR holds characters outside ASCII."},
        {"fullwidth digits in Host", cgiRequest({{"HTTP_HOST", fullwidth127 + ".0.0.1"}}),
         "HTTP_HOST holds characters outside ASCII."},
        {"a Latin letter in Origin", cgiRequest({{"HTTP_ORIGIN", "http://l\xC3\xB6" "calhost"}}),
         "HTTP_ORIGIN holds characters outside ASCII."},
        {"a method outside ASCII", cgiRequest({{"REQUEST_METHOD", "G\xC3\x89T"}}),
         "REQUEST_METHOD holds characters outside ASCII."},
        {"another host through a proxy",
         cgiRequest({{"REMOTE_ADDR", "192.0.2.7"}, {"HTTP_X_FORWARDED_FOR", "127.0.0.1"}}),
         "REMOTE_ADDR 192.0.2.7 is not a loopback address."},
        {"an empty proxy header", cgiRequest({{"HTTP_VIA", ""}}), proxied + "HTTP_VIA is set)."},
        {"Host of another name", cgiRequest({{"HTTP_HOST", "evil.example"}}), dnsRebinding},
        {"Host of another name and port", cgiRequest({{"HTTP_HOST", "evil.example:8080"}}),
         dnsRebinding},
        {"Host a name under localhost", cgiRequest({{"HTTP_HOST", "localhost.evil.example"}}),
         dnsRebinding},
        {"Host empty", cgiRequest({{"HTTP_HOST", ""}}), dnsRebinding},
        {"no Host",
         {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"}, {"REMOTE_ADDR", "::1"}},
         "the request named no host (no Host header)."},
        {"Origin of another host", cgiRequest({{"HTTP_ORIGIN", "http://evil.example"}}),
         "the Origin header names a page of another host."},
        {"Origin null", cgiRequest({{"HTTP_ORIGIN", "null"}}),
         "the Origin header names a page of another host."},
        {"Referer of another host",
         cgiRequest({{"HTTP_REFERER", "https://evil.example/rebind.html"}}),
         "the Referer header names a page of another host."},
        {"Referer with a user part",
         cgiRequest({{"HTTP_REFERER", "http://localhost@evil.example/"}}),
         "the Referer header names a page of another host."},
        {"Origin fine, Referer not",
         cgiRequest({{"HTTP_ORIGIN", "http://localhost"},
                     {"HTTP_REFERER", "http://evil.example/"}}),
         "the Referer header names a page of another host."},
    };
    const std::string report = consoleReport({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host(c.environment);
        ProgramRun run = runStatus({});
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fakePlatform.binaryMode);
        EXPECT_EQ(fakePlatform.bytesBeforeBinaryMode, 0u);
        if (c.refusal.empty()) {
            EXPECT_EQ(run.status, statusExitProtected);
            EXPECT_EQ(run.out, plainHeader + report);
            continue;
        }
        EXPECT_EQ(run.status, statusExitRefused);
        EXPECT_EQ(run.out, forbidden + onlyThisHost + c.refusal + "\n");
        expectNothingProbed();
    }
}

// Every header a proxy, a load balancer or a CDN's agent sets to say whom it
// asks for: by its own name, by any name that holds one of their words, in
// any case, and with any value, also an empty one or that of this host.
TEST(StatusCgi, RefusesEveryClientAddressAndForwardingHeader) {
    const char* const headers[] = {
        "HTTP_X_FORWARDED_FOR", "HTTP_FORWARDED", "HTTP_VIA", "HTTP_X_REAL_IP", "HTTP_CLIENT_IP",
        "HTTP_TRUE_CLIENT_IP", "HTTP_X_CLUSTER_CLIENT_IP", "HTTP_CF_CONNECTING_IP",
        "HTTP_FORWARDED_FOR", "HTTP_X_FORWARDED", "HTTP_X_FORWARDED_HOST",
        "HTTP_X_ORIGINAL_FORWARDED_FOR", "HTTP_X_PROXYUSER_IP", "HTTP_X_AZURE_CLIENTIP",
        "HTTP_X_ORIGINATING_IP", "HTTP_X_REMOTE_ADDR", "HTTP_X_ENVOY_EXTERNAL_ADDRESS",
        "HTTP_X_APPENGINE_USER_IP", "HTTP_X_HOST", "HTTP_X_ORIGINAL_HOST",
        // Names of the same kind, by their words alone.
        "HTTP_X_FORWARDED_PROTO", "HTTP_X_FORWARDED_PORT", "HTTP_X_FORWARDED_SERVER",
        "HTTP_FASTLY_CLIENT_IP", "HTTP_X_PROXYUSER_REAL_IP", "HTTP_X_CONNECTING_IP",
        "HTTP_X_CLIENT_IP", "HTTP_X_AZURE_CLIENTIP_FORWARDED", "HTTP_X_REAL_IP_CHAIN",
    };
    for (const char* header : headers) {
        for (const char* value : {"192.0.2.7", "127.0.0.1", ""}) {
            SCOPED_TRACE(std::string(header) + "=" + value);
            host(cgiRequest({{header, value}}));
            ProgramRun run = runStatus({});
            EXPECT_EQ(run.status, statusExitRefused);
            EXPECT_EQ(run.out, forbidden + onlyThisHost + "the request came through a proxy (" +
                                   header + " is set).\n");
            expectNothingProbed();
        }
    }
    // A name in another case, as a Windows environment may hold it; a name
    // that is no CGI name is not shown.
    const struct {
        const char* name;
        const char* shown;
    } spelled[] = {
        {"http_x_proxy_real_ip", "the request came through a proxy."},
        {"Http_X_Something_Forwarded", "the request came through a proxy."},
        {"HTTP_X_<B>_FORWARDED", "the request came through a proxy."},
    };
    for (const auto& c : spelled) {
        SCOPED_TRACE(c.name);
        host(cgiRequest({{c.name, "192.0.2.7"}}));
        ProgramRun run = runStatus({});
        EXPECT_EQ(run.status, statusExitRefused);
        EXPECT_EQ(run.out, forbidden + onlyThisHost + c.shown + "\n");
    }
    // However many variables come first, every one is looked at.
    host(cgiRequest());
    for (int i = 0; i < 100005; i++) {
        fakePlatform.environment.emplace_back("HTTP_X_FILLER_" + std::to_string(i), "1");
    }
    fakePlatform.environment.emplace_back("HTTP_X_SOMETHING_FORWARDED", "192.0.2.7");
    ProgramRun late = runStatus({});
    EXPECT_EQ(late.status, statusExitRefused);
    EXPECT_EQ(late.out, forbidden + onlyThisHost +
                            "the request came through a proxy (HTTP_X_SOMETHING_FORWARDED is set).\n");
    // The words count in header names only: the server's own variables and
    // headers of other kinds leave the request alone.
    for (const char* name : {"REAL_IP", "X_FORWARDED_FOR", "SERVER_REAL_IP", "HTTP_IP",
                             "HTTP_CLIENT", "HTTP_X_CLIENT", "HTTP_REAL"}) {
        SCOPED_TRACE(name);
        host(cgiRequest({{name, "192.0.2.7"}}));
        EXPECT_EQ(runStatus({}).status, statusExitProtected);
    }
}

// GET gets the report and HEAD its header alone, with nothing asked of the
// host; any other method gets 405 with the methods that are served.
TEST(StatusCgi, ServesGetAndHeadOnly) {
    const std::string report = consoleReport({});
    const std::string json = consoleReport({"--json"});
    const struct {
        const char* method;  // none: REQUEST_METHOD not set
        std::string query;
        int status;
        std::string answer;
    } cases[] = {
        {"GET", keyQuery, statusExitProtected, plainHeader + report},
        {"GET", keyed("json"), statusExitProtected, jsonHeader + json},
        {"HEAD", keyQuery, statusExitProtected, plainHeader},
        {"HEAD", keyed("json"), statusExitProtected, jsonHeader},
        {"HEAD", keyed("verbose"), statusExitUsage,
         "Status: 400 Bad Request\r\n" + plainHeader},
        {"HEAD", "json", statusExitRefused, forbidden + closedDoor + noKey},
        {"POST", "", statusExitRefused, notAllowed + onlyGetAndHead + "this one is POST.\n"},
        {"PUT", keyed("json"), statusExitRefused, notAllowed + onlyGetAndHead + "this one is PUT.\n"},
        {"DELETE", "", statusExitRefused, notAllowed + onlyGetAndHead + "this one is DELETE.\n"},
        {"OPTIONS", "", statusExitRefused,
         notAllowed + onlyGetAndHead + "this one is OPTIONS.\n"},
        {"PATCH", "", statusExitRefused, notAllowed + onlyGetAndHead + "this one is PATCH.\n"},
        {"get", "", statusExitRefused,
         notAllowed + onlyGetAndHead + "this request's method is another.\n"},
        {"GET ", "", statusExitRefused,
         notAllowed + onlyGetAndHead + "this request's method is another.\n"},
        {"", "", statusExitRefused,
         notAllowed + onlyGetAndHead + "this request's method is another.\n"},
        {nullptr, "", statusExitRefused,
         notAllowed + onlyGetAndHead + "the web server passed no REQUEST_METHOD.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method ? c.method : "(not set)") + " ?" + c.query);
        Environment environment = cgiRequest({{"QUERY_STRING", c.query}});
        if (c.method) {
            environment = cgiRequest({{"REQUEST_METHOD", c.method}, {"QUERY_STRING", c.query}});
        } else {
            std::erase_if(environment, [](const auto& v) { return v.first == "REQUEST_METHOD"; });
        }
        host(environment);
        // A body comes with the request as it would with POST or PUT.
        fakeSetEnvironment("CONTENT_LENGTH", "11");
        ProgramRun run = runStatus({});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.answer);
        EXPECT_EQ(run.err, "");
        // Only GET with a query understood makes a report.
        const bool reported = c.answer == plainHeader + report || c.answer == jsonHeader + json;
        if (!reported) expectNothingProbed();
    }
}

// A web server sets every CGI/1.1 request variable; one that leaves any of
// them out still sets the others, and each alone makes a CGI answer, even
// empty. Without any of them the console report is written, CGI header-less.
TEST(StatusCgi, AnyRequestVariableMeansAWebServerStartedIt) {
    const std::string report = consoleReport({});
    for (const char* name : {"GATEWAY_INTERFACE", "REQUEST_METHOD", "REMOTE_ADDR",
                             "SERVER_SOFTWARE", "SERVER_PROTOCOL"}) {
        for (const char* value : {"x", ""}) {
            SCOPED_TRACE(std::string(name) + "=" + value);
            host({{name, value}, {"QUERY_STRING", ""}});
            ProgramRun run = runStatus({});
            EXPECT_EQ(run.status, statusExitRefused);
            EXPECT_EQ(run.out.rfind("Status: 403 Forbidden\r\n", 0), 0u) << run.out;
            expectNothingProbed();
        }
        // The rest of a request from this host, with this one left out.
        SCOPED_TRACE(std::string("all but ") + name);
        Environment environment = cgiRequest({{"SERVER_SOFTWARE", "lighttpd/1.4.69"}});
        std::erase_if(environment, [name](const auto& v) { return v.first == name; });
        host(environment);
        ProgramRun run = runStatus({});
        if (std::string(name) == "REMOTE_ADDR" || std::string(name) == "REQUEST_METHOD") {
            EXPECT_EQ(run.status, statusExitRefused);
        } else {
            EXPECT_EQ(run.status, statusExitProtected);
            EXPECT_EQ(run.out, plainHeader + report);
        }
    }
    // Variables of a shell or a scheduler make no request.
    host({{"PATH", "/usr/bin"}, {"QUERY_STRING", "json"}, {"HTTP_HOST", "evil.example"},
          {"NAGIOS_HOSTNAME", "web1"}});
    ProgramRun run = runStatus({});
    EXPECT_EQ(run.status, statusExitProtected);
    EXPECT_EQ(run.out, report);
}

// ?json beside the key gives the JSON form; a web server also passes a
// query without "=" as arguments, which are no options here. Any other
// query is refused, once the key opened the door.
TEST(StatusCgi, QueryChoosesTheForm) {
    const std::string text = plainHeader + consoleReport({});
    const std::string json = jsonHeader + consoleReport({"--json"});
    const std::string badQuery =
        "Status: 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Cache-Control: no-store\r\n\r\n"
        "badge-status takes no query but its key and \"json\" (badge-status.exe?key=KEY&json).\n";
    const std::string refused = forbidden + closedDoor + noKey;
    const struct {
        std::string query;
        bool set;  // false: QUERY_STRING not set
        std::vector<std::string> arguments;
        int status;
        const std::string* answer;
    } cases[] = {
        {keyQuery, true, {}, statusExitProtected, &text},
        {keyed("json"), true, {}, statusExitProtected, &json},
        {"json&" + keyQuery, true, {}, statusExitProtected, &json},
        {keyQuery, true, {"--json"}, statusExitProtected, &text},
        {keyQuery, true, {"--help"}, statusExitProtected, &text},
        {keyQuery, true, {"--no-such-option"}, statusExitProtected, &text},
        {keyed("JSON"), true, {}, statusExitUsage, &badQuery},
        {keyed("json=1"), true, {}, statusExitUsage, &badQuery},
        {"verbose&" + keyQuery, true, {}, statusExitUsage, &badQuery},
        {keyed("json&json"), true, {}, statusExitUsage, &badQuery},
        {keyed(keyQuery), true, {}, statusExitUsage, &badQuery},
        {keyQuery + "&", true, {}, statusExitUsage, &badQuery},
        // Without the key no query is looked at.
        {"", true, {}, statusExitRefused, &refused},
        {"", false, {}, statusExitRefused, &refused},
        {"json", true, {"json"}, statusExitRefused, &refused},
        {"verbose", true, {"verbose"}, statusExitRefused, &refused},
        {"KEY=" + doorKey, true, {}, statusExitRefused, &refused},
        {"key=" + doorKey.substr(1), true, {}, statusExitRefused, &refused},
        {"key=" + doorKey + "0", true, {}, statusExitRefused, &refused},
        {"key=%61" + doorKey.substr(1), true, {}, statusExitRefused, &refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.set ? c.query : "(not set)") + " " +
                     (c.arguments.empty() ? "" : c.arguments[0]));
        Environment environment = cgiRequest({{"QUERY_STRING", c.query}});
        if (!c.set) {
            std::erase_if(environment, [](const auto& v) { return v.first == "QUERY_STRING"; });
        }
        host(environment);
        ProgramRun run = runStatus(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, *c.answer);
        EXPECT_EQ(run.err, "");
        if (c.status != statusExitProtected) expectNothingProbed();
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
    const Environment cgi = cgiRequest();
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
        {true, "J\xC3\xBCrgen", "account: J\xC3\xBCrgen"},
        {true, "\xD0\x90\xD0\xB4\xD0\xBC\xD0\xB8\xD0\xBD",
         "account: \xD0\x90\xD0\xB4\xD0\xBC\xD0\xB8\xD0\xBD"},
        {true, "\xE7\xAE\xA1\xE7\x90\x86\xE8\x80\x85",
         "account: \xE7\xAE\xA1\xE7\x90\x86\xE8\x80\x85"},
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

// A path with letters outside ASCII is the module's name as it is: looked up
// as UTF-8 (on Windows through the wide call) and reported byte for byte in
// the lines and letter for letter in the JSON form.
TEST(StatusToolOutput, ReportsModulePathsInUtf8) {
    const char* const paths[] = {
        "C:\\inetpub\\Caf\xC3\xA9\\badge-status.exe",
        "C:\\inetpub\\\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82\\badge-status.exe",
        "C:\\inetpub\\\xE5\xA0\xB1\xE5\x91\x8A\\badge-status.exe",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        host({});
        ProgramRun text = runProgram(statusMain, {path});
        EXPECT_TRUE(fakePlatform.moduleNamesUtf8);
        EXPECT_EQ(fakePlatform.lastModuleName, path);
        EXPECT_NE(text.out.find(std::string("template module: \"") + path +
                                "\", found by that name\n"),
                  std::string::npos)
            << text.out;
        host({});
        ProgramRun json = runProgram(statusMain, {path, "--json"});
        bool ok = false;
        JsonValue report = readJson(json.out, &ok);
        ASSERT_TRUE(ok);
        ASSERT_NE(report.at("decision.module"), nullptr);
        EXPECT_EQ(report.at("decision.module")->text, path);
    }
}

}  // namespace
