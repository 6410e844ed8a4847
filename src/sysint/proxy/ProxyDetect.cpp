/*
 * Works out the proxy for a host by trying the enabled sources in turn until one names a proxy.
 * Settings, search suffixes and name lookups come through a replaceable set of services, shared by
 * all threads under one mutex and created on first use. Callers receive a copy of that set, so no
 * lock is held during slow queries.
 */
#include "sysint/proxy/ProxyDetect.h"

#include "base/log/Logger.h"
#include "base/text/SystemErrorText.h"

#include <mutex>
#include <optional>
#include <utility>

namespace {

std::mutex& servicesLock() {
    static std::mutex lock;
    return lock;
}

// Empty until something is installed; a reset empties it again, and the next use then builds the
// machine's own set.
std::optional<ProxyDetectServices>& installedServices() {
    static std::optional<ProxyDetectServices> installed;
    return installed;
}

constexpr uint32_t kNameNotResolved = 12007;

} // namespace

void ProxyDetect::setServices(ProxyDetectServices services) {
    std::lock_guard<std::mutex> guard(servicesLock());
    installedServices() = std::move(services);
}

void ProxyDetect::resetServices() {
    std::lock_guard<std::mutex> guard(servicesLock());
    installedServices().reset();
}

ProxyDetectServices ProxyDetect::services() {
    {
        std::lock_guard<std::mutex> guard(servicesLock());
        if (installedServices())
            return *installedServices();
    }
    // Made outside the lock: finding the desktop's settings program looks at files.
    ProxyDetectServices machine = ProxyDetectServices::machine();
    std::lock_guard<std::mutex> guard(servicesLock());
    // Checked again because another thread may have installed a set while the lock was free. That
    // one stays, and the set built here is dropped.
    if (!installedServices())
        installedServices() = std::move(machine);
    return *installedServices();
}

bool ProxyDetect::getProxy(const char* host, std::string& proxy) {
    platform::ProxySettings settings;
    uint32_t error = 0;
    if (!services().settings->query(settings, error)) {
        LOG_ERROR("ProxyDetect: InternetQueryOption failed! (%d)\n", static_cast<int>(error));
        return false;
    }
    // The flags are independent bits, so several sources may be enabled at once. A source that
    // yields no proxy falls through to the next: with detection and a static proxy both set, a
    // failed detection still reaches the static one.
    if (settings.flags & platform::ProxySettings::kAutoDetect) {
        LOG_INFO("IE proxy: Automatically detect settings: enabled");
        if (getAutoDetectProxy(host, proxy)) {
            LOG_INFO("IE proxy: Automatically detect settings: success");
            return true;
        }
    }
    if (settings.flags & platform::ProxySettings::kAutoProxyUrl) {
        LOG_INFO("IE proxy: Use automatic configuration script: enabled");
        if (getAutoConfigUrlProxy(host, proxy)) {
            LOG_INFO("IE proxy: Use automatic configuration script: success");
            return true;
        }
    }
    if (settings.flags & platform::ProxySettings::kProxy) {
        LOG_INFO("IE proxy: static proxy: enabled");
        if (getStaticProxy(host, proxy)) {
            LOG_INFO("IE proxy: static proxy: success");
            return true;
        }
    }
    return false;
}

bool ProxyDetect::getAutoDetectProxy(const char* host, std::string& proxy) {
    LOG_INFO("Detect auto detect proxy: start");
    // One copy serves the whole search, so suffixes and lookups belong to the same set even if
    // another is installed meanwhile.
    const ProxyDetectServices current = services();
    // Detection by DHCP is not offered here; only the DNS names of the search suffixes are tried.
    std::string url;
    for (const std::string& suffix : current.searchSuffixes()) {
        if (!suffix.empty() && current.nameResolves("wpad." + suffix)) {
            url = "http://wpad." + suffix + "/wpad.dat";
            break;
        }
    }
    // A URL of 1024 characters or more is treated as if no name had been found.
    if (url.empty() || url.size() >= 1024) {
        LOG_INFO("Detect auto proxy error details:%s", systemErrorText(kNameNotResolved).c_str());
        return false;
    }
    LOG_INFO("Detect auto detect proxy: success");
    return getProxyFromScript(host, url.c_str(), proxy);
}

bool ProxyDetect::getAutoConfigUrlProxy(const char* host, std::string& proxy) {
    platform::ProxySettings settings;
    uint32_t error = 0;
    // Reads the settings itself, so it can be called without getProxy; the script flag is tested
    // only there.
    if (!services().settings->query(settings, error) || settings.autoConfigUrl.empty())
        return false;
    return getProxyFromScript(host, settings.autoConfigUrl.c_str(), proxy);
}
