#pragma once

#include "base/text/ByteBuffer.h"
#include "platform/net/Resolve.h"

#include <cstdint>
#include <string>
#include <vector>

class DnsMessage;
class DnsRegistrationRecord;

// Registers the computer's assigned IPv4 address under its fully qualified host name with a DNS
// dynamic update (RFC 2136), and when it is destroyed puts the earlier A records back, or takes
// its own away when the name had none, so the name never keeps an address this computer gave back; what
// it put in is recorded in the user's hive until then, for the next run to undo when this one is killed. One
// request at a time on the caller's thread, over one UDP socket made for each operation; each answer has one
// deadline, which datagrams from other senders or with another id do not move. The buffer holds each request
// while it is sent and each reply while it is received.
class RegisterDns : public ByteBuffer {
public:
    static constexpr uint16_t kDnsPort = 53;
    static constexpr int kAnswerTimeoutMs = 5000;
    static constexpr int kBufferCapacity = 2500; // also the longest reply accepted
    static constexpr uint32_t kNoAddress = 0xFFFFFFFF;

    // serverPort and answerTimeoutMs are for tests; the program uses the defaults.
    explicit RegisterDns(uint16_t serverPort = kDnsPort, int answerTimeoutMs = kAnswerTimeoutMs);
    ~RegisterDns() override;
    RegisterDns(const RegisterDns&) = delete;
    RegisterDns& operator=(const RegisterDns&) = delete;

    // Addresses in network order. Succeeds once per object; throws Ezo 5060001-5060012, leaving
    // the object unregistered.
    void registerClientIp(const char* hostName, uint32_t dnsServer, uint32_t clientAddress);
    // When a registration was made: puts the earlier A records back, or removes the one it added
    // when the name had none.
    void restoreRegistration();
    // Undoes what a registration of an earlier run that never restored left in DNS (the user's
    // record of it); registerClientIp does this first. A record the server refuses to undo (it
    // answers REFUSED, NOTAUTH, NOTIMP, NOTZONE or FORMERR) is dropped, its address remembered as
    // ours; otherwise throws as registerClientIp, and the record stays for a later run.
    void undoLeftoverRegistration(uint32_t dnsServer);

    void getDnsRegisteredIpAddresses();
    void getSoaName();
    // Throws 5060010 when the server refuses the update.
    void updateClientIp(std::vector<uint32_t> addresses);
    void sendAndReceiveDnsPackage(DnsMessage& request, DnsMessage& reply);

    const std::string& getZoneName() const { return zoneName; }
    const std::vector<uint32_t>& getPreviousAddresses() const { return previousAddresses; }
    bool isRegistered() const { return registered; }

private:
    // Sends an update; throws 5060010 when the server refuses it.
    void sendUpdate(DnsMessage& request);
    void askSoa(const std::string& name, const char* sendText, const char* receivedText);
    void sendRequest(DnsMessage& request);
    void receiveReply(uint16_t id, int64_t deadline);
    bool isReply(const platform::Ipv4Endpoint& from, int received, uint16_t id) const;
    void undoLeftover();
    void undo(const DnsRegistrationRecord& leftover);
    void closeSocket();

    uint16_t serverPort;
    int answerTimeoutMs;
    std::string hostName;
    std::string zoneName;
    uint32_t serverAddress = kNoAddress;
    std::vector<uint32_t> previousAddresses;
    // The name holds the address of a registration whose undo the server refused.
    bool holdsDropped = false;
    uint16_t lastUpdateResponse = 0;
    uint32_t clientAddress = kNoAddress;
    bool registered = false;
    platform::Ipv4Endpoint destination;
    int socket;
    uint16_t nextMessageId = 1;
};
