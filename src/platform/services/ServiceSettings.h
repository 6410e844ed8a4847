#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// SC_ACTION's types.
constexpr uint32_t kServiceActionNone = 0;
constexpr uint32_t kServiceActionRestart = 1;
constexpr uint32_t kServiceActionReboot = 2;
constexpr uint32_t kServiceActionRunCommand = 3;

struct ServiceFailureAction {
    uint32_t type = kServiceActionNone;
    uint32_t delayMs = 0;
};

struct ServiceFailureActions {
    uint32_t resetPeriodSeconds = 0;
    std::vector<ServiceFailureAction> actions;
};

// The optional parts of a service record that Windows changes apart from the record itself: the
// description ("Description", REG_SZ) and the failure actions ("FailureActions", REG_BINARY in
// Windows's layout: reset period, two unused words, the count and one more unused word, then type
// and delay of each action, all little-endian 32-bit). Our service manager only keeps them; nothing
// watches a service to act on its failure (on a real machine the systemd unit in data/ restarts
// Quillon). Results: 0; 1060 for a service that is not installed; 123 for an invalid name; 13 for
// stored failure actions that do not read back; a registry error otherwise.
class ServiceSettings {
public:
    static uint32_t changeDescription(const std::string& name, const std::string& description);
    static uint32_t queryDescription(const std::string& name, std::string& description);
    static uint32_t changeFailureActions(const std::string& name, const ServiceFailureActions& actions);
    static uint32_t queryFailureActions(const std::string& name, ServiceFailureActions& actions);
};

} // namespace platform
