// The Win32 and RPC status numbers this program names, and the registry's
// value types, declared once for
// every backend (the real Win32 calls, the POSIX stand-ins, the test fake)
// and for the portable code that produces statuses of its own. The values
// are the ones the Windows system and RPC runtime report.
#pragma once

#include <cstdint>

inline constexpr long statusSuccess = 0;
inline constexpr long errorInvalidFunction = 1;
inline constexpr long errorFileNotFound = 2;
inline constexpr long errorPathNotFound = 3;
inline constexpr long errorAccessDenied = 5;
inline constexpr long errorInvalidHandle = 6;
inline constexpr long errorOutOfMemory = 14;  // also the RPC runtime's "out of memory"
inline constexpr long errorGenFailure = 31;
inline constexpr long errorNotSupported = 50;
inline constexpr long errorInvalidParameter = 87;
inline constexpr long errorInsufficientBuffer = 122;
inline constexpr long errorMoreData = 234;

inline constexpr long rpcInvalidStringBinding = 1700;
inline constexpr long rpcInvalidBinding = 1702;
inline constexpr long rpcProtocolSequenceNotSupported = 1703;
inline constexpr long rpcUnknownInterface = 1717;
inline constexpr long rpcServerUnavailable = 1722;
inline constexpr long rpcCallFailed = 1726;
inline constexpr long rpcCallFailedDidNotExecute = 1727;
inline constexpr long rpcInvalidBound = 1734;
inline constexpr long rpcEndpointNotRegistered = 1753;
inline constexpr long rpcBadStubData = 1783;
inline constexpr long rpcCallCancelled = 1818;

// Registry value types, as RegQueryValueExA reports them.
inline constexpr uint32_t regNone = 0;
inline constexpr uint32_t regSz = 1;
inline constexpr uint32_t regExpandSz = 2;
inline constexpr uint32_t regBinary = 3;
inline constexpr uint32_t regDword = 4;
inline constexpr uint32_t regDwordBigEndian = 5;
inline constexpr uint32_t regLink = 6;
inline constexpr uint32_t regMultiSz = 7;
inline constexpr uint32_t regResourceList = 8;
inline constexpr uint32_t regFullResourceDescriptor = 9;
inline constexpr uint32_t regResourceRequirementsList = 10;
inline constexpr uint32_t regQword = 11;
