// ClamAV as the badge's product: clamd.conf, the database headers, clamd's
// replies, and the probe's steps on the fake host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/fake/fake_platform.h"
#include "status/clamav_probe.h"

namespace {

int parse(const std::string& text, ClamdConfig* config) {
    return parseClamdConfig(text.data(), text.size(), config);
}

TEST(ClamdConfig, OptionsCommentsAndRepeats) {
    const struct {
        const char* name;
        std::string text;
        int taken;
        ClamdConfigProblem problem;
        int problemLine;
        const char* localSocket;
        int tcpPort;
        const char* tcpAddr;
        const char* databaseDirectory;
        int onAccess;
    } cases[] = {
        {"Debian's lines", "LocalSocket /var/run/clamav/clamd.ctl\nFixStaleSocket true\n"
                           "DatabaseDirectory /var/lib/clamav\n",
         1, configTaken, 0, "/var/run/clamav/clamd.ctl", 0, "", "/var/lib/clamav", 0},
        {"empty file", "", 1, configTaken, 0, "", 0, "", "/var/lib/clamav", 0},
        {"comments, blanks, CR LF, tabs",
         "# LocalSocket /commented\r\n\r\n  \t\n\tLocalSocket\t/run/a.ctl \t\r\n#Example\n",
         1, configTaken, 0, "/run/a.ctl", 0, "", "/var/lib/clamav", 0},
        {"the first value of a repeated option counts, as clamd takes it",
         "LocalSocket /one\nLocalSocket /two\nDatabaseDirectory /a\nDatabaseDirectory /b\n"
         "TCPSocket 3310\nTCPSocket 99999\n",
         1, configTaken, 0, "/one", 3310, "", "/a", 0},
        {"a repeated option without its value is still refused",
         "LocalSocket /one\nLocalSocket\n", 0, configMissingArgument, 2, "/one", 0, "",
         "/var/lib/clamav", 0},
        {"TCPAddr may repeat: the first is asked",
         "TCPSocket 3310\nTCPAddr 127.0.0.1\nTCPAddr ::1\n",
         1, configTaken, 0, "", 3310, "127.0.0.1", "/var/lib/clamav", 0},
        {"names are case-sensitive", "localsocket /x\nLOCALSOCKET /y\n",
         1, configTaken, 0, "", 0, "", "/var/lib/clamav", 0},
        {"on-access paths are counted",
         "OnAccessIncludePath /home\nOnAccessIncludePath /srv\n",
         1, configTaken, 0, "", 0, "", "/var/lib/clamav", 2},
        {"the Example line", "# comment\nExample\nLocalSocket /x\n",
         0, configExampleLine, 2, "", 0, "", "/var/lib/clamav", 0},
        {"a needed option without its value", "LocalSocket /x\nDatabaseDirectory   \n",
         0, configMissingArgument, 2, "/x", 0, "", "/var/lib/clamav", 0},
        {"a port that is no number", "TCPSocket 33x0\n", 0, configBadPort, 1, "", 0, "",
         "/var/lib/clamav", 0},
        {"port 0", "TCPSocket 0\n", 0, configBadPort, 1, "", 0, "", "/var/lib/clamav", 0},
        {"port above 65535", "TCPSocket 65536\n", 0, configBadPort, 1, "", 0, "",
         "/var/lib/clamav", 0},
        {"a NUL byte", std::string("LocalSocket /x\n\0\x01\x02", 18), 0, configNotText, 0, "", 0,
         "", "/var/lib/clamav", 0},
        {"a database folder too long to keep", "DatabaseDirectory /" + std::string(600, 'd'),
         0, configValueTooLong, 1, "", 0, "", "/var/lib/clamav", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClamdConfig config;
        EXPECT_EQ(parse(c.text, &config), c.taken);
        EXPECT_EQ(config.problem, c.problem);
        EXPECT_EQ(config.problemLine, c.problemLine);
        EXPECT_STREQ(config.localSocket, c.localSocket);
        EXPECT_EQ(config.tcpPort, c.tcpPort);
        EXPECT_STREQ(config.tcpAddr, c.tcpAddr);
        EXPECT_STREQ(config.databaseDirectory, c.databaseDirectory);
        EXPECT_EQ(config.onAccessIncludePaths, c.onAccess);
    }
}

TEST(ClamdConfig, ASocketPathTooLongToKeepIsMarkedNotCut) {
    ClamdConfig config;
    EXPECT_EQ(parse("LocalSocket /" + std::string(700, 's') + "\n", &config), 1);
    EXPECT_EQ(config.localSocketTooLong, 1);
    EXPECT_STREQ(config.localSocket, "");
    ClamdEndpoint endpoint;
    EXPECT_EQ(clamdEndpointOf(&config, &endpoint), endpointPathTooLong);
}

TEST(ClamdConfig, EndpointFromTheOptions) {
    const struct {
        const char* text;
        ClamdEndpointProblem problem;
        int tcp;
        const char* where;
        int port;
    } cases[] = {
        {"LocalSocket /run/c.ctl\nTCPSocket 3310\n", endpointTaken, 0, "/run/c.ctl", 0},
        {"TCPSocket 3310\n", endpointTaken, 1, "127.0.0.1", 3310},
        {"TCPSocket 3310\nTCPAddr localhost\n", endpointTaken, 1, "127.0.0.1", 3310},
        {"TCPSocket 3310\nTCPAddr ::1\n", endpointTaken, 1, "::1", 3310},
        {"TCPSocket 3310\nTCPAddr clamd.example\n", endpointHostName, 1, "clamd.example", 3310},
        {"TCPAddr 127.0.0.1\n", endpointNone, 0, "", 0},
        {"", endpointNone, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ClamdConfig config;
        ASSERT_EQ(parse(c.text, &config), 1);
        ClamdEndpoint endpoint;
        EXPECT_EQ(clamdEndpointOf(&config, &endpoint), c.problem);
        EXPECT_EQ(endpoint.tcp, c.tcp);
        EXPECT_STREQ(c.tcp ? endpoint.address : endpoint.path, c.where);
        EXPECT_EQ(endpoint.port, c.port);
    }
}

std::string header(const std::string& text) {
    std::string bytes = text;
    bytes.resize(512, ' ');
    return bytes;
}

TEST(DatabaseHeader, FieldsAndGarbage) {
    const std::string sigtoolMade =
        "ClamAV-VDB:10 Nov 2026 12-00 +0000:27400:1:216:8b03647724758fdb0715239dd23a7bbd:X:"
        "builder:1794312000";
    const struct {
        const char* name;
        std::string bytes;
        DatabaseHeaderProblem problem;
        uint32_t version;
        int64_t buildTime;
    } cases[] = {
        {"as sigtool builds it", header(sigtoolMade), headerValid, 27400, 1794312000},
        {"padded with NULs", [&] { std::string h = sigtoolMade; h.resize(512, '\0'); return h; }(),
         headerValid, 27400, 1794312000},
        {"a body follows", header(sigtoolMade) + "\x1f\x8b body", headerValid, 27400, 1794312000},
        {"511 bytes", header(sigtoolMade).substr(0, 511), headerShort, 0, 0},
        {"no magic", header("ClamAV-VDX" + sigtoolMade.substr(10)), headerNoMagic, 0, 0},
        {"eight fields", header("ClamAV-VDB:t:27400:1:216:md5:X:1794312000"), headerTooFewFields,
         0, 0},
        {"the version is garbage", header("ClamAV-VDB:t:27a00:1:216:md5:X:b:1794312000"),
         headerBadVersion, 0, 0},
        {"the build time is garbage", header("ClamAV-VDB:t:27400:1:216:md5:X:b:17943x2000"),
         headerBadBuildTime, 0, 0},
        {"the build time is empty", header("ClamAV-VDB:t:27400:1:216:md5:X:b:"),
         headerBadBuildTime, 0, 0},
        {"the build time overflows", header("ClamAV-VDB:t:27400:1:216:md5:X:b:" +
                                            std::string(40, '9')),
         headerBadBuildTime, 0, 0},
        {"a negative build time", header("ClamAV-VDB:t:27400:1:216:md5:X:b:-5"),
         headerBadBuildTime, 0, 0},
        {"binary bytes in the last field",
         header(std::string("ClamAV-VDB:t:27400:1:216:md5:X:b:17\xff\x01", 38)),
         headerBadBuildTime, 0, 0},
        {"seventy fields: still the last is the build time",
         header("ClamAV-VDB:t:7:1:216:md5:X:b" + std::string(62, ':') + "1794312000"), headerValid,
         7, 1794312000},
        {"more fields: the last is the build time",
         header("ClamAV-VDB:t:7:1:216:md5:X:b:extra:1794312000"), headerValid, 7, 1794312000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseHeader parsed;
        EXPECT_EQ(parseDatabaseHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                      c.bytes.size(), &parsed),
                  c.problem);
        EXPECT_EQ(parsed.version, c.version);
        EXPECT_EQ(parsed.buildTime, c.buildTime);
    }
}

TEST(ClamdReplies, PongAndVersion) {
    auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
    const struct {
        std::string reply;
        int pong;
    } pongs[] = {
        {std::string("PONG", 5), 1}, {"PONG", 0}, {std::string("PONG\n", 6), 0},
        {std::string("pong", 5), 0}, {std::string("PONGS", 6), 0}, {"", 0},
        {std::string("ERROR\0", 6), 0},
    };
    for (const auto& p : pongs) EXPECT_EQ(isPong(bytes(p.reply), p.reply.size()), p.pong) << p.reply;

    const struct {
        std::string reply;
        int enabled, wellFormed;
        const char* engine;
        uint32_t database;
        const char* date;
    } versions[] = {
        {std::string("ClamAV 1.4.6/27400/Tue Nov 10 12:00:00 2026", 44), 1, 1, "1.4.6", 27400,
         "Tue Nov 10 12:00:00 2026"},
        {std::string("ClamAV 1.4.6", 13), 0, 1, "1.4.6", 0, ""},
        {"ClamAV 1.4.6/27400/Tue Nov 10 12:00:00 2026", 0, 0, "", 0, ""},  // no NUL
        {std::string("ClamAV 1.4.6/27400/", 20), 0, 1, "1.4.6", 0, ""},
        {std::string("ClamAV 1.4.6//Tue", 18), 0, 1, "1.4.6", 0, ""},
        {std::string("ClamAV 1.4.6/27a00/Tue", 23), 0, 1, "1.4.6", 0, ""},
        {std::string("ClamAV 1.4.6/1234567890/Tue", 28), 0, 1, "1.4.6", 0, ""},
        {std::string("ClamAV \x01/27400/Tue", 19), 0, 0, "", 0, ""},
        {std::string("ClamAV 1.4.6/27400/Tue\0junk", 28), 0, 0, "", 0, ""},
        {std::string("PONG", 5), 0, 0, "", 0, ""},
    };
    for (const auto& v : versions) {
        SCOPED_TRACE(v.reply);
        ClamdVersion parsed;
        EXPECT_EQ(parseVersionReply(bytes(v.reply), v.reply.size(), &parsed), v.enabled);
        EXPECT_EQ(parsed.namesDatabase, v.enabled);
        EXPECT_EQ(parsed.wellFormed, v.wellFormed);
        EXPECT_STREQ(parsed.engine, v.engine);
        EXPECT_EQ(parsed.databaseVersion, v.database);
        EXPECT_STREQ(parsed.databaseDate, v.date);
    }
}

// 2026-12-12 09:30 UTC: ten days before the fake's clock.
const int64_t tenDaysAgo = 1797067800;

class ClamavProbe : public testing::Test {
protected:
    void SetUp() override {
        resetFakePlatform();
        fakeInstallClamav(tenDaysAgo);
    }
    // The definitions, then clamd when they are fresh, as the badge asks.
    void run() {
        trace = ClamavTrace{};
        std::memset(text, '#', sizeof text);
        fresh = checkClamavDefinitions(text, &present, &trace);
        running = enabled = -1;
        if (fresh) enabled = probeClamd(&running, &trace);
    }
    ClamavTrace trace{};
    char text[16];
    int present = -1, fresh = -1, running = -1, enabled = -1;
};

TEST_F(ClamavProbe, InstalledFreshAndAnswering) {
    run();
    EXPECT_EQ(present, 1);
    EXPECT_EQ(fresh, 1);
    EXPECT_STREQ(text, "12/26");
    EXPECT_EQ(running, 1);
    EXPECT_EQ(enabled, 1);
    EXPECT_STREQ(trace.configPath, "/etc/clamav/clamd.conf");
    EXPECT_STREQ(fakePlatform.lastEndpoint.path, "/run/clamav/clamd.ctl");
    EXPECT_EQ(trace.databases.newestBuildTime, tenDaysAgo);
    EXPECT_EQ(trace.versionReply.databaseVersion, 27400u);
    EXPECT_EQ(trace.buildTimeLocal.wHour, 10);  // UTC 09:30 at one hour east
    EXPECT_FALSE(fakePlatform.folderOpen);
    EXPECT_EQ(fakePlatform.invalidHandleUses, 0);
}

TEST_F(ClamavProbe, AClamdConfUpToOneMebibyteIsReadWhole) {
    // Its options lie behind 200 KB of comments: past the first read's buffer.
    std::string comments;
    while (comments.size() < 200000) comments += "# a comment line of the administrator's\n";
    fakeAddClamavFile("/etc/clamav/clamd.conf",
                      comments + "LocalSocket /run/far.ctl\nDatabaseDirectory /var/lib/clamav\n");
    run();
    EXPECT_EQ(trace.configTaken, 1);
    EXPECT_EQ(trace.configRead.bytesRead, comments.size() + 59);
    EXPECT_EQ(enabled, 1);
    EXPECT_STREQ(fakePlatform.lastEndpoint.path, "/run/far.ctl");
}

TEST_F(ClamavProbe, TheNewestValidDatabaseCountsAndOthersAreReported) {
    const int64_t day = 86400;
    fakeAddClamavFile("/var/lib/clamav/main.cvd", fakeDatabaseHeader(tenDaysAgo - 300 * day, 62));
    fakeAddClamavFile("/var/lib/clamav/daily.cld", fakeDatabaseHeader(tenDaysAgo + day, 27401));
    fakeAddClamavFile("/var/lib/clamav/bytecode.cud", "ClamAV-VDB:garbage");
    fakeAddClamavFile("/var/lib/clamav/freshclam.dat", fakeDatabaseHeader(tenDaysAgo + 9 * day, 9));
    fakePlatform.clamavFifos.push_back("/var/lib/clamav/pipe.cvd");
    fakePlatform.clamavFolders.push_back("/var/lib/clamav/folder.cld");
    run();
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(trace.databases.entries, 7);
    EXPECT_EQ(trace.databases.files, 6);  // freshclam.dat is no database
    EXPECT_EQ(trace.databases.valid, 3);
    EXPECT_EQ(trace.databases.newestBuildTime, tenDaysAgo + day);
    EXPECT_EQ(trace.databases.newestVersion, 27401u);
    EXPECT_STREQ(trace.databases.seen[trace.databases.newest].name, "daily.cld");
    int fifoSeen = 0, folderSeen = 0;
    for (int i = 0; i < trace.databases.kept; i++) {
        const DatabaseFileSeen& seen = trace.databases.seen[i];
        if (std::strcmp(seen.name, "bytecode.cud") == 0) {
            EXPECT_EQ(seen.problem, headerShort);
        }
        if (std::strcmp(seen.name, "pipe.cvd") == 0) {
            fifoSeen = 1;
            EXPECT_EQ(seen.opened, 0);
            EXPECT_EQ(seen.read.type, fileTypeFifo);
        }
        if (std::strcmp(seen.name, "folder.cld") == 0) {
            folderSeen = 1;
            EXPECT_EQ(seen.read.type, fileTypeDirectory);
        }
    }
    EXPECT_EQ(fifoSeen + folderSeen, 2);
}

TEST_F(ClamavProbe, NoUsableConfigurationOrDatabaseIsNotInstalled) {
    const struct {
        const char* name;
        void (*setUp)();
    } cases[] = {
        {"no clamd.conf", [] { fakePlatform.clamdConfigPath = "/etc/clamav/missing.conf"; }},
        {"clamd.conf is a folder",
         [] { fakePlatform.clamavFolders.push_back("/etc/clamav/clamd.conf"); fakePlatform.clamavFiles.erase(fakePlatform.clamavFiles.begin()); }},
        {"clamd.conf above 1 MiB",
         [] { fakeAddClamavFile("/etc/clamav/clamd.conf", std::string((1 << 20) + 1, '#')); }},
        {"binary clamd.conf",
         [] { fakeAddClamavFile("/etc/clamav/clamd.conf", std::string("\x7f" "ELF\0\0\1", 7)); }},
        {"the Example line", [] { fakeAddClamavFile("/etc/clamav/clamd.conf", "Example\n"); }},
        {"no database folder",
         [] { fakeAddClamavFile("/etc/clamav/clamd.conf", "DatabaseDirectory /nowhere\n"); }},
        {"no database file",
         [] { fakePlatform.clamavFiles.pop_back(); }},
        {"no valid header",
         [] { fakeAddClamavFile("/var/lib/clamav/daily.cvd", std::string(512, '\xff')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetFakePlatform();
        fakeInstallClamav(tenDaysAgo);
        c.setUp();
        run();
        EXPECT_EQ(present, 0);
        EXPECT_EQ(fresh, 0);
        EXPECT_EQ(running, -1) << "clamd is not asked";
        EXPECT_TRUE(fakePlatform.clamdRequests.empty());
        for (char t : text) EXPECT_EQ(t, '#');
    }
}

TEST_F(ClamavProbe, AgeFollowsTheRegistryRule) {
    // The fake's local clock is 2026-12-22 10:30:00, one hour ahead of UTC.
    const int64_t now = 1797067800 + 10 * 86400;
    const struct {
        int64_t buildTime;
        int fresh;
        const char* text;
    } cases[] = {
        {now - 46 * 86400, 0, "11/26"},
        {now - 46 * 86400 + 1, 1, "11/26"},
        {now - 45 * 86400 - 23 * 3600, 1, "11/26"},
        {now + 3600, 1, "12/26"},  // in the future counts as fresh
        {0, 0, "01/70"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buildTime);
        fakeAddClamavFile("/var/lib/clamav/daily.cvd", fakeDatabaseHeader(c.buildTime, 1));
        run();
        EXPECT_EQ(present, 1);
        EXPECT_EQ(fresh, c.fresh);
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(ClamavProbe, ClamdsAnswersDecideRunningAndEnabled) {
    const struct {
        const char* name;
        FakePlatform::ClamdAnswer ping, version;
        const char* conf;
        int running, enabled, requests;
    } cases[] = {
        {"no socket", {clamdNoSocket, ENOENT, ""}, {}, nullptr, 0, 0, 2},
        {"refused", {clamdRefused, ECONNREFUSED, ""}, {}, nullptr, 0, 0, 2},
        {"no answer in time", {clamdTimedOut, 0, ""}, {}, nullptr, 0, 0, 2},
        {"held back after a give-up", {clamdHeldBack, 0, ""}, {}, nullptr, 0, 0, 2},
        {"flooded", {clamdReplyTooLong, 0, std::string(512, 'P')}, {}, nullptr, 0, 0, 2},
        {"PONG without its NUL", {clamdAnswered, 0, "PONG"}, {}, nullptr, 0, 0, 2},
        {"another reply", {clamdAnswered, 0, std::string("UNKNOWN COMMAND", 16)}, {}, nullptr,
         0, 0, 2},
        {"no socket in clamd.conf", {clamdAnswered, 0, std::string("PONG", 5)}, {},
         "DatabaseDirectory /var/lib/clamav\n", 0, 0, 0},
        {"a host name in TCPAddr", {clamdAnswered, 0, std::string("PONG", 5)}, {},
         "TCPSocket 3310\nTCPAddr clamd.example\n", 0, 0, 0},
        {"names no database", {clamdAnswered, 0, std::string("PONG", 5)},
         {clamdAnswered, 0, std::string("ClamAV 1.4.6", 13)}, nullptr, 1, 0, 2},
        {"VERSION times out", {clamdAnswered, 0, std::string("PONG", 5)},
         {clamdTimedOut, 0, ""}, nullptr, 1, 0, 2},
        {"VERSION refused", {clamdAnswered, 0, std::string("PONG", 5)},
         {clamdRefused, ECONNREFUSED, ""}, nullptr, 1, 0, 2},
        {"VERSION without its NUL", {clamdAnswered, 0, std::string("PONG", 5)},
         {clamdAnswered, 0, "ClamAV 1.4.6/27400/Tue Nov 10 12:00:00 2026"}, nullptr, 1, 0, 2},
        {"over TCP", {clamdAnswered, 0, std::string("PONG", 5)},
         {clamdAnswered, 0, std::string("ClamAV 1.4.6/1/x", 17)},
         "TCPSocket 3310\nTCPAddr 127.0.0.1\n", 1, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetFakePlatform();
        fakeInstallClamav(tenDaysAgo);
        fakePlatform.pingAnswer = c.ping;
        if (c.version.status != clamdAnswered || !c.version.reply.empty()) {
            fakePlatform.versionAnswer = c.version;
        }
        if (c.conf) fakeAddClamavFile("/etc/clamav/clamd.conf", c.conf);
        run();
        EXPECT_EQ(fresh, 1);
        EXPECT_EQ(running, c.running);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(static_cast<int>(fakePlatform.clamdRequests.size()), c.requests);
        EXPECT_EQ(trace.pong, c.running);
    }
}

}  // namespace
