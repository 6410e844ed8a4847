#pragma once

#include "platform/device/DeviceIo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The redirector driver's control device when a daemon is the driver: a Unix seqpacket connection
// to its control socket (platform::Paths::driverControlSocket for "\\.\zoclient"). On connecting
// the daemon answers one u32 NTSTATUS: 0 when this connection is the device's one open handle.
// Then one request per message, little-endian:
//   {u32 code, u8 caller-is-32-bit, u32 input length, u32 output length, input}
// answered by {u32 NTSTATUS, u32 bytes returned, output}. Events handed over with eventHandle
// travel with the next request as SCM_RIGHTS; the n-th event passed on a connection is handle n.
class SocketDeviceIo : public DeviceIo {
public:
    static constexpr uint32_t kMaxInput = 8196;
    static constexpr uint32_t kMaxOutput = 8196;
    static constexpr uint32_t kRequestHeader = 13;
    static constexpr uint32_t kAnswerHeader = 8;
    // The daemon answers at once; a silent one is taken for gone.
    static constexpr int kAnswerTimeoutMs = 30000;

    // The socket of a device path; empty for paths of no device we know.
    using SocketOf = std::string (*)(const std::string& devicePath);

    explicit SocketDeviceIo(SocketOf socketOf = nullptr);
    ~SocketDeviceIo() override;
    SocketDeviceIo(const SocketDeviceIo&) = delete;
    SocketDeviceIo& operator=(const SocketDeviceIo&) = delete;

    uint32_t open(const std::string& path) override;
    bool isOpen() const override { return fd >= 0; }
    void close() override;
    uint64_t eventHandle(int eventFd) override;
    uint32_t control(uint32_t code, bool caller32, std::span<const uint8_t> input, uint32_t outputLength,
                     std::vector<uint8_t>& output) override;
    bool isDriverDaemon() const override { return true; }

private:
    // Waits for one message of at most `capacity` bytes; its length, or -1 (the connection is then
    // closed).
    long receive(uint8_t* buffer, size_t capacity);

    SocketOf socketOf;
    int fd = -1;
    std::vector<int> pendingEvents; // duplicates, sent with the next request
    uint64_t eventsPassed = 0;
};

} // namespace platform
