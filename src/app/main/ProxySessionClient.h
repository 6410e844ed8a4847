/*
 * Adapts a ProxyClient to the SessionClient interface, so that code written against the interface
 * can drive the real session controller or, in a test, a scripted one. The object is the sole
 * owner of its ProxyClient, which is either handed in ready-made or comes with a set of services.
 * The overrides follow the contract stated in SessionClient, including which calls may block and
 * on which threads they belong.
 */
#pragma once

#include "app/main/SessionClient.h"

#include <memory>

class ProxyClient;
struct ProxyClientServices;

// The session controller itself behind SessionClient.
class ProxySessionClient : public SessionClient {
public:
    explicit ProxySessionClient(const ProxyClientServices& services);
    // Takes over the client. It must not be null, since proxyClient() dereferences it without a
    // check.
    explicit ProxySessionClient(std::unique_ptr<ProxyClient> client);
    // Only declared here: ProxyClient is an incomplete type in this header, and destroying the
    // unique_ptr needs the complete one.
    ~ProxySessionClient() override;

    // The reference is valid only as long as this object lives.
    ProxyClient& proxyClient() { return *client; }

    uint32_t loadConfiguration(const std::string& host, uint16_t port, const std::string& conf,
                               std::string* openTarget, std::string* errorText,
                               const char* exceptAddresses) override;
    uint32_t loadConfigurationInTurn(const std::function<bool()>& stop, const std::string& host,
                                     uint16_t port, const std::string& conf, std::string* openTarget,
                                     std::string* errorText, const char* exceptAddresses) override;
    void wakeLoadWaiters() override;
    bool unloadConfiguration(uint32_t handle) override;
    void unloadAllConfigurations() override;
    void unloadDriverConfigurations() override;
    void logout(const std::string& host, uint16_t port) override;
    bool syncClientSettings(const std::string& host, uint16_t port, Ezo* error, std::string* errorText,
                            bool interactive) override;
    void onAlert(const Ezo& error) override;
    std::vector<ConfigurationSummary> listConfigurations() override;
    void getAccessPoints(std::list<std::string>& out) override;
    void collectStatistics(TrafficCounters& total) override;
    void updateStatus() override;
    void startLoaderAcceptor() override;
    void stopLoaderAcceptor(uint32_t waitMs) override;
    void setLastUnloadCallback(std::function<void()> callback) override;
    void setHandedOverLoadedCallback(
        std::function<void(const std::string& host, uint16_t port, const std::string& conf)> callback)
        override;
    bool isLoadedThroughLoader() override;

private:
    // The unique_ptr also makes the class non-copyable.
    std::unique_ptr<ProxyClient> client;
};
