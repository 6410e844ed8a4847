/*
 * Adapts the session client interface to a ProxyClient that it owns. Calls go straight through:
 * strings become C strings, arguments that the interface does not offer get fixed values, and
 * exceptions pass to the caller uncaught.
 */
#include "app/main/ProxySessionClient.h"

#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "session/hub/ProxyClient.h"

ProxySessionClient::ProxySessionClient(const ProxyClientServices& services)
    : client(std::make_unique<ProxyClient>(services)) {}

// Takes over a ready client, which must not be null: the methods use the pointer without a test.
ProxySessionClient::ProxySessionClient(std::unique_ptr<ProxyClient> client) : client(std::move(client)) {}

// Defined here, where ProxyClient is a complete type, because unique_ptr needs that to delete it.
ProxySessionClient::~ProxySessionClient() = default;

uint32_t ProxySessionClient::loadConfiguration(const std::string& host, uint16_t port,
                                               const std::string& conf, std::string* openTarget,
                                               std::string* errorText, const char* exceptAddresses) {
    // The C strings point into the caller's strings and hold only for the length of this call.
    return client->loadConfiguration(host.c_str(), port, conf.c_str(), openTarget, errorText, nullptr,
                                     exceptAddresses, true);
}

uint32_t ProxySessionClient::loadConfigurationInTurn(const std::function<bool()>& stop,
                                                     const std::string& host, uint16_t port,
                                                     const std::string& conf, std::string* openTarget,
                                                     std::string* errorText, const char* exceptAddresses) {
    // Passes the same fixed values as loadConfiguration, so keep the two alike; only the stop test
    // is added, for a load that has to wait its turn.
    return client->loadConfigurationInTurn(stop, host.c_str(), port, conf.c_str(), openTarget, errorText,
                                           nullptr, exceptAddresses, true);
}

void ProxySessionClient::wakeLoadWaiters() {
    client->wakeLoadWaiters();
}

bool ProxySessionClient::unloadConfiguration(uint32_t handle) {
    return client->unloadConfiguration(handle);
}

void ProxySessionClient::unloadAllConfigurations() {
    client->unloadAllConfigurations(true, true);
}

void ProxySessionClient::unloadDriverConfigurations() {
    client->unloadDriverConfigurations();
}

void ProxySessionClient::logout(const std::string& host, uint16_t port) {
    client->logout(host.c_str(), port);
}

bool ProxySessionClient::syncClientSettings(const std::string& host, uint16_t port, Ezo* error,
                                            std::string* errorText, bool interactive) {
    // Only interactive is left to the caller; the null and the last true are the same for each
    // sync.
    return client->syncClientSettings(host.c_str(), port, nullptr, error, errorText, interactive, true);
}

void ProxySessionClient::onAlert(const Ezo& error) {
    client->onAlert(error);
}

std::vector<ConfigurationSummary> ProxySessionClient::listConfigurations() {
    // Handed back by value, so the tray menu can be filled from its own list while the client's
    // goes on changing.
    return client->listConfigurations();
}

void ProxySessionClient::getAccessPoints(std::list<std::string>& out) {
    client->getServerList(&out);
}

void ProxySessionClient::collectStatistics(TrafficCounters& total) {
    client->collectStatistics(total);
}

void ProxySessionClient::updateStatus() {
    client->updateStatus();
}

void ProxySessionClient::startLoaderAcceptor() {
    client->startLoaderAcceptor();
}

void ProxySessionClient::stopLoaderAcceptor(uint32_t waitMs) {
    client->stopLoaderAcceptor(waitMs);
}

void ProxySessionClient::setLastUnloadCallback(std::function<void()> callback) {
    // The client passes itself to the callback, and the wrapper drops that argument so that users
    // of the interface need not know ProxyClient. Pass a real function: the wrapper is not empty
    // even around an empty callback, and calling it would then throw std::bad_function_call.
    client->setLastUnloadCallback([callback = std::move(callback)](ProxyClient*) { callback(); });
}

void ProxySessionClient::setHandedOverLoadedCallback(
    std::function<void(const std::string& host, uint16_t port, const std::string& conf)> callback) {
    // Needs no wrapper, unlike the unload callback, because it is given to the client as it is.
    client->setHandedOverLoadedCallback(std::move(callback));
}

bool ProxySessionClient::isLoadedThroughLoader() {
    return client->isLoadedThroughLoader();
}
