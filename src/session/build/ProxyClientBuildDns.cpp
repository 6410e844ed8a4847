/*
 * Carries out the DNS part of a build: suffixes for the search list, local lookups, forwarding to
 * the server, and the reload that makes the changes take effect. buildUnderLock calls the steps
 * that apply, and those that touch the proxy share one DNSProxy, made by whichever comes first.
 * They set dnsProxyChanged, which decides whether the reload runs. Failures here are logged or
 * raised as alerts and do not end the build.
 */
#include "app/api/DesktopApplication.h"
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "qrtp/dnsproxy/DNSProxy.h"
#include "qrtp/helper/QRTPTunnelHelper.h"
#include "session/build/ConfigBuild.h"
#include "session/build/DnsSuffixText.h"

#include <sstream>

namespace {

constexpr unsigned kSettingUpDnsProxyText = 48043;
constexpr uint32_t kQuillonTimeoutMs = 5000;

} // namespace

// The service takes one name per request. Only the names it reports added are remembered, so
// that the unload takes out nothing this configuration did not put in.
void ProxyClient::buildDnsSuffix(ConfigBuild& build) {
    const std::string text = dnsSuffixText(build.config->dnsSuffix);
    if (text.empty())
        return;
    // Without a factory or an instance the step is skipped and suffixAdded stays empty, so there
    // is nothing to remove later.
    std::unique_ptr<QuillonInstance> quillon = services.makeQuillon ? services.makeQuillon() : nullptr;
    if (!quillon)
        return;
    std::string added;
    std::istringstream names(text);
    for (std::string name; std::getline(names, name, ',');) {
        if (name.empty())
            continue;
        if (!quillon->addDnsSuffix(kQuillonTimeoutMs, name)) {
            LOG_WARNING("The DNS suffix %s was not added to the search list", name.c_str());
            continue;
        }
        // If "a.test,b.test,c.test" is asked for and b.test is refused, the text becomes
        // "a.test,c.test".
        added += (added.empty() ? "" : ",") + name;
    }
    build.suffixAdded = added;
}

// Takes the comma-separated text that buildDnsSuffix recorded. A name that cannot be removed is
// logged and the rest are still tried.
void ProxyClient::removeDnsSuffixes(const std::string& added, uint32_t timeoutMs) {
    std::unique_ptr<QuillonInstance> quillon = services.makeQuillon ? services.makeQuillon() : nullptr;
    if (!quillon)
        return;
    std::istringstream names(added);
    for (std::string name; std::getline(names, name, ',');) {
        if (!name.empty() && !quillon->removeDnsSuffix(timeoutMs, name))
            LOG_WARNING("The DNS suffix %s was not taken out of the search list", name.c_str());
    }
}

void ProxyClient::buildLocalLookups(ConfigBuild& build) {
    LOG_INFO("Setting up DNS proxy");
    showBuildProgress(build, 50, kSettingUpDnsProxyText);
    try {
        // The flag goes up with each change and not at the end, so a lookup that throws after
        // others were added still leads to a reload.
        if (!currentDnsProxy()) {
            createDnsProxy(true, true);
            build.dnsProxyChanged = true;
        }
        const Reference<DNSProxy> proxy = currentDnsProxy();
        for (const LocalLookup& lookup : build.config->localLookups) {
            proxy->addLocalLookup(lookup.name, lookup.address);
            build.dnsProxyChanged = true;
        }
    } catch (const Ezo& error) {
        onAlert(error);
    }
}

// Points the shared proxy at this build's server, then turns on the kinds of forwarding the
// configuration asks for. Server flags that were already up are not recorded, so a rollback leaves
// them to the configurations that set them.
void ProxyClient::buildForwarding(ConfigBuild& build) {
    ConfigCache& config = *build.config;
    ServerEntry& server = *build.server;
    LOG_INFO("Setting up DNS Forwarding");
    try {
        if (!currentDnsProxy()) {
            createDnsProxy(config.dnsForwarding, config.winsForwarding);
            build.dnsProxyChanged = true;
        }
        const Reference<DNSProxy> proxy = currentDnsProxy();
        proxy->setServer(build.host, build.port);
        if (config.dnsForwarding) {
            proxy->setDnsForwarding(true);
            if (server.set(ServerEntry::kDnsForwarding))
                build.serverFlagsSet |= ServerEntry::kDnsForwarding;
        }
        if (config.winsForwarding) {
            proxy->setWinsForwarding(true);
            if (server.set(ServerEntry::kWinsForwarding))
                build.serverFlagsSet |= ServerEntry::kWinsForwarding;
        }
        if (server.has(ServerEntry::kDnsForwarding | ServerEntry::kWinsForwarding))
            server.helper->setKeepAlive(1);
        // Counted last, after the calls that may throw; forwardingCounted tells rollBackBuild
        // whether releaseSharedResources has a user to take off.
        ++forwardingUsers;
        build.forwardingCounted = true;
        build.dnsProxyChanged = true;
    } catch (const Ezo& error) {
        onAlert(error);
        // The load goes on without forwarding, and with both flags down the configuration does not
        // pass for a counted user.
        config.dnsForwarding = false;
        config.winsForwarding = false;
    }
}

void ProxyClient::reloadDnsClient() {
    LOG_INFO("Reloading DNS Client");
    DnsCacheRestartContext context;
    context.isAdmin = services.app->runningElevated();
    // The factory is copied into the lambda, so the flush does not reach back into this object.
    context.flushThroughQuillon = [factory = services.makeQuillon](unsigned timeoutMs) {
        std::unique_ptr<QuillonInstance> quillon = factory ? factory() : nullptr;
        return quillon && quillon->flush(timeoutMs);
    };
    try {
        std::string error;
        if (!services.restartDnsCache || !services.restartDnsCache(context, error))
            LOG_WARNING("Restart DNSCache service failed. %s", error.c_str());
    } catch (const Ezo&) {
        // A reload that cannot be made leaves the cache to expire by itself.
    }
}
