// Client of the scanner service's RPC interface over local RPC: holds the
// binding strings, makes and frees the binding, and sends 32-bit commands in
// length-prefixed packets through operation 0. Every runtime failure comes
// back as a result value.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The request record sent to the service; the only one built is the command
// packet: length 8, then the command.
struct ServicePacket {
    int32_t length;  // whole packet in bytes, this field included
    int32_t command;
};

// What the client's calls met, for the diagnostic program: the statuses of
// composing and making the binding, of the call and of freeing the binding,
// and the composed string binding. Filled only by a client whose trace is
// set; a call not made leaves its part as value-initialised.
struct ServiceTrace {
    int composed;                   // 1 when composing the string binding was tried
    long composeStatus;
    char16_t stringBinding[256];    // as composed, NUL-terminated, cut to fit
    int bindingTried;               // 1 when the binding was asked for
    long bindingStatus;
    int called;                     // 1 when operation 0 was called
    long callStatus;                // of the call; 0 when the service answered
    int callGivenUp;                // 1: no answer in time, the call was given up on
    int32_t reply;                  // the service's reply when callStatus is 0
    int unbindTried;
    long unbindStatus;
};

// The interface's implicit binding handle, one for the whole process: only
// one client can be bound at a time. None until a client binds.
extern PlatformHandle serviceBinding;

// Calls operation 0 with count bytes of data through serviceBinding and
// returns the service's int32 reply. A failed call sets *status to its
// nonzero RPC status (the reply is then 0); success sets it to 0.
int32_t submitPacket(int32_t count, const uint8_t* data, long* status);

class ServiceClient {
public:
    static const int stringCapacity = 256;  // wide characters, NUL included

    ServiceClient();
    // Not virtual: clients live on the stack and are never deleted through a
    // base pointer. Frees a binding still held.
    ~ServiceClient();
    // A copy would free the one process-wide binding twice.
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // 1 when stored; 0 when bound, an argument is missing, or a string does
    // not fit 255 characters (then nothing changes). setBinding takes ANSI
    // code page strings and also refuses one that cannot be converted.
    int setBinding(const char* protocolSequence, const char* networkAddress, const char* endpoint);
    int setBindingWide(const char16_t* protocolSequence, const char16_t* networkAddress,
                       const char16_t* endpoint);
    int bind();    // 1 when the binding was made; 0 when bound already or it failed
    int unbind();  // 1 when the binding was freed; 0 when not bound or it failed

    // The service's reply; -1 when not bound, no packet, or the call failed.
    virtual int32_t sendPacket(const ServicePacket* packet);
    // sendPacket of the command packet, through the virtual table.
    virtual int32_t sendCommand(int32_t command);

    int32_t bound;
    char16_t protocolSequence[stringCapacity];
    char16_t networkAddress[stringCapacity];
    char16_t endpoint[stringCapacity];
    // Where bind, the calls and unbind record what they met; none (the
    // default) records nothing.
    ServiceTrace* trace;
};

// The scanner's client: binds to "ncalrpc" at endpoint "Kestosvc" on this
// host, and yields 3 where the base yields -1.
class ScannerServiceClient : public ServiceClient {
public:
    ScannerServiceClient();
    int32_t sendPacket(const ServicePacket* packet) override;
    int32_t sendCommand(int32_t command) override;
};
