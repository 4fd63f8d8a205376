/*
 * Tests ServiceClient, its subclass ScannerServiceClient and the function submitPacket against a
 * fake RPC host. A client holds three strings; bind composes them into a string binding and stores
 * the resulting handle in the global serviceBinding. sendCommand then builds a packet and passes
 * it to the virtual sendPacket, and unbind or the destructor frees the handle. Because the handle
 * is global and not held per client, the tests bind one client at a time, and each must have
 * dropped its binding by the time TearDown checks the fake.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "status/service_client.h"

namespace {

// The byte count 8 twice, then the 8 bytes of the packet: its length 8 and command 1, all as
// little-endian 32-bit words.
const std::vector<uint8_t> commandOneRequest = {0x08, 0, 0, 0, 0x08, 0, 0, 0,
                                                0x08, 0, 0, 0, 0x01, 0, 0, 0};

class ServiceClientTest : public testing::Test {
protected:
    void SetUp() override {
        resetFakePlatform();
        serviceBinding = nullptr;
    }
    void TearDown() override {
        // Every client of a test is gone by now; none may leave a binding.
        EXPECT_FALSE(fakePlatform.bindingHeld);
        EXPECT_EQ(fakePlatform.invalidHandleUses, 0);
        // Tests that reset the fake inside a loop clear these counts, so for them this covers only
        // the last row.
        EXPECT_EQ(fakePlatform.stringsFreed, fakePlatform.stringsComposed);
    }
};

// Records what the base class hands to sendPacket through the virtual table.
class RecordingClient : public ServiceClient {
public:
    // Copies the fields and not the pointer, which need not outlive the call. The result 42
    // differs from the failure values -1 and 3, so a caller that gets it must have reached this
    // override.
    int32_t sendPacket(const ServicePacket* packet) override {
        packetsSeen++;
        lastLength = packet->length;
        lastCommand = packet->command;
        return 42;
    }
    int packetsSeen = 0;
    int32_t lastLength = 0;
    int32_t lastCommand = 0;
};

TEST_F(ServiceClientTest, ConstructorsPrepareTheirStrings) {
    ServiceClient plain;
    EXPECT_EQ(plain.bound, 0);
    // Building a string from the array reads up to the first zero, so this also requires the
    // constructor to terminate it.
    EXPECT_EQ(std::u16string(plain.protocolSequence), u"");
    EXPECT_EQ(std::u16string(plain.networkAddress), u"");
    EXPECT_EQ(std::u16string(plain.endpoint), u"");

    ScannerServiceClient scanner;
    EXPECT_EQ(scanner.bound, 0);
    EXPECT_EQ(std::u16string(scanner.protocolSequence), u"ncalrpc");
    EXPECT_EQ(std::u16string(scanner.networkAddress), u"");
    EXPECT_EQ(std::u16string(scanner.endpoint), u"Kestosvc");

    // Field order: bound, protocol sequence, network address, endpoint.
    const char* boundAt = reinterpret_cast<const char*>(&scanner.bound);
    const char* protocolAt = reinterpret_cast<const char*>(scanner.protocolSequence);
    const char* addressAt = reinterpret_cast<const char*>(scanner.networkAddress);
    const char* endpointAt = reinterpret_cast<const char*>(scanner.endpoint);
    EXPECT_LT(boundAt, protocolAt);
    // Each array holds 256 units of 2 bytes, so starts 512 bytes apart fix both the capacity and
    // the absence of a gap.
    EXPECT_EQ(addressAt - protocolAt, 256 * 2);
    EXPECT_EQ(endpointAt - addressAt, 256 * 2);
    // Construction alone must not contact the host; that waits for bind.
    EXPECT_EQ(fakePlatform.bindingsMade, 0);
}

TEST_F(ServiceClientTest, CommandOneGoesThroughOperationZero) {
    ScannerServiceClient client;
    ASSERT_EQ(client.bind(), 1);
    EXPECT_EQ(fakePlatform.lastStringBinding, u"ncalrpc:[Kestosvc]");
    // The first record is the string that was composed, this one the string the binding was made
    // from; together they show it was passed on unchanged.
    EXPECT_EQ(fakePlatform.lastBindingInput, u"ncalrpc:[Kestosvc]");
    fakePlatform.reply = 1;
    EXPECT_EQ(client.sendCommand(1), 1);
    EXPECT_EQ(fakePlatform.calls, 1);
    EXPECT_EQ(fakePlatform.lastOpnum, 0);
    EXPECT_EQ(fakePlatform.lastRequest, commandOneRequest);

    // Interface a3c6f1c0-e0f4-11cf-9449-0020afd42bed, version 1.0.
    const RpcInterfaceId& id = fakePlatform.lastInterface;
    EXPECT_EQ(id.data1, 0xa3c6f1c0u);
    EXPECT_EQ(id.data2, 0xe0f4);
    EXPECT_EQ(id.data3, 0x11cf);
    // The last two groups of the identifier are plain bytes in the order written,
    // 9449-0020afd42bed, while the first three are integers.
    const uint8_t data4[8] = {0x94, 0x49, 0x00, 0x20, 0xaf, 0xd4, 0x2b, 0xed};
    EXPECT_EQ(std::vector<uint8_t>(id.data4, id.data4 + 8), std::vector<uint8_t>(data4, data4 + 8));
    EXPECT_EQ(id.majorVersion, 1);
    EXPECT_EQ(id.minorVersion, 0);
    client.unbind();
}

TEST_F(ServiceClientTest, RepliesAndFailuresMapToResults) {
    // The two classes differ only in how failure looks: -1 from the base class becomes 3 in the
    // scanner client. A reply of 3 therefore cannot be told from a failure there, nor a reply of
    // -1 in the base class. -2 passes through both unchanged.
    struct Case {
        const char* name;
        int32_t reply;
        long callStatus;
        uint32_t replyLength;
        int32_t scannerResult;
        int32_t baseResult;
    };
    const Case cases[] = {
        {"reply 1", 1, 0, 4, 1, 1},
        {"reply 2", 2, 0, 4, 2, 2},
        {"reply 0", 0, 0, 4, 0, 0},
        {"reply 3", 3, 0, 4, 3, 3},
        {"reply -1", -1, 0, 4, 3, -1},
        {"reply -2", -2, 0, 4, -2, -2},
        {"server unavailable", 1, 1722, 4, 3, -1},
        {"call cancelled", 1, 1818, 4, 3, -1},
        {"empty reply", 1, 0, 0, 3, -1},
        {"two-byte reply", 1, 0, 2, 3, -1},
        {"eight-byte reply", 1, 0, 8, 3, -1},
        {"oversized reply", 1, 0, 4096, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sets all three inputs, so nothing carries over from the row before even though
        // the fake is not reset.
        fakePlatform.reply = c.reply;
        fakePlatform.callStatus = c.callStatus;
        fakePlatform.replyLength = c.replyLength;
        {
            // The inner scope matters: the scanner's destructor frees its binding before the base
            // client below binds.
            ScannerServiceClient scanner;
            ASSERT_EQ(scanner.bind(), 1);
            EXPECT_EQ(scanner.sendCommand(1), c.scannerResult);
            // A length of 8 and command 1 is the packet sendCommand(1) builds, so both entry
            // points must give the same request and result.
            ServicePacket packet{8, 1};
            EXPECT_EQ(scanner.sendPacket(&packet), c.scannerResult);
            EXPECT_EQ(fakePlatform.lastRequest, commandOneRequest);
        }
        ServiceClient base;
        // A plain client starts with empty strings and has to be given the ones the scanner client
        // sets for itself.
        ASSERT_EQ(base.setBinding("ncalrpc", "", "Kestosvc"), 1);
        ASSERT_EQ(base.bind(), 1);
        EXPECT_EQ(base.sendCommand(1), c.baseResult);
    }
}

TEST_F(ServiceClientTest, ReplyInAnotherDataRepresentationIsConverted) {
    // label is what the reply claims about its format, and bigEndianBytes how the fake really lays
    // it out. In these rows the second-lowest hex digit of the label decides: 0 is big-endian, 1
    // little-endian, and 2 is refused with the failure result 3.
    struct Case {
        uint32_t label;
        bool bigEndianBytes;
        int32_t reply;
        int32_t result;
    };
    const Case cases[] = {
        {0x00000000u, true, 2, 2},            // big-endian integers
        {0x00000000u, true, 0x01020304, 0x01020304},
        {0x00000000u, true, -1, 3},
        {0x00000001u, true, 1, 1},            // big-endian, EBCDIC
        {0x00000110u, false, 0x01020304, 0x01020304},  // little-endian, VAX floats
        {0x00000011u, false, 2, 2},           // little-endian, EBCDIC
        {0xABCD0010u, false, 0x01020304, 0x01020304},  // only the low 16 bits count
        {0x00000020u, false, 1, 3},           // no integer order of NDR
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Without conversion a big-endian 2, bytes 00 00 00 02, would be read as 0x02000000. The
        // value 0x01020304 has four different bytes, so a partial swap would show as well.
        fakePlatform.replyDataRepresentation = c.label;
        fakePlatform.replyBigEndian = c.bigEndianBytes;
        fakePlatform.reply = c.reply;
        ScannerServiceClient client;
        ASSERT_EQ(client.bind(), 1);
        EXPECT_EQ(client.sendCommand(1), c.result);
    }
}

TEST_F(ServiceClientTest, NothingIsSentWhileUnbound) {
    ScannerServiceClient scanner;
    // An unbound client answers as it does for a failed call, 3 here and -1 in the base class, so
    // the result alone does not tell the two apart.
    EXPECT_EQ(scanner.sendCommand(1), 3);
    ServicePacket packet{8, 1};
    EXPECT_EQ(scanner.sendPacket(&packet), 3);

    ServiceClient base;
    EXPECT_EQ(base.sendCommand(1), -1);
    EXPECT_EQ(base.sendPacket(&packet), -1);
    EXPECT_EQ(fakePlatform.calls, 0);
}

TEST_F(ServiceClientTest, PacketsWithoutBytesOrBeyondTheRecordAreRefused) {
    ScannerServiceClient client;
    ASSERT_EQ(client.bind(), 1);
    EXPECT_EQ(client.sendPacket(nullptr), 3);
    // The record is two 32-bit fields, 8 bytes; a length of 9 would read one byte past its end.
    ServicePacket tooLong{9, 1};
    EXPECT_EQ(client.sendPacket(&tooLong), 3);
    ServicePacket negative{-1, 1};
    EXPECT_EQ(client.sendPacket(&negative), 3);
    EXPECT_EQ(fakePlatform.calls, 0);

    // A shorter packet sends just its own bytes.
    fakePlatform.reply = 5;
    // Only the length field itself goes out, so 4 appears three times: as the count, the repeated
    // count and the packet's content. The command is left behind.
    ServicePacket lengthOnly{4, 1};
    EXPECT_EQ(client.sendPacket(&lengthOnly), 5);
    EXPECT_EQ(fakePlatform.lastRequest, std::vector<uint8_t>({4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0}));
    client.unbind();
}

TEST_F(ServiceClientTest, SubmitPacketMarshalsCountAndBytes) {
    PlatformHandle binding = nullptr;
    ASSERT_EQ(platformRpcBindingFromString(u"ncalrpc:[Kestosvc]", &binding), 0);
    // submitPacket takes no handle but uses this global, so the test can call it without a client.
    serviceBinding = binding;
    fakePlatform.reply = 0x7FFFFFFF;
    const uint8_t bytes[3] = {0xAA, 0xBB, 0xCC};
    // Starts at a nonzero value so that the check for 0 proves the status is written on success
    // too.
    long status = 99;
    EXPECT_EQ(submitPacket(3, bytes, &status), 0x7FFFFFFF);
    EXPECT_EQ(status, 0);
    // The count 3 twice and then the bytes, 4 + 4 + 3 = 11, with no padding at the end.
    EXPECT_EQ(fakePlatform.lastRequest,
              std::vector<uint8_t>({3, 0, 0, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC}));

    // A null pointer is accepted as long as the count is 0; the request is then just the two zero
    // counts.
    EXPECT_EQ(submitPacket(0, nullptr, &status), 0x7FFFFFFF);
    EXPECT_EQ(fakePlatform.lastRequest, std::vector<uint8_t>(8, 0));

    // A negative count, and a null pointer with a count of 4, must be refused before a call is
    // made. Only a nonzero status is required, not a particular one.
    int callsBefore = fakePlatform.calls;
    submitPacket(-1, bytes, &status);
    EXPECT_NE(status, 0);
    submitPacket(4, nullptr, &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(fakePlatform.calls, callsBefore);

    fakePlatform.callStatus = 1722;
    submitPacket(3, bytes, &status);
    EXPECT_EQ(status, 1722);
    // No client owns this binding, so no destructor would free it and TearDown would find it still
    // held.
    ASSERT_EQ(platformRpcBindingFree(&serviceBinding), 0);
}

TEST_F(ServiceClientTest, SendCommandReachesAnOverridingSendPacket) {
    RecordingClient client;
    ServiceClient& asBase = client;
    EXPECT_EQ(asBase.sendCommand(7), -1);  // unbound: no packet at all
    EXPECT_EQ(client.packetsSeen, 0);
    // The three strings are empty here, which the fake accepts; being bound is all that
    // sendCommand needs to go on.
    ASSERT_EQ(client.bind(), 1);
    EXPECT_EQ(asBase.sendCommand(7), 42);
    EXPECT_EQ(client.packetsSeen, 1);
    EXPECT_EQ(client.lastLength, 8);
    EXPECT_EQ(client.lastCommand, 7);
    // The override takes the place of the base class's sending, so the host sees no call.
    EXPECT_EQ(fakePlatform.calls, 0);
}

TEST_F(ServiceClientTest, BindTwiceKeepsTheFirstBinding) {
    ScannerServiceClient client;
    ASSERT_EQ(client.bind(), 1);
    PlatformHandle first = serviceBinding;
    // 0 means that this call made no binding, not that the client is unbound; bound tells that.
    // The second attempt stops before it composes a string, so the existing handle is not
    // overwritten and lost.
    EXPECT_EQ(client.bind(), 0);
    EXPECT_EQ(client.bound, 1);
    EXPECT_EQ(serviceBinding, first);
    EXPECT_EQ(fakePlatform.bindingsMade, 1);
    EXPECT_EQ(fakePlatform.stringsComposed, 1);
    EXPECT_EQ(client.unbind(), 1);
}

TEST_F(ServiceClientTest, FailedBindLeavesClientUnbound) {
    struct Case {
        long composeStatus;
        long bindingStatus;
        int stringsFreed;
    };
    // When composing fails there is no string to free. When making the binding fails, the string
    // already exists and must still be freed, hence 1 in the last two rows.
    const Case cases[] = {{14, 0, 0}, {0, 1700, 1}, {0, 1703, 1}};
    for (const Case& c : cases) {
        resetFakePlatform();
        fakePlatform.composeStatus = c.composeStatus;
        fakePlatform.bindingStatus = c.bindingStatus;
        {
            ScannerServiceClient client;
            EXPECT_EQ(client.bind(), 0);
            EXPECT_EQ(client.bound, 0);
            EXPECT_EQ(client.sendCommand(1), 3);
            // With nothing bound, unbind returns 0 and does not ask the host; the zero attempts
            // below cover the destructor too.
            EXPECT_EQ(client.unbind(), 0);
        }
        EXPECT_EQ(fakePlatform.stringsFreed, c.stringsFreed);
        EXPECT_EQ(fakePlatform.bindingsMade, 0);
        EXPECT_EQ(fakePlatform.bindingFreeAttempts, 0);
        EXPECT_EQ(fakePlatform.calls, 0);
    }
}

TEST_F(ServiceClientTest, BindingIsFreedExactlyOnce) {
    {
        ScannerServiceClient client;
    }
    EXPECT_EQ(fakePlatform.bindingFreeAttempts, 0);

    {
        ScannerServiceClient client;
        ASSERT_EQ(client.bind(), 1);
        EXPECT_EQ(client.unbind(), 1);
        EXPECT_EQ(client.bound, 0);
        EXPECT_EQ(serviceBinding, nullptr);
        EXPECT_EQ(client.unbind(), 0);
    }
    // One attempt in total for two unbind calls and a destructor: the first unbind clears the
    // state the others test.
    EXPECT_EQ(fakePlatform.bindingFreeAttempts, 1);
    EXPECT_EQ(fakePlatform.bindingsFreed, 1);

    {
        ScannerServiceClient client;
        ASSERT_EQ(client.bind(), 1);
    }  // destroyed while bound
    // The counts run on from the block above: one attempt there and one by this destructor make 2.
    EXPECT_EQ(fakePlatform.bindingFreeAttempts, 2);
    EXPECT_EQ(fakePlatform.bindingsFreed, 2);
}

TEST_F(ServiceClientTest, FailedFreeKeepsBindingForTheDestructor) {
    {
        ScannerServiceClient client;
        ASSERT_EQ(client.bind(), 1);
        fakePlatform.bindingFreeStatus = 1702;
        EXPECT_EQ(client.unbind(), 0);
        // A failed free leaves the client bound, with its handle, so that a later attempt is
        // possible.
        EXPECT_EQ(client.bound, 1);
        EXPECT_EQ(fakePlatform.bindingFreeAttempts, 1);
        // Has to happen inside the scope, because the destructor makes its second attempt at the
        // closing brace.
        fakePlatform.bindingFreeStatus = 0;
    }
    EXPECT_EQ(fakePlatform.bindingFreeAttempts, 2);
    EXPECT_EQ(fakePlatform.bindingsFreed, 1);
}

TEST_F(ServiceClientTest, BindingStringsCanChangeOnlyWhileUnbound) {
    ServiceClient client;
    ASSERT_EQ(client.setBindingWide(u"ncacn_np", u"host", u"\\pipe\\x"), 1);
    EXPECT_EQ(std::u16string(client.protocolSequence), u"ncacn_np");
    EXPECT_EQ(std::u16string(client.networkAddress), u"host");
    EXPECT_EQ(std::u16string(client.endpoint), u"\\pipe\\x");
    ASSERT_EQ(client.bind(), 1);
    // The form is protocol:address[endpoint]; an empty address leaves nothing between the colon
    // and the bracket, as in ncalrpc:[Kestosvc].
    EXPECT_EQ(fakePlatform.lastStringBinding, u"ncacn_np:host[\\pipe\\x]");

    // Refused while bound, so the strings keep describing the binding in use.
    EXPECT_EQ(client.setBinding("ncalrpc", "", "Kestosvc"), 0);
    EXPECT_EQ(client.setBindingWide(u"ncalrpc", u"", u"Kestosvc"), 0);
    EXPECT_EQ(std::u16string(client.protocolSequence), u"ncacn_np");

    ASSERT_EQ(client.unbind(), 1);
    EXPECT_EQ(client.setBinding("ncalrpc", "", "Kestosvc"), 1);
    EXPECT_EQ(std::u16string(client.protocolSequence), u"ncalrpc");
    EXPECT_EQ(std::u16string(client.networkAddress), u"");
    ASSERT_EQ(client.bind(), 1);
    EXPECT_EQ(fakePlatform.lastStringBinding, u"ncalrpc:[Kestosvc]");
    ASSERT_EQ(client.unbind(), 1);
}

TEST_F(ServiceClientTest, StringsThatDoNotFitOrConvertAreRefused) {
    // 255 characters and the terminating zero fill the 256 units exactly; 256 characters would
    // leave no room for the zero.
    const std::string longest(255, 'e');
    const std::string tooLong(256, 'e');
    const std::u16string longestWide(255, u'e');
    const std::u16string tooLongWide(256, u'e');

    ServiceClient client;
    ASSERT_EQ(client.setBinding("p", "a", "e"), 1);
    // Puts one bad string at a time among two good ones. The old p, a and e must all survive, so
    // the strings have to be checked before the first is stored; otherwise a bad endpoint would
    // leave p2 and a2 behind.
    for (int which = 0; which < 3; which++) {
        SCOPED_TRACE(which);
        const char* narrow[3] = {"p2", "a2", "e2"};
        const char16_t* wide[3] = {u"p2", u"a2", u"e2"};
        narrow[which] = tooLong.c_str();
        wide[which] = tooLongWide.c_str();
        EXPECT_EQ(client.setBinding(narrow[0], narrow[1], narrow[2]), 0);
        EXPECT_EQ(client.setBindingWide(wide[0], wide[1], wide[2]), 0);
        narrow[which] = nullptr;
        wide[which] = nullptr;
        EXPECT_EQ(client.setBinding(narrow[0], narrow[1], narrow[2]), 0);
        EXPECT_EQ(client.setBindingWide(wide[0], wide[1], wide[2]), 0);
        EXPECT_EQ(std::u16string(client.protocolSequence), u"p");
        EXPECT_EQ(std::u16string(client.networkAddress), u"a");
        EXPECT_EQ(std::u16string(client.endpoint), u"e");
    }

    // This affects the narrow form, whose strings must be converted to UTF-16 before they are
    // stored.
    fakePlatform.ansiConversionFails = true;
    EXPECT_EQ(client.setBinding("p2", "a2", "e2"), 0);
    EXPECT_EQ(std::u16string(client.protocolSequence), u"p");
    fakePlatform.ansiConversionFails = false;

    ASSERT_EQ(client.setBinding(longest.c_str(), longest.c_str(), longest.c_str()), 1);
    EXPECT_EQ(std::u16string(client.endpoint), longestWide);
    ASSERT_EQ(client.setBindingWide(longestWide.c_str(), u"", longestWide.c_str()), 1);
    EXPECT_EQ(std::u16string(client.protocolSequence), longestWide);
    // The address held 255 characters a moment ago; storing an empty string must end it at the
    // first unit.
    EXPECT_EQ(std::u16string(client.networkAddress), u"");
}

}  // namespace
