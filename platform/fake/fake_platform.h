// The controllable platform for tests: every answer the program can get from
// its host is a field here, and every request it makes is recorded.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

struct FakePlatform {
    // Resources: the embedded templates unless a test hides or replaces one.
    // moduleMissing: a named module is not found (the program's own module,
    // asked for by none, still is unless ownModuleMissing).
    bool moduleMissing = false;
    bool ownModuleMissing = false;
    // A name that finds a module other than the program (a DLL the process
    // has loaded), which holds no templates.
    std::string otherModuleName;
    std::string lastModuleName;
    std::vector<std::string> modulesAsked;  // "(own)" for the program's own module
    bool moduleNamesUtf8 = false;           // platformModuleNamesInUtf8 was called
    std::string hiddenResource;             // e.g. "#102": lookup yields none
    std::string replacedResource;           // this name yields replacementBytes
    std::vector<uint8_t> replacementBytes;
    std::vector<std::string> resourcesAsked;  // every name looked up, in order
    int resourcesLoaded = 0;
    int resourcesFreed = 0;

    // Registry. The key in the native view, or only in the other view (then
    // with the same value); a native key that is missing answers with
    // missingKeyStatus.
    bool keyPresent = false;
    bool otherViewKeyPresent = false;
    long missingKeyStatus = 2;              // file not found
    std::vector<RegistryView> viewsAsked;   // every open, in order
    bool valuePresent = false;
    std::vector<uint8_t> value;             // any length; longer than asked fails
    uint32_t valueType = 3;                 // REG_BINARY
    std::string lastKeyPath;
    std::string lastValueName;
    int keysOpened = 0;
    int keysClosed = 0;
    bool keyOpen = false;

    // Clocks.
    SystemTime localTime{.wYear = 2026, .wMonth = 12, .wDayOfWeek = 2, .wDay = 22,
                         .wHour = 10, .wMinute = 30, .wSecond = 0, .wMilliseconds = 0};
    SystemTime utcTime{.wYear = 2026, .wMonth = 12, .wDayOfWeek = 2, .wDay = 22,
                       .wHour = 9, .wMinute = 30, .wSecond = 0, .wMilliseconds = 0};

    // Version word, laid out as the POSIX stand-in's: major version in the
    // low byte, minor in the next, build in the high word with the top bit
    // clear for Windows NT (set: the Windows 95 family). Here NT 10.0.
    uint32_t version = 0x0000000Au;
    int versionReads = 0;

    // Device.
    bool devicePresent = false;
    bool deviceWrites = true;               // false: the request fails, writing nothing
    uint32_t deviceOpenError = 2;           // when the device is not there: not found
    uint32_t deviceControlError = 1;        // when the request fails: incorrect function
    uint32_t deviceReply = 0;
    std::string lastDeviceName;
    uint32_t deviceOpenArguments[4] = {};   // access, share, disposition, flags
    uint32_t lastControlCode = 0;
    uint32_t lastOutSize = 0;
    int devicesOpened = 0;
    int devicesClosed = 0;
    bool deviceOpen = false;
    bool lastInputGiven = false;            // the control request had an input buffer
    uint32_t lastInSize = 0;

    // RPC.
    long composeStatus = 0;
    long bindingStatus = 0;
    long bindingFreeStatus = 0;
    long callStatus = 0;                    // nonzero: the call fails
    bool callGivenUp = false;               // the call waited in vain and was given up on
                                            // (its status is then callStatus)
    int32_t reply = 0;
    uint32_t replyLength = 4;               // reply body size; bytes past 4 are 0
    uint32_t replyDataRepresentation = 0x10;
    bool replyBigEndian = false;            // send the reply bytes big-endian
    bool ansiConversionFails = false;
    std::u16string lastStringBinding;       // composed
    std::u16string lastBindingInput;        // given to make the binding
    RpcInterfaceId lastInterface{};
    bool bindingHeld = false;
    int stringsComposed = 0;
    std::vector<uint8_t> lastRequest;
    int lastOpnum = -1;
    int calls = 0;
    int bindingsMade = 0;
    int bindingFreeAttempts = 0;
    int bindingsFreed = 0;
    int stringsFreed = 0;

    // Calls with a key, device or binding handle that is not open.
    int invalidHandleUses = 0;

    // What badge-status reads beyond the badge's needs: the account and the
    // environment (a value of none: not set), and how often each was read.
    bool accountKnown = true;
    std::string accountName = "IUSR";
    int accountReads = 0;
    std::vector<std::pair<std::string, std::string>> environment;
    int environmentReads = 0;

    // Files replaced whole (platformReplaceFile): each path's bytes, in
    // the order first written; a write fails, leaving files as they were,
    // while fileWriteFails.
    std::vector<std::pair<std::string, std::string>> files;
    bool fileWriteFails = false;
    int fileWrites = 0;                     // calls of platformReplaceFile
    // Files read (platformReadSmallFile) come from files as well, with what
    // the system would say of them; directories are paths that name a folder.
    std::vector<std::string> directories;
    bool fileOwnerTrusted = true;           // owned by root / Administrators
    bool fileOthersMayWrite = false;
    bool fileReadFails = false;             // the file cannot be opened (access denied);
                                            // its owner is then not known
    int fileReads = 0;
    bool fileRemoveFails = false;           // removal fails, the file stays
    std::vector<std::string> filesRemoved;  // every path removed, in order

    // The program's own file (platformProgramPath), none when not known.
    std::string programPath = "C:\\inetpub\\badge-status\\badge-status.exe";
    bool programPathKnown = true;

    // The random source: its bytes are taken in turn from randomBytes,
    // starting over at its end (the counter's bytes 0, 1, 2, ... when empty);
    // it fails while randomFails.
    std::vector<uint8_t> randomBytes;
    bool randomFails = false;
    size_t randomTaken = 0;                 // bytes given out so far

    // Standard streams.
    std::string standardOutput;
    size_t stdoutCapacity = SIZE_MAX;       // writes beyond this many bytes fail
    int stdoutWrites = 0;                   // calls of platformWriteStdout
    std::string standardError;
    bool binaryMode = false;
    size_t bytesBeforeBinaryMode = 0;

    // FastCGI mode. Each accepted connection brings the bytes of the next
    // entry of fastcgiConnections, in reads of at most fastcgiReadPiece
    // bytes; what the program writes on it lands in fastcgiWritten.
    bool fastcgiListener = false;           // standard input is a listening handle
    bool fastcgiStarted = false;
    std::vector<std::string> fastcgiConnections;
    size_t fastcgiReadPiece = SIZE_MAX;
    std::vector<std::string> fastcgiWritten;  // one entry per accepted connection
    std::vector<bool> fastcgiClosed;
    int fastcgiAnswers = 0;                 // answers begun
    int fastcgiStopDuringAnswer = 0;        // a stop request comes during this answer (1 = the first); 0 never
    bool fastcgiAnswering = false;
    int fastcgiNestedAnswers = 0;           // answers begun while one was under way

    // The hung-call rule: whether the program said it serves many requests.
    bool rpcManyRequests = false;

    // ClamAV. Which product the fake plays (the Windows one unless a test
    // asks for ClamAV), the clamd.conf it names, its files (regular files
    // with their bytes, folders and FIFOs, by path) and clamd's answer to
    // each command; every path read, folder listed and request sent is
    // recorded. Local time is UTC plus localOffsetMinutes, as the two
    // clocks above are apart.
    PlatformProduct product = productWindowsScanner;
    std::string clamdConfigPath = "/etc/clamav/clamd.conf";
    std::vector<std::pair<std::string, std::string>> clamavFiles;
    std::vector<std::string> clamavFolders;
    std::vector<std::string> clamavFifos;
    std::vector<std::string> pathsRead;
    std::vector<std::string> foldersListed;
    std::vector<std::string> folderNames;   // the listing under way
    size_t folderNext = 0;
    bool folderOpen = false;
    std::string folderPath;                 // of the listing under way
    struct ClamdAnswer {
        ClamdExchangeStatus status;
        int error;
        std::string reply;                  // what clamd sends, its NUL included
    };
    ClamdAnswer pingAnswer{clamdNoSocket, ENOENT, ""};
    ClamdAnswer versionAnswer{clamdNoSocket, ENOENT, ""};
    std::vector<std::string> clamdRequests; // each request's bytes, in order
    ClamdEndpoint lastEndpoint{};
    int localOffsetMinutes = 60;
};

extern FakePlatform fakePlatform;

// Back to the defaults above: nothing installed, no device, no service.
void resetFakePlatform();

// A SYSTEMTIME as the product stores it in the registry value: its eight
// fields, little-endian.
std::vector<uint8_t> fakeRecordBytes(const SystemTime& time);

// Sets an environment variable of the fake (replacing one of that name).
void fakeSetEnvironment(const std::string& name, const std::string& value);

// The product's update time recorded, in the native registry view.
void fakeRecordUpdate(const SystemTime& time);

// ClamAV's pieces on the fake host.
// The 512-byte header of a database built at buildTime (seconds since 1970,
// UTC) with the given version, as sigtool writes it.
std::string fakeDatabaseHeader(int64_t buildTime, int version);
// A regular file of the fake (replacing one of that path); its folder is
// added to the fake's folders when not there yet.
void fakeAddClamavFile(const std::string& path, const std::string& bytes);
// ClamAV installed as Debian sets it up: /etc/clamav/clamd.conf naming the
// local socket /run/clamav/clamd.ctl and DatabaseDirectory /var/lib/clamav,
// with a daily.cvd built at buildTime, clamd answering PONG and a VERSION
// that names the database. The fake then plays ClamAV.
void fakeInstallClamav(int64_t buildTime);
