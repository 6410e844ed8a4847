/*
 * Runs a hidden window with a tray icon and owns the ProxyClient behind it. Two threads use that
 * client besides the GUI thread: one serves the loader protocol, the other performs a single
 * configuration load while the GUI thread keeps processing messages. create() comes first, since
 * the other calls do little or nothing without a client. At the end shutDownSession() stops and
 * joins both threads before the client goes; the destructor calls it too.
 */
#include "app/application/interim/InterimMainDialog.h"

#include "app/api/DesktopApplication.h"
#include "app/application/AmbrelVersion.h"
#include "app/tray/SimpleTray.h"
#include "base/ezo/Ezo.h"
#include "base/log/Logger.h"
#include "platform/ui/Message.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/WindowSystem.h"
#include "session/hub/ProxyClient.h"
#include "sysint/SystemLocalAddresses.h"

#include <exception>
#include <memory>
#include <unistd.h>

using namespace platform::ui;

namespace {

std::string computerName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

} // namespace

InterimMainDialog::InterimMainDialog(DesktopApplication& app, WindowSystem& system, SimpleTray& tray,
                                     const Options& options)
    : app(app), system(system), tray(tray), options(options) {}

InterimMainDialog::~InterimMainDialog() {
    shutDownSession();
}

bool InterimMainDialog::create() {
    window = system.createWindow(*this, "Dialog");
    if (window == 0)
        return false;
    // With externalBorrow there is a window but no tray icon and no client, which is why the later
    // methods test client before using it.
    if (options.externalBorrow)
        return true;
    tray.setIcon(icon::kProgram);
    tray.setTooltip(ambrel_version::kProductName);
    tray.add(window);
    localAddresses = std::make_unique<SystemLocalAddresses>();
    ProxyClientServices services;
    services.app = &app;
    // The services carry a bare pointer. localAddresses is declared before client, so on
    // destruction it goes after the client that may use it.
    services.localAddresses = localAddresses.get();
    services.computerName = computerName;
    services.dnsProxyPort = kDnsProxyPort;
    client = std::make_unique<ProxyClient>(services);
    return true;
}

void InterimMainDialog::startupActions() {
    if (!client || options.dontListen)
        return;
    ProxyClient* session = client.get();
    loaderListener = std::thread([session] { session->startLoaderAcceptor(); });
}

void InterimMainDialog::autoConnect() {
    LOG_INFO("Automatic connection: Not supported in this version");
}

uint32_t InterimMainDialog::loadLink(const Link& link, std::string& openTarget, std::string& errorText,
                                     const std::string& exceptAddresses) {
    if (!client)
        return static_cast<uint32_t>(-1);
    // A load given up earlier may have left its worker unjoined, and assigning to a joinable
    // std::thread would terminate the program.
    if (loader.joinable())
        loader.join();
    // Shared with the worker: when the application closes first, this call returns at once and
    // the worker, joined at shut-down, still has somewhere to write.
    struct Load {
        std::atomic<bool> done{false};
        uint32_t handle = static_cast<uint32_t>(-1);
        std::exception_ptr failure;
        std::string openTarget;
        std::string errorText;
    };
    auto load = std::make_shared<Load>();
    ProxyClient* session = client.get();
    loader = std::thread([load, session, link, exceptAddresses, this] {
        try {
            load->handle = session->loadConfiguration(
                link.host.c_str(), link.port, link.conf.c_str(), &load->openTarget, &load->errorText, nullptr,
                exceptAddresses.empty() ? nullptr : exceptAddresses.c_str(), true);
        } catch (...) {
            // An exception that left the thread function would terminate the program; it is kept
            // here and thrown again on the GUI thread.
            load->failure = std::current_exception();
        }
        // Set after the results are written, so whoever sees true may read them, and before the
        // wake, so the loop finds it true when it tests again.
        load->done = true;
        system.wake();
    });
    system.runUntil([&load] { return load->done.load(); });
    // The wait ended without a result, as when the application closes: the fields still belong to
    // the worker and are not read, and the thread stays joinable for shutDownSession().
    if (!load->done)
        return static_cast<uint32_t>(-1);
    loader.join();
    if (load->failure)
        std::rethrow_exception(load->failure);
    openTarget = load->openTarget;
    errorText = load->errorText;
    return load->handle;
}

void InterimMainDialog::getAccessPoints(std::list<std::string>& out) {
    if (client)
        client->getServerList(&out);
}

void InterimMainDialog::destroyWindow() {
    // The icon goes first, as it was added with this window as its owner.
    tray.remove();
    if (window != 0)
        system.destroyWindow(window);
    window = 0;
}

// Both threads hold the client as a bare pointer, so they are joined before it is unloaded and
// deleted. The listener is told to stop first, since its join would otherwise wait for a thread
// still serving. A second call finds no joinable thread and no client, and does nothing.
void InterimMainDialog::shutDownSession() {
    if (client)
        client->stopLoaderAcceptor(kLoaderStopMs);
    if (loaderListener.joinable())
        loaderListener.join();
    if (loader.joinable())
        loader.join();
    if (!client)
        return;
    client->unloadAllConfigurations(true, true);
    client.reset();
}

intptr_t InterimMainDialog::handleMessage(Message& message) {
    // For a tray notification lParam holds the mouse event; a right click's context menu request
    // and a left button release both open the menu.
    if (message.message == SimpleTray::kTrayNotify &&
        (message.lParam == message::kContextMenu || message.lParam == message::kLeftButtonUp))
        showTrayMenu();
    else if (message.message == message::kClose)
        system.quit(0);
    return 0;
}

void InterimMainDialog::showTrayMenu() {
    PopupMenu menu;
    menu.append(kExitCommand, "Exit");
    if (menu.track(system, window) == kExitCommand)
        system.quit(0);
}
