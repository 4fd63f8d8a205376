#!/usr/bin/env python3
"""Every function the programs import is there on the oldest Windows they
state, and their PE header states that Windows: subsystem and OS version
fields both MINIMUM (6.0, Windows Vista / Server 2008).

PROVIDES below lists, per Windows version, the functions of the system's
DLLs that this version brings, as Microsoft's documentation gives the
minimum supported client of each (where the documentation now says Windows
XP for functions older than that, they are listed under XP). A function
that is not in the list fails the test: look its minimum up and add it
knowingly, under the version that brings it.

Usage: windows_minimum.py --minimum 6.0 PROGRAM.exe...
"""
import argparse
import sys

import pefile

NAMES = {(5, 1): "Windows XP / Server 2003", (6, 0): "Windows Vista / Server 2008"}

PROVIDES = {
    (5, 1): {
        "KERNEL32.DLL": """
            AddVectoredExceptionHandler CloseHandle ConnectNamedPipe CreateEventA
            CreateFileA CreateFileW CreateSemaphoreA CreateThread DeleteCriticalSection
            DeleteFileA DeleteFileW DeviceIoControl DisconnectNamedPipe DuplicateHandle
            EnterCriticalSection ExitProcess FileTimeToSystemTime FindResourceA
            FlushFileBuffers FormatMessageA FreeEnvironmentStringsW FreeLibrary
            FreeResource GetCurrentProcess GetCurrentProcessId GetCurrentThread
            GetCurrentThreadId GetEnvironmentStringsW GetEnvironmentVariableA
            GetFileAttributesExW GetFileSizeEx GetFileType GetHandleInformation GetLastError GetLocalTime GetModuleFileNameW
            GetModuleHandleA GetModuleHandleW GetNamedPipeInfo GetOverlappedResult GetProcAddress
            GetProcessAffinityMask GetStartupInfoA GetStartupInfoW GetStdHandle
            GetSystemTime GetSystemTimeAsFileTime GetThreadContext GetThreadPriority
            GetTickCount GetVersion InitializeCriticalSection IsDBCSLeadByteEx
            IsDebuggerPresent LeaveCriticalSection LoadLibraryA LoadLibraryW
            LoadResource LocalFree LockResource MoveFileExA MoveFileExW MultiByteToWideChar
            OpenProcess OutputDebugStringA RaiseException ReadFile ReleaseSemaphore
            RemoveVectoredExceptionHandler ResetEvent ResumeThread RtlCaptureContext
            RtlLookupFunctionEntry RtlUnwindEx RtlVirtualUnwind SetEvent SetLastError
            SetProcessAffinityMask SetThreadContext SetThreadPriority
            SetUnhandledExceptionFilter SizeofResource Sleep SuspendThread
            SystemTimeToFileTime TlsAlloc TlsGetValue TlsSetValue
            TryEnterCriticalSection VirtualProtect VirtualQuery WaitForMultipleObjects
            WaitForSingleObject WideCharToMultiByte WriteFile __C_specific_handler""",
        "ADVAPI32.DLL": """
            EqualSid GetNamedSecurityInfoW GetSecurityInfo GetUserNameA GetUserNameW IsValidSid
            IsWellKnownSid RegCloseKey RegOpenKeyExA RegQueryValueExA""",
        "RPCRT4.DLL": """
            I_RpcFreeBuffer I_RpcGetBuffer I_RpcSendReceive RpcBindingFree
            RpcBindingFromStringBindingW RpcCancelThreadEx RpcStringBindingComposeW
            RpcStringFreeW""",
        # The system's C runtime, msvcrt.dll, is documented as a part of
        # Windows rather than export by export: these are names its Windows
        # XP version exports.
        "MSVCRT.DLL": """
            ___lc_codepage_func ___mb_cur_max_func __getmainargs __initenv __iob_func
            __mb_cur_max __p__acmdln __p__commode __p__fmode __p__wcmdln __set_app_type
            __setusermatherr __wgetmainargs __winitenv
            _acmdln _amsg_exit _beginthreadex _cexit _close _commode _endthreadex _errno _fileno
            _wcmdln
            _fmode _initterm _iob _onexit _read _setjmp _setjmp3 _setmode _strdup _ultoa _write
            abort atoi calloc exit fprintf fputc fputs free fwrite getenv localeconv longjmp
            malloc memchr memcmp memcpy memmove memset printf realloc setlocale signal strchr
            strcmp strerror strlen strncmp vfprintf wcslen""",
    },
    (6, 0): {
        # Slim reader/writer locks (the RPC call's give-up, the thread
        # library) and the 64-bit tick count (the thread library).
        "KERNEL32.DLL": """
            AcquireSRWLockExclusive AcquireSRWLockShared ReleaseSRWLockExclusive
            ReleaseSRWLockShared GetTickCount64""",
        # The system's random generator (badge-status's door key).
        "BCRYPT.DLL": "BCryptCloseAlgorithmProvider BCryptGenRandom BCryptOpenAlgorithmProvider",
    },
}


def first_version(dll, function):
    """The oldest Windows in PROVIDES that has the function, or None."""
    for version in sorted(PROVIDES):
        if function in PROVIDES[version].get(dll, "").split():
            return version
    return None


def check(path, minimum):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    failures = []
    header = pe.OPTIONAL_HEADER
    for field in ("Subsystem", "OperatingSystem"):
        stated = (getattr(header, f"Major{field}Version"), getattr(header, f"Minor{field}Version"))
        if stated != minimum:
            failures.append(f"{path}: {field} version {stated[0]}.{stated[1]}, "
                            f"the stated minimum is {minimum[0]}.{minimum[1]}")
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode().upper()
        for imported in entry.imports:
            if imported.name is None:
                failures.append(f"{path}: {dll} ordinal {imported.ordinal}, imported by number")
                continue
            function = imported.name.decode()
            version = first_version(dll, function)
            if version is None:
                failures.append(f"{path}: {dll} {function} is not in the list of what each "
                                "Windows provides")
            elif version > minimum:
                failures.append(f"{path}: {dll} {function} needs {NAMES[version]}, newer than "
                                f"the stated minimum {NAMES.get(minimum, minimum)}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minimum", required=True, help="MAJOR.MINOR, for example 6.0")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    minimum = tuple(int(part) for part in args.minimum.split("."))
    failures = []
    for program in args.programs:
        failures += check(program, minimum)
    for failure in failures:
        print(failure)
    print(f"{len(args.programs)} programs against {args.minimum}: "
          f"{'ok' if not failures else f'{len(failures)} problems'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
