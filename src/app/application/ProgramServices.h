#pragma once

#include "session/hub/ProxyClientServices.h"
#include "sysint/QuillonInstance.h"
#include "sysint/driver/SystemDriverController.h"
#include "sysint/driver/install/SystemInstallDriver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DesktopApplication;
class Ezo;
class GuiLink;
class NotificationIcon;
class RestartDnsCacheResultReceiver;

// The program's one place of wiring: the real neighbour for every interface the session
// controller and the one-shot options take. Tests fill the same fields with fakes.
namespace programservices {

// Where the DNS proxy listens (the redirector sends port 53 there).
constexpr uint16_t kDnsProxyPort = 5353;

// The receiver of a DNS cache reload's result at the time the reload starts (the main window's,
// expired once that window is gone).
using DnsResultTarget = std::function<std::weak_ptr<RestartDnsCacheResultReceiver>()>;

// Where an alert of a thread other than the GUI's goes: the main dialog's GUI link, which drops it
// once the end cleared the link, so that no late thread reaches an application already destroyed.
using AlertTarget = std::function<void(const Ezo&)>;

// The link to the privileged service; with administrator rights the work is done in-process.
QuillonInstance::Options serviceLink(bool admin);
// The driver installer over the image beside the program (or in driverFolder when given).
SystemInstallDriver::Options driverInstaller(bool admin, const std::string& driverFolder = std::string());
// Every service of the session controller, the real ones of this machine.
ProxyClientServices session(DesktopApplication& app, DnsResultTarget dnsResults, AlertTarget alert);
// Alerts through the GUI link.
AlertTarget alertsThrough(std::shared_ptr<GuiLink> gui);
// The driver controller's neighbours: the system's own; a driver given up goes to `alert`, then
// to the session's `lost`.
SystemDriverController::Setup driverController(AlertTarget alert, DriverLostTarget lost);
// The HTTPS requests' certificate warnings go to the tray's warning balloon; null: only logged.
void routeCertificateWarnings(NotificationIcon* tray);

} // namespace programservices
