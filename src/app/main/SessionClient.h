#pragma once

#include "session/hub/ConfigurationSummary.h"

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

class Ezo;
class TrafficCounters;

// What the main dialog asks of the session controller it owns (ProxyClient through
// ProxySessionClient); tests give a scripted one. Loads, unloads, log-offs and syncs may block on
// the network and run on the session worker or the loader thread, never on the GUI thread.
class SessionClient {
public:
    virtual ~SessionClient() = default;

    // The handle of the loaded configuration, -1 when the application closed during a login
    // prompt; Ezo otherwise. Loads started by the user interface.
    virtual uint32_t loadConfiguration(const std::string& host, uint16_t port, const std::string& conf,
                                       std::string* openTarget, std::string* errorText,
                                       const char* exceptAddresses) = 0;
    // The same, except that while another load runs it waits for its turn, until stop() holds
    // (then Ezo 666); stop is asked again at the end of every load and at each wakeLoadWaiters.
    virtual uint32_t loadConfigurationInTurn(const std::function<bool()>& stop, const std::string& host,
                                             uint16_t port, const std::string& conf, std::string* openTarget,
                                             std::string* errorText, const char* exceptAddresses) = 0;
    virtual void wakeLoadWaiters() = 0;
    virtual bool unloadConfiguration(uint32_t handle) = 0;
    virtual void unloadAllConfigurations() = 0;
    // The configurations whose redirection a driver given up took away.
    virtual void unloadDriverConfigurations() = 0;
    virtual void logout(const std::string& host, uint16_t port) = 0;
    virtual bool syncClientSettings(const std::string& host, uint16_t port, Ezo* error,
                                    std::string* errorText, bool interactive) = 0;
    // The session controller's alert listener.
    virtual void onAlert(const Ezo& error) = 0;

    virtual std::vector<ConfigurationSummary> listConfigurations() = 0;
    virtual void getAccessPoints(std::list<std::string>& out) = 0;
    virtual void collectStatistics(TrafficCounters& total) = 0;
    virtual void updateStatus() = 0;

    // The loader: start runs until stop was called (on the loader thread); stop waits at most
    // about waitMs for the loader to end, which a request it serves may delay past that.
    virtual void startLoaderAcceptor() = 0;
    virtual void stopLoaderAcceptor(uint32_t waitMs) = 0;
    // Called after a loader request when no configuration is left.
    virtual void setLastUnloadCallback(std::function<void()> callback) = 0;
    // Called on the loader thread for each link another copy handed over that loaded; set before
    // startLoaderAcceptor.
    virtual void setHandedOverLoadedCallback(
        std::function<void(const std::string& host, uint16_t port, const std::string& conf)> callback) = 0;
    virtual bool isLoadedThroughLoader() = 0;
};
