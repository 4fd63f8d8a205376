// The Win32 and RPC status numbers this program names, declared once for
// every backend (the real Win32 calls, the POSIX stand-ins, the test fake)
// and for the portable code that produces statuses of its own. The values
// are the ones the Windows system and RPC runtime report.
#pragma once

inline constexpr long statusSuccess = 0;
inline constexpr long errorFileNotFound = 2;
inline constexpr long errorAccessDenied = 5;
inline constexpr long errorInvalidHandle = 6;
inline constexpr long errorOutOfMemory = 14;  // also the RPC runtime's "out of memory"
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
