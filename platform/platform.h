// The one seam between the portable program and its host. Every function
// here is implemented three times, and the build links exactly one set:
//   platform/windows/  the real Win32 calls (resources, registry, clocks,
//                      device I/O, local RPC, the standard streams);
//   platform/posix/    honest stand-ins for hosts without the Windows
//                      product (no registry key, no device, no scanner
//                      service), and the real files, folders and sockets
//                      ClamAV is asked through;
//   platform/fake/     a controllable fake whose answers tests set.
// Results follow the Win32 calls they stand for: statuses are 0 for success
// and otherwise the Win32 or RPC status numbers of platform/win32_status.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Calendar date and time, laid out as the Windows SYSTEMTIME record. Fields
// left out of a designated initialiser are 0.
struct SystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// 100-nanosecond intervals since 1601-01-01 00:00, as the Windows FILETIME.
struct FileTime {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

using PlatformHandle = void*;

// --- Resources of a loaded module (the embedded templates) ---------------
// Each yields none (nullptr) on failure. A moduleName of none (nullptr) names
// the running program's own module.
PlatformHandle platformModuleHandle(const char* moduleName);
PlatformHandle platformFindResource(PlatformHandle module, const char* name, const char* type);
PlatformHandle platformLoadResource(PlatformHandle module, PlatformHandle resource);
uint32_t platformSizeofResource(PlatformHandle module, PlatformHandle resource);
const void* platformLockResource(PlatformHandle loaded);
void platformFreeResource(PlatformHandle loaded);
// 1 when module is the running program's own module, 0 when it is another
// one the process has loaded (a DLL named by the caller) or none.
int platformIsProgramModule(PlatformHandle module);

// --- Registry, under HKEY_LOCAL_MACHINE -----------------------------------
// 64-bit Windows keeps two views of the machine's software keys, one for
// 64-bit and one for 32-bit programs. The native view is the one a program
// of this build's width sees; the other view is the one the other width sees.
enum RegistryView : int {
    registryViewNative = 0,
    registryViewOther = 1,
};
// Opens path in the given view with options 0 and query-value access only.
// Statuses are those of platform/win32_status.h.
long platformOpenMachineKey(const char* path, RegistryView view, PlatformHandle* key);
// Reads the value's bytes into buffer; *size is the buffer size on entry and
// the value's size on return. A value longer than the buffer fails. *type is
// the value's registry type (REG_BINARY and so on, platform/win32_status.h)
// whenever the value exists, also when it is too long.
long platformQueryValue(PlatformHandle key, const char* valueName, void* buffer, uint32_t* size,
                        uint32_t* type);
void platformCloseKey(PlatformHandle key);

// --- Clocks and calendar conversions --------------------------------------
void platformLocalTime(SystemTime* time);
void platformUtcTime(SystemTime* time);
// 1 on success, 0 when the date is not a valid calendar date.
int platformSystemTimeToFileTime(const SystemTime* time, FileTime* fileTime);
int platformFileTimeToSystemTime(const FileTime* fileTime, SystemTime* time);

// --- System version word (high bit set: Windows 95 family) ----------------
uint32_t platformVersion();

// --- Device I/O -----------------------------------------------------------
// 1 and a handle when the device could be opened; 0 when it is not there.
// *error is 0 on success, else the Win32 error code of the failure.
int platformOpenDevice(const char* name, uint32_t desiredAccess, uint32_t shareMode,
                       uint32_t creationDisposition, uint32_t flagsAndAttributes,
                       PlatformHandle* device, uint32_t* error);
// Nonzero on success. Writes at most outSize bytes into out. *error is 0 on
// success, else the Win32 error code of the failure.
int platformDeviceControl(PlatformHandle device, uint32_t controlCode, const void* in,
                          uint32_t inSize, void* out, uint32_t outSize, uint32_t* bytesReturned,
                          uint32_t* error);
void platformCloseHandle(PlatformHandle handle);

// --- Local RPC transport --------------------------------------------------
// Wide strings are UTF-16, NUL-terminated.
// Converts an ANSI-code-page string (with its NUL) into at most capacity
// wide characters; returns the characters written including the NUL, or 0.
int platformAnsiToWide(const char* text, char16_t* out, int capacity);
long platformRpcComposeBinding(const char16_t* protocolSequence, const char16_t* networkAddress,
                               const char16_t* endpoint, char16_t** stringBinding);
long platformRpcBindingFromString(const char16_t* stringBinding, PlatformHandle* binding);
long platformRpcStringFree(char16_t** stringBinding);
long platformRpcBindingFree(PlatformHandle* binding);

// An RPC interface as the runtime names it: its UUID and major.minor
// version. Requests are always in NDR 2.0, the local data representation.
struct RpcInterfaceId {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
    uint16_t majorVersion;
    uint16_t minorVersion;
};
// Sends one marshalled request body as operation opnum of the interface and
// receives the reply body. On status 0, *replySize is the reply body's size,
// its first min(*replySize, replyCapacity) bytes are in reply, and
// *dataRepresentation is the reply's NDR data representation label. A
// failure the runtime raises comes back as its status.
// This is the shape of the RPC runtime's raw message calls (get a buffer,
// send and receive, free the buffer), which report failures as statuses
// where the generated NDR stubs raise them as exceptions; on Windows it is
// exactly those calls, with the request already marshalled by the caller.
long platformRpcSendReceive(PlatformHandle binding, const RpcInterfaceId* interfaceId, int opnum,
                            const uint8_t* request, uint32_t requestSize, uint8_t* reply,
                            uint32_t replyCapacity, uint32_t* replySize,
                            uint32_t* dataRepresentation);

// --- Standard streams -----------------------------------------------------
void platformSetBinaryStdout();
// Write all bytes; nonzero on success.
int platformWriteStdout(const void* bytes, size_t count);
int platformWriteStderr(const void* bytes, size_t count);

// --- For badge-status: what it reports beyond what the badge needs --------
// The badge itself calls none of these.
// The account this process runs as: GetUserNameW on Windows, the effective
// user on POSIX. 1 and the NUL-terminated name in UTF-8 (cut to fit
// capacity, at a character's boundary), or 0.
int platformAccountName(char* out, size_t capacity);
// The value of an environment variable in UTF-8, or none when it is not
// set. Valid until the environment changes. On Windows the environment is
// read in its wide form, once, at the first call of this or
// platformEnvironmentEntry, and names match in any case as there; a value
// is never taken through the ANSI code page, which would turn letters it
// lacks into others (fullwidth digits into ASCII ones). badge-status reads
// the CGI variables with it; the badge reads none through it (its FastCGI
// mode reads only the stop event's handle on Windows and its time limit on
// POSIX, inside platformFastcgiStart, and the POSIX badge BADGE_CLAMD_CONF,
// inside platformClamdConfigPath).
const char* platformEnvironment(const char* name);
// The index-th variable of the environment as "NAME=value" in UTF-8, or
// none past the last; valid until the next call. For looking at every
// name a web server passed.
const char* platformEnvironmentEntry(size_t index);
// From now on module names given to platformModuleHandle are UTF-8, as
// badge-status's arguments are on Windows (taken in their wide form), not
// ANSI-code-page text as the badge's argv[0] is. No-op on POSIX, where a
// name is bytes either way.
void platformModuleNamesInUtf8();
// How long platformRpcSendReceive waits for the service's answer before it
// gives the call up (local RPC itself would wait for ever).
inline constexpr int rpcCallTimeoutSeconds = 5;
// 1 when the last platformRpcSendReceive was given up on after waiting
// rpcCallTimeoutSeconds; its status is then whatever the runtime gave after
// the call was cancelled. 0 otherwise.
int platformRpcCallGaveUp();
// --- For badge-status: a whole file for a collector that may read it ----
// Writes count bytes as the file at path (UTF-8 on Windows, where
// badge-status's arguments are): first into a new file beside it
// (path + "." + the process id + ".tmp"), then renamed over path, so that a
// reader sees the old file or the new one and never part of one. Every
// account may read it and only its writer write it (POSIX: mode 0644,
// whatever the umask; Windows: the folder's inherited permissions). 1 on
// success; on failure 0, the file at path as it was, nothing left behind,
// and why in reason (cut to fit reasonCapacity, at least 1).
int platformReplaceFile(const char* path, const void* bytes, size_t count, char* reason,
                        size_t reasonCapacity);
// --- FastCGI mode: the listener, its connections and the stop request ----
// A web server starts a FastCGI application with its listening handle as
// standard input: on POSIX a listening socket (lighttpd's bin-path,
// spawn-fcgi), on Windows the server end of a named pipe, with standard
// output and error not given (invalid handles under IIS, none under Wine).
// 1 when the program was started so; told by the handles alone, without
// reading any environment variable.
int platformFastcgiListenerGiven();
// Starts the mode: from now on a stop request from the web server (SIGTERM
// on POSIX; on Windows the inherited event whose handle _FCGI_SHUTDOWN_EVENT_
// gives as a decimal number) ends the process with status 0: on Windows at
// once while it waits for a connection or a request, and after the answer
// under way otherwise (see platformFastcgiAnswerEnds); on POSIX once the
// answers already given have gone out (see platformFastcgiWait). On POSIX it
// reads BADGE_FASTCGI_TIME_LIMIT, the time limit in whole seconds (30 when
// unset), and blocks SIGTERM but while it waits.
void platformFastcgiStart();
// How many connections the mode holds at once: several on POSIX, where a
// web server may keep idle connections open in the process; one on Windows,
// where IIS gives each process one pipe.
int platformFastcgiConnectionLimit();
// What platformFastcgiWait found.
enum PlatformFastcgiEvent : int {
    platformFastcgiGone = 0,       // the listening handle is gone, or the stop request
                                   // came and every queued answer has gone: the mode ends
    platformFastcgiConnected = 1,  // a new connection
    platformFastcgiInput = 2,      // an open connection's turn: it has bytes, has ended,
                                   // has room for its queued output, or asked for another turn
};
// Waits for the web server: a new connection or the turn of an open one,
// with its place (0 up to the limit) and handle. Connections take turns:
// each that is ready gets one before any gets another. On the way it
// closes, without a word, each connection past its time limit, and an idle
// one whose place a new connection needs; a place closed so is given out
// again with platformFastcgiConnected.
int platformFastcgiWait(int* place, PlatformHandle* connection);
// What the connection at place waits for after its turn.
enum PlatformFastcgiWaits : int {
    platformFastcgiWaitsIdle = 0,    // kept by the web server between requests: no time
                                     // limit, and its place may go to a new connection
    platformFastcgiWaitsInput = 1,   // the rest of a record or a request: the limit runs
                                     // from when it went busy (or its last progress)
    platformFastcgiWaitsOutput = 2,  // room for its queued output: the limit runs from
                                     // the last write that made progress
    platformFastcgiWaitsTurn = 3,    // nothing: it holds another request's bytes already,
                                     // and is served again once the others had their turn
};
// The progress a turn made, for platformFastcgiConnectionWaits: an answer
// given with no record begun behind it, and queued output the peer took.
enum PlatformFastcgiProgress : int {
    platformFastcgiAnswered = 1,
    platformFastcgiWrote = 2,
};
// Tells what the connection at place waits for after its turn (waits) and
// what progress the turn made (progress, the bits above). Windows and the
// fake, with one connection, keep no time limits and ignore it.
void platformFastcgiConnectionWaits(int place, int waits, int progress);
// What platformFastcgiRead returns when a connection that platformFastcgiWait
// did not just give out has no bytes yet; it never waits for them on POSIX.
inline constexpr size_t platformNoInputYet = SIZE_MAX;
// Reads at most capacity bytes: how many, 0 when the web server closed the
// connection or the read failed, or platformNoInputYet.
size_t platformFastcgiRead(PlatformHandle connection, uint8_t* buffer, size_t capacity);
// A run of bytes for platformFastcgiSend.
struct PlatformBytes {
    const uint8_t* bytes;
    size_t size;
};
// What platformFastcgiSend returns when the connection failed.
inline constexpr size_t platformSendFailed = SIZE_MAX;
// Sends the count runs in order, as far as the connection takes them: how
// many bytes it took, or platformSendFailed. On POSIX it never waits (0:
// no room for now); on Windows and the fake it takes them all.
size_t platformFastcgiSend(PlatformHandle connection, const PlatformBytes* runs, int count);
// Ends the connection once the web server has taken what was sent.
void platformFastcgiClose(PlatformHandle connection);
// Bracket the rendering and queueing of one answer (on the connection
// platformFastcgiWait gave out last), during which a stop request waits.
// platformFastcgiAnswerEnds returns 1 to go on, or 0 when a stop was
// requested meanwhile: the caller then ends with status 0. On POSIX the stop
// request is taken only inside platformFastcgiWait, which then lets every
// queued answer go out as far as its peer reads it (each within the time
// limit) before it reports platformFastcgiGone.
void platformFastcgiAnswerBegins();
int platformFastcgiAnswerEnds();
// 1 once the stop request was taken on POSIX: a connection whose queued
// output has gone then takes no further request. 0 on Windows and the fake,
// where the stop request is taken at the end of an answer (above) or at
// once.
int platformFastcgiStopping();

// --- The scanner call in a process that serves many requests ------------
// A scanner call that is given up on (no answer within the backend's
// timeout) keeps its thread and its binding until it ends by itself: its
// binding is freed then, not when the client frees it. Once told that the
// process serves many requests (the FastCGI mode), the backend makes no
// call while such a call has not ended, nor for 30 s after a call was given
// up on (platform/hung_call_rule.h): platformRpcSendReceive then fails at
// once with the status of a call given up on, so that a stuck service does
// not cost every request the timeout. A process that serves one request
// calls every time. On Windows, once the web server asked the FastCGI
// process to stop, a call under way gets at most 250 ms more before it is
// given up on, so that the answer goes out and the process exits in time.
void platformRpcServeManyRequests();

// --- For badge-status: the door's grant -----------------------------------
// The badge calls none of these. A grant is a small file beside the program
// that the administrator writes (platformReplaceFile) to let the report be
// seen for some minutes; the CGI answer reads it.
// The running program's own file as the system knows it (GetModuleFileNameW
// on Windows, /proc/self/exe on POSIX), NUL-terminated UTF-8. 1, or 0 when
// the system does not say or the path does not fit capacity.
int platformProgramPath(char* out, size_t capacity);
// count bytes from the system's random source: BCryptGenRandom with the
// system-preferred generator on Windows, getrandom(2) on POSIX. 1 when all
// count bytes came, else 0.
int platformRandomBytes(void* out, size_t count);
// What the system says of the file a grant is read from.
struct PlatformFileFacts {
    int found;                  // something is at the path
    int regular;                // a plain file (not a directory, a device, a link)
    uint64_t size;              // its size in bytes, when regular
    int ownerTrusted;           // owned by the system's administrators (root; on
                                // Windows Administrators or SYSTEM) or by the owner
                                // of the running program's file
    int othersMayWrite;         // POSIX: its group or others may write it. Windows
                                // reports 0: who may write follows the folder's
                                // permissions there, which the install guide sets
};
// Reads the file at path (UTF-8 on Windows) into buffer when it is a
// regular file of at most capacity bytes, without following a symbolic
// link and without waiting on a device or a pipe. Fills facts in any case
// as far as the system told them; 1 and *size when the bytes were read,
// else 0 (facts then say why, or reason when they cannot: cut to fit
// reasonCapacity, at least 1).
int platformReadSmallFile(const char* path, void* buffer, size_t capacity, size_t* size,
                          PlatformFileFacts* facts, char* reason, size_t reasonCapacity);
// Removes the file at path. 1 when it is gone, also when there was none; on
// failure 0 and why in reason.
int platformRemoveFile(const char* path, char* reason, size_t reasonCapacity);

// --- Which anti-virus product the badge asks ------------------------------
// The Windows build asks the Windows product (registry record, device, RPC
// service); the POSIX build asks ClamAV (clamd.conf, the database folder,
// clamd's socket). The fake plays either.
enum PlatformProduct : int {
    productWindowsScanner = 0,
    productClamav = 1,
};
PlatformProduct platformProduct();

// --- ClamAV: its configuration, database files and daemon -----------------
// The clamd.conf to read: BADGE_CLAMD_CONF from the process environment when
// set and not empty, else Debian's /etc/clamav/clamd.conf. None on Windows.
const char* platformClamdConfigPath();

// What a path names, as platformReadFileStart found it.
enum PlatformFileType : int {
    fileTypeNone = 0,       // nothing there, or it could not be looked at
    fileTypeRegular = 1,
    fileTypeDirectory = 2,
    fileTypeFifo = 3,
    fileTypeOther = 4,      // socket, device, ...
};
struct PlatformFileRead {
    int error;              // errno of the failure; 0 when read
    PlatformFileType type;
    uint64_t fileSize;      // of a regular file
    size_t bytesRead;       // at most the capacity given
};
// Reads the first capacity bytes (or fewer, the whole file) of the regular
// file at path. Never waits: a FIFO or device is opened without blocking
// and refused by its type before anything is read. 1 when read; 0 and why
// in result otherwise: an errno, or error 0 and the type for a path that
// names no regular file.
int platformReadFileStart(const char* path, uint8_t* buffer, size_t capacity,
                          PlatformFileRead* result);

// The names in a folder, one at a time, "." and ".." left out. Open gives
// none (and *error, an errno) when the folder cannot be listed. Next gives
// 1 and the NUL-terminated name, or 0 after the last; a name that does not
// fit capacity is passed over.
PlatformHandle platformOpenFolder(const char* path, int* error);
int platformNextFolderName(PlatformHandle folder, char* name, size_t capacity);
// platformReadFileStart of the file of that name in an open folder, found
// from the folder itself rather than by its whole path again.
int platformReadFolderFileStart(PlatformHandle folder, const char* name, uint8_t* buffer,
                                size_t capacity, PlatformFileRead* result);
void platformCloseFolder(PlatformHandle folder);

// Where clamd listens: a Unix socket's path, or a numeric IPv4 or IPv6
// address and a TCP port.
struct ClamdEndpoint {
    int tcp;                // 0: the Unix socket at path; 1: address and port
    char path[512];
    char address[64];
    int port;
};
// How one exchange with clamd ended.
enum ClamdExchangeStatus : int {
    clamdAnswered = 0,        // a reply up to its NUL, or until the peer closed
    clamdNoSocket = 1,        // nothing at the path (or the port is closed: refused)
    clamdRefused = 2,         // the connection was refused
    clamdPathTooLong = 3,     // the path does not fit a Unix socket address
    clamdBadAddress = 4,      // the address is not a numeric IPv4 or IPv6 address
    clamdConnectFailed = 5,   // any other failure to connect (error says which)
    clamdSendFailed = 6,
    clamdReceiveFailed = 7,
    clamdTimedOut = 8,        // no whole reply within rpcCallTimeoutSeconds
    clamdReplyTooLong = 9,    // the reply filled the buffer without a NUL
    clamdHeldBack = 10,       // the hung-call rule held the exchange back
    clamdUnsupported = 11,    // this build has no sockets for ClamAV (Windows)
};
struct ClamdExchange {
    ClamdExchangeStatus status;
    int error;                // errno of a failed step
    size_t replySize;         // bytes received, the NUL included when it came
    uint32_t milliseconds;    // how long the exchange took
};
// Connects to clamd, sends the request, and receives until a NUL, the end
// of the connection, a full buffer or rpcCallTimeoutSeconds after the
// connect began, whichever comes first. Each exchange is one connection,
// as clamd answers a z-command once and closes. In a process that serves
// many requests (platformRpcServeManyRequests), an exchange given up on
// holds the next ones back for 30 s, as the scanner service's calls are
// (platform/hung_call_rule.h).
void platformClamdExchange(const ClamdEndpoint* endpoint, const uint8_t* request,
                           size_t requestSize, uint8_t* reply, size_t capacity,
                           ClamdExchange* result);
// Several exchanges at once, each on a connection of its own: every
// command is sent first, then the replies are waited for together, all
// within one rpcCallTimeoutSeconds. Each ask's result is as
// platformClamdExchange gives it; the hung-call rule holds all back or none.
struct PlatformClamdAsk {
    const uint8_t* request;
    size_t requestSize;
    uint8_t* reply;
    size_t capacity;
    ClamdExchange* result;
};
inline constexpr int platformClamdAsksAtMost = 4;
void platformClamdExchangeAll(const ClamdEndpoint* endpoint, PlatformClamdAsk* asks, int count);

// A time in seconds since 1970-01-01 00:00 UTC as the host's local time, by
// the time zone as the process last read it (platformLocalTime reads it
// anew on every request). 1 on success; 0 when it has no local date within
// 1601 to 30827 (or on Windows, where nothing asks).
int platformUnixTimeToLocalTime(int64_t seconds, SystemTime* local);
