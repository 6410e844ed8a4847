// Acquiring the address: the request, the Access Point's reply, and the loss of the channel.
#include "qrtp/reversed/QRTPTunnelReversed.h"

#include "platform/tls/Crypto.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "base/text/SystemErrorText.h"
#include "base/threads/ScopedLock.h"
#include "platform/net/Socket.h"
#include "platform/system/Clock.h"
#include "qrtp/engine/QRTPChannel.h"
#include "qrtp/engine/QRTPChannelEngine.h"
#include "qrtp/record/QRTPBufferException.h"
#include "qrtp/record/QRTPRecordTypes.h"
#include "qrtp/record/QRTPWriter.h"
#include "qrtp/reversed/ReversedConnectionObject.h"
#include "qrtp/reversed/ReversedEndpoint.h"
#include "qrtp/tunnel/QRTPTunnelListener.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kCouldNotAcquire = 5030158;
constexpr uint32_t kAddressPresent = 1221;
constexpr uint32_t kNotAdministrator = 6;
constexpr uint8_t kIpv4Tag = 4;
constexpr int kReplyLength = 5;

// Head, digest, requested address; ten local entries; 255 Access Point addresses; a name of 255
// bytes; the hardware address.
constexpr int kLargestRequest = 3 + 16 + 5 + (1 + 10 * 9) + (1 + 255 * 5) + (1 + 255) + 6;
static_assert(kLargestRequest <= QRTPTunnelReversed::ACQUIRE_REQUEST_CAPACITY);

} // namespace

bool QRTPTunnelReversed::buildAcquireRequest(QRTPWriter& writer, uint32_t requestedAddress) {
    try {
        writer.writeUInt8(1);
        writer.writeUInt8(2);
        writer.writeUInt8(0);
        writer.writeBytes(executableDigest, sizeof executableDigest);
        writer.writeUInt8(kIpv4Tag);
        writer.writeBytes(&requestedAddress, 4); // network order: the bytes a b c d
        if (!writer.writeLocalAddresses())
            writer.writeUInt8(0);
        if (!writer.writeHostAddresses(serverHost))
            writer.writeUInt8(0);
        writer.writeComputerName();
        if (!writer.writeMacAddress()) {
            // No Ethernet adapter: a marker byte, then bytes that tell this computer apart.
            uint8_t pseudo[6] = {0};
            platform::randomBytes(pseudo + 1, sizeof pseudo - 1);
            writer.writeBytes(pseudo, sizeof pseudo);
        }
        return true;
    } catch (const QRTPBufferException&) {
        return false;
    }
}

void QRTPTunnelReversed::acquire(uint32_t requestedAddress) {
    nextAttempt = platform::Clock::current().monotonicMilliseconds() + RETRY_MS;
    auto object = newConnectionObject();
    ConnectionObject* started = nullptr;
    try {
        QRTPChannelEngine* engine = getChannelEngine(serverHost, serverPort, true);
        QRTPChannel* channel = nullptr;
        try {
            channel = engine->openChannel(this, __FILE__, __LINE__);
        } catch (const Ezo&) {
            releaseChannelEngine(engine); // the engine has ended its channels
            throw;
        }
        std::vector<uint8_t> request(ACQUIRE_REQUEST_CAPACITY);
        {
            ScopedLock guard(&connectionsMutex);
            object->engine = engine;
            object->channel = channel;
            channel->owner = object.get();
            engine->reserveChannelId(channel->id);
            started = object.get();
        }
        QRTPWriter writer(request.data(), static_cast<uint32_t>(request.size()));
        if (!buildAcquireRequest(writer, requestedAddress))
            throw Ezo(kCouldNotAcquire);
        const int length = static_cast<int>(writer.getLength());
        ScopedLock guard(&connectionsMutex);
        // Set before the request goes: the reply is taken under the same lock.
        object->state = ConnectionObject::State::ACQUIRE_INIT;
        object->subState = ConnectionObject::SubState::NONE;
        if (engine->sendQRTPRecord(channel, request.data(), length, QRTP_RECORD_ACQUIRE_IP) != length)
            throw Ezo(kCouldNotAcquire);
        acquireContext = object.release();
        LOG_DEBUG("Acquire request for %s sent", platform::ipv4Text(requestedAddress).c_str());
    } catch (const Ezo& error) {
        if (started != nullptr) {
            ScopedLock guard(&connectionsMutex);
            closeConnectionPair(started);
            // Collected by the thread like any other object once its channel is gone.
            connections.push_back(object.release());
        }
        postAlert(error);
    }
}

// Under connectionsMutex, on the engine thread: the service is asked by the tunnel thread.
void QRTPTunnelReversed::acquireReply(ConnectionObject* object, const uint8_t* payload, int length) {
    if (object != acquireContext || object->state != ConnectionObject::State::ACQUIRE_INIT ||
        length != kReplyLength || payload[0] != kIpv4Tag) {
        LOG_DEBUG("Ignored an address reply of %d bytes", length);
        return;
    }
    std::memcpy(&offeredAddress, payload + 1, 4);
    object->state = ConnectionObject::State::ACQUIRE_REPLIED;
    rebuildEvent.signal();
}

// Tunnel thread.
void QRTPTunnelReversed::completeAcquisition() {
    ConnectionObject* object = nullptr;
    uint32_t address = 0;
    {
        ScopedLock guard(&connectionsMutex);
        if (acquireContext == nullptr || acquireContext->state != ConnectionObject::State::ACQUIRE_REPLIED)
            return;
        object = acquireContext;
        address = offeredAddress;
    }
    uint32_t ezoCode = 0;
    uint32_t winError = 0;
    bool added = false;
    // The Access Point must not make the computer take an address that reaches its own services.
    if (!isReservedAcquireAddress(address)) {
        if (std::unique_ptr<VirtualAddressProvider> instance = addressProvider ? addressProvider() : nullptr)
            added = instance->acquire(QUILLON_TIMEOUT_MS, address, serverHost, ezoCode, winError);
        added = added || winError == kAddressPresent;
    }
    ScopedLock guard(&connectionsMutex);
    if (object != acquireContext || object->state != ConnectionObject::State::ACQUIRE_REPLIED) {
        // The channel ended while the service was asked: the address goes with it.
        if (added)
            addressesToRelease.push_back(address);
        signalAcquireDone();
        return;
    }
    if (!added) {
        Ezo error(ezoCode != 0 ? ezoCode : kCouldNotAcquire, "Address", platform::ipv4Text(address));
        if (winError != 0)
            error.addDetail("Error", winError == kNotAdministrator
                                         ? std::string("User is not a local administrator")
                                         : systemErrorText(winError));
        postAlert(error);
        try {
            object->engine->sendQRTPRecord(object->channel, nullptr, 0, QRTP_RECORD_RELEASE_IP);
        } catch (const Ezo&) {
        }
        setAcquiredAddress(reversedLoopbackAddress());
        object->state = ConnectionObject::State::ACQUIRE_FAILED;
        signalAcquireDone();
        return;
    }
    object->state = ConnectionObject::State::ACQUIRE_IP;
    object->holdsAddress = true;
    object->engine->setConnectionListener(this);
    object->engine->setDatagramListener(this);
    listeningEngine = object->engine;
    LOG_INFO("Acquired IP: %s", platform::ipv4Text(address).c_str());
    onAddressAcquired(address);
    signalAcquireDone();
}

void QRTPTunnelReversed::onAddressAcquired(uint32_t address) {
    setAcquiredAddress(address);
    counters.setAcquiredAddress(address);
    // On the tunnel thread, not under the tunnel module lock: the listener may register the host
    // name in DNS, which goes through the DNS proxy and this Access Point's engine.
    if (tunnelListener != nullptr)
        tunnelListener->onTunnelAcquireAddress(serverHost, serverPort, address);
    acquiredAddress = address;
}

// Under connectionsMutex, on the engine thread: an acquire channel is gone.
void QRTPTunnelReversed::addressLost(ConnectionObject* object) {
    LOG_DEBUG("Cleaning up the acquired IP address");
    object->print();
    if (!object->holdsAddress)
        return;
    if (listeningEngine != nullptr && listeningEngine == object->engine) {
        listeningEngine->setConnectionListener(nullptr);
        listeningEngine->setDatagramListener(nullptr);
        listeningEngine = nullptr;
    }
    addressesToRelease.push_back(acquiredAddress); // by the tunnel thread: the service call may wait
    rebuildEvent.signal();
    object->holdsAddress = false;
    setAcquiredAddress(reversedLoopbackAddress());
    counters.setAcquiredAddress(0);
}

// Tunnel thread.
void QRTPTunnelReversed::releaseLostAddress() {
    std::vector<uint32_t> addresses;
    {
        ScopedLock guard(&connectionsMutex);
        addresses.swap(addressesToRelease);
    }
    for (const uint32_t address : addresses)
        if (std::unique_ptr<VirtualAddressProvider> instance = addressProvider ? addressProvider() : nullptr)
            instance->release(QUILLON_TIMEOUT_MS, address);
}

// Tunnel thread.
void QRTPTunnelReversed::handleAcquireRequest() {
    ConnectionObject* gone = nullptr;
    uint32_t requested = 0;
    {
        ScopedLock guard(&connectionsMutex);
        if (stopped)
            return;
        if (acquireContext != nullptr) {
            switch (acquireContext->state) {
            case ConnectionObject::State::DELETE:
                gone = acquireContext;
                acquireContext = nullptr;
                break;
            case ConnectionObject::State::ACQUIRE_IP:
                signalAcquireDone(); // held already
                return;
            case ConnectionObject::State::ACQUIRE_FAILED:
                // Asked again after a failure: give this channel up; the next pass acquires anew.
                closeConnectionPair(acquireContext);
                return;
            default:
                return; // an answer is awaited
            }
        }
        requested = acquiredAddress;
    }
    if (gone != nullptr) {
        gone->done.wait();
        delete gone;
    }
    acquire(requested);
}
