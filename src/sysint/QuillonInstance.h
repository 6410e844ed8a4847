#pragma once

#include "qrtp/reversed/VirtualAddressProvider.h"
#include "sysint/netconfig/LocalNetworkConfiguration.h"
#include "sysint/quillon/LibQNSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct LibQNContext;

// The link to the privileged service for one operation: short-lived, one object per request (or a
// short run of them), used by the thread that made it. It owns one client context with its own
// thread and loopback connection; when the program itself has administrator rights it does the
// address and suffix work in-process instead and never connects. Nothing is thrown.
class QuillonInstance : public VirtualAddressProvider {
public:
    static constexpr uint32_t kAddressConflict = 5030160;
    static constexpr uint32_t kAddressNotAssigned = 5030167;
    // Why the service cannot be used (unavailable()).
    static constexpr uint32_t kServiceNotInstalled = 5030201;
    static constexpr uint32_t kServiceNotRunning = 5030202;
    static constexpr uint32_t kServiceNoAnswer = 5030203;
    static constexpr const char* kServiceName = "AmbrelQuillon";

    struct Options {
        // The program's administrator flag: the in-process path.
        bool local = false;
        LibQNSettings client;
        // The service manager's view; by default the installed service's state.
        std::function<bool()> serviceRunning;
        std::function<bool()> serviceInstalled;
        HostResolver resolver = resolveHostAddresses;
        uint32_t readyWaitMs = 5000;
    };

    explicit QuillonInstance(const Options& options);
    ~QuillonInstance() override;
    QuillonInstance(const QuillonInstance&) = delete;
    QuillonInstance& operator=(const QuillonInstance&) = delete;

    // 0 when the requests can be made (in-process, or the service answered the challenge), else
    // the Ezo code that says why not: not installed, not running, or no answer.
    uint32_t unavailable() const { return unavailableCode; }
    // Waits up to ms for the next status report; true when the service is ready.
    virtual bool untilReady(uint32_t ms);
    virtual bool flush(uint32_t timeoutMs);
    // Puts the address (network order) on the computer, on the interface that leads to the
    // Access Point host. True when it was added. Failure: false with ezoCode and winError set
    // (both 0 when there is nothing to report); an empty host gives false with no codes.
    bool acquire(uint32_t timeoutMs, uint32_t address, const std::string& accessPointHost, uint32_t& ezoCode,
                 uint32_t& winError) override;
    // Takes the address (network order) off the computer again; true on success.
    bool release(uint32_t timeoutMs, uint32_t address) override;
    // True when the command ran and its exit code is 0.
    virtual bool execute(uint32_t timeoutMs, const std::string& commandLine);
    virtual bool installdriver(uint32_t timeoutMs, const std::string& path, const uint8_t md5[16],
                               uint32_t version);
    // Has the service run its installed program with "--service-upgrade", the new program and its
    // signature file; false when a path is empty or holds a double quote.
    virtual bool updateservice(uint32_t timeoutMs, const std::string& serviceProgram,
                               const std::string& newServiceFile, const std::string& signatureFile);
    virtual bool addDnsSuffix(uint32_t timeoutMs, const std::string& suffix);
    virtual bool removeDnsSuffix(uint32_t timeoutMs, const std::string& suffix);
    // Releases the recorded suffix and every recorded address (timeout 0 means 5000). True when
    // one of them was released, or nothing was recorded.
    virtual bool releaseall(uint32_t timeoutMs);

    // The library's log lines go to the program's logger.
    static void log(int level, const char* text);

protected:
    // An inert object for stand-ins in tests: no context, no in-process work.
    QuillonInstance() = default;

private:
    bool connected() const { return state == 0 && context != nullptr; }
    // The service closed the connection before its challenge: said once a run, in the log.
    static void tellRefused();
    bool acquireLocally(uint32_t address, const std::string& host, uint32_t& ezoCode, uint32_t& winError);

    LibQNContext* context = nullptr;
    int state = -1;
    uint32_t unavailableCode = 0;
    bool local = false;
    HostResolver resolver = resolveHostAddresses;
};

using QuillonInstanceFactory = std::function<std::unique_ptr<QuillonInstance>()>;

// A new QuillonInstance with these options for each operation.
QuillonInstanceFactory quillonInstanceFactory(const QuillonInstance::Options& options);
