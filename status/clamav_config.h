// clamd.conf as clamd.conf(5) describes it: one option per line, "Option
// Argument", lines starting with '#' ignored, option names case-sensitive.
// Only what the badge needs is kept: where clamd listens, where its
// databases are, and whether on-access scanning is configured.
#pragma once

#include <cstddef>

// Why a clamd.conf could not be taken.
enum ClamdConfigProblem : int {
    configTaken = 0,
    configNotText = 1,          // a NUL byte: a binary file
    configExampleLine = 2,      // the "Example" line is still there: clamd does not run
    configMissingArgument = 3,  // LocalSocket, TCPSocket, TCPAddr or DatabaseDirectory without one
    configBadPort = 4,          // TCPSocket is not a number from 1 to 65535
    configValueTooLong = 5,     // a value longer than this record keeps
};

struct ClamdConfig {
    ClamdConfigProblem problem;
    int problemLine;              // 1-based line of the problem
    int lines;
    char localSocket[512];        // empty: not set
    int localSocketTooLong;       // set, but longer than localSocket keeps
    int tcpPort;                  // 0: not set
    char tcpAddr[256];            // the first TCPAddr; empty: not set
    int tcpAddrCount;
    char databaseDirectory[512];  // /var/lib/clamav when not set
    int databaseDirectorySet;
    int onAccessIncludePaths;     // how many OnAccessIncludePath lines
};

// Debian's database folder, which clamd uses when DatabaseDirectory is not set.
inline constexpr char defaultDatabaseDirectory[] = "/var/lib/clamav";

// Takes the options from the file's bytes. A repeated option's first value
// counts, as clamd takes it; TCPAddr may be given several times, and the
// first is the one asked. 1 when the configuration can be used; 0 and the problem
// in config->problem otherwise.
int parseClamdConfig(const char* bytes, size_t size, ClamdConfig* config);

// The problem in words, for badge-status.
const char* clamdConfigProblemText(ClamdConfigProblem problem);
