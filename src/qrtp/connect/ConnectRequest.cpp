/*
 * Builds the payload that asks for a new TCP or UDP flow. A caller first chooses the destination
 * with one of the two setters, which decide the kind, then fills in the program through
 * setApplication and the remaining fields directly. payload() writes the fixed part and then three
 * strings into a buffer of one record's size, without changing the object. When space is short the
 * strings are cut, while a named host that is too long is refused.
 */
#include "qrtp/connect/ConnectRequest.h"

#include "base/ezo/Ezo.h"
#include "base/system/FileDigest.h"
#include "base/system/ProcessUtilities.h"
#include "base/text/StringUtilities.h"
#include "qrtp/filters/AppFilterGroup.h"
#include "qrtp/filters/AppFilterRegistry.h"
#include "qrtp/record/QRTPErrors.h"
#include "qrtp/record/QRTPRecordStream.h"
#include "qrtp/record/QRTPWriter.h"

#include <algorithm>
#include <list>

namespace {

constexpr const char* kDynamicTunnelHost = "dynamictunnelhost";

// Bytes left for the three strings once the fixed part (at most 3 + 4 + 4 + 255 + 8) is written.
constexpr size_t kFixedPartLimit = 3 + 4 + 4 + ConnectRequest::MAX_HOST_NAME + 8;

std::string cut(const std::string& text, size_t limit) {
    return text.size() > limit ? text.substr(0, limit) : text;
}

} // namespace

void ConnectRequest::setFixedDestination(const std::string& host, uint16_t port) {
    remotePort = port;
    // Clears an address left by an earlier setAddressDestination, so a reused request does not mix
    // two destinations.
    remoteAddress = 0;
    if (compareNoCase(host.c_str(), kDynamicTunnelHost) == 0) {
        kind = KIND_DYNAMIC_HOST;
        hostName.clear();
    } else {
        kind = KIND_NAMED_HOST;
        hostName = host;
    }
}

void ConnectRequest::setAddressDestination(uint32_t address, uint16_t port, const std::string& name) {
    kind = KIND_ADDRESS;
    remoteAddress = address;
    remotePort = port;
    // Kept at full length here; payload() decides whether the name fits beside the address.
    hostName = name;
}

void ConnectRequest::setApplication(uint32_t processId, const AppFilterRegistry* registry) {
    // Cleared before the early returns, so a process that cannot be read does not keep the values
    // of the one before it.
    application.clear();
    checksum.clear();
    if (processId == 0)
        return;
    const std::string path = getProcessExePath(processId);
    if (path.empty())
        return;
    // Computed before the registry is asked, because matching uses the checksum as well as the
    // path.
    checksum = computeFileMd5Hex(path.c_str(), false);
    application = path;
    if (registry == nullptr)
        return;
    std::list<CountedPtr<AppFilterGroup>> groups;
    registry->matchingGroups(groups, registry->match(path, checksum));
    // A program /opt/mail in the groups Office and Web becomes "/opt/mail;Office;Web".
    for (const CountedPtr<AppFilterGroup>& group : groups)
        application += ";" + group->getName();
}

std::vector<uint8_t> ConnectRequest::payload() const {
    std::vector<uint8_t> buffer(QRTPRecordStream::MAX_CHANNEL_PAYLOAD);
    QRTPWriter writer(buffer.data(), static_cast<uint32_t>(buffer.size()));
    writer.writeUInt8(1);
    writer.writeUInt8(2);
    writer.writeUInt8(protocol);
    writer.writeUInt16(remotePort);
    writer.writeUInt8(kind);
    if (kind == KIND_ADDRESS) {
        // The address is the destination; the name only tells which one the program asked for.
        const size_t name = hostName.size() <= MAX_ADDRESS_NAME ? hostName.size() : 0;
        // The length byte covers the address and the name: the longest name allowed gives 4 + 251
        // = 255, the most a byte can hold. A longer name counts as 0 bytes, which leaves a length
        // of 4.
        writer.writeUInt8(static_cast<uint8_t>(4 + name));
        writer.writeBytes(&remoteAddress, 4);
        writer.writeBytes(hostName.data(), static_cast<uint32_t>(name));
    } else if (kind == KIND_NAMED_HOST) {
        // Must come before the narrowing to one byte: a name of 256 bytes would otherwise be
        // announced with length 0.
        if (hostName.size() > MAX_HOST_NAME)
            throw hostNameTooLong(hostName, hostName.size(), MAX_HOST_NAME);
        writer.writeUInt8(static_cast<uint8_t>(hostName.size()));
        writer.writeBytes(hostName.data(), static_cast<uint32_t>(hostName.size()));
    } else {
        writer.writeUInt8(0);
    }
    writer.writeUInt16(sourcePort);
    writer.writeUInt8(1);
    writer.writeUInt8(4);
    writer.writeBytes(&sourceAddress, 4);
    // Three NUL-terminated strings share what is left; the checksum is short, so the program
    // path and the user agent split the rest.
    const size_t room = buffer.size() - kFixedPartLimit - 3;
    const std::string sum = cut(checksum, 64);
    // The user agent gets at most half of what the checksum leaves, and the program gets the rest,
    // including what the agent did not use. With room for 1000 bytes, a checksum of 32 and an
    // agent of 26, the agent's limit is 484 and the program may take 942.
    const std::string agent = cut(userAgent, (room - sum.size()) / 2);
    const std::string program = cut(application, room - sum.size() - agent.size());
    writer.writeString(program, true);
    writer.writeString(sum, true);
    writer.writeString(agent, true);
    // The buffer was allocated at the largest size, so it is shortened to the bytes really
    // written.
    buffer.resize(writer.getLength());
    return buffer;
}

Ezo ConnectRequest::hostNameTooLong(const std::string& resource, size_t length, size_t limit) {
    Ezo error(qrtp::kHostNameTooLong, "resource", resource);
    error.addDetail("length", static_cast<int>(length));
    error.addDetail("limit", static_cast<int>(limit));
    return error;
}
