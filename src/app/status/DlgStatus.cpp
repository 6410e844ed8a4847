/*
 * Builds the status window and carries the poller's texts to its controls. The poller hands a
 * control id and a text to the callback, which posts them to the window as a registered message;
 * onMessage then sets the text, so the poller's callback never touches a control itself. Showing
 * creates the window, records its id as the target and only then starts the poller.
 */
#include "app/status/DlgStatus.h"

#include "app/main/StatusInterface.h"
#include "platform/ui/WindowSystem.h"

using namespace platform::ui;

namespace {

// A text for one control, owned by its message.
struct StatusText : MessagePayload {
    explicit StatusText(std::string text) : text(std::move(text)) {}
    std::string text;
};

// Reads nothing when the window was made without a source.
class NoStatus : public StatusInterface {
public:
    void getStatus(StatusSnapshot*) override {}
};

StatusInterface& sourceOrNone(StatusInterface* source) {
    // The one instance keeps no state, so all windows without a source can share it, and being
    // static it outlives their pollers.
    static NoStatus none;
    return source != nullptr ? *source : none;
}

ControlTemplate label(const char* text, int y) {
    return {ControlKind::Static, IDC_STATIC, text, {14, y, 100, 8}, 0};
}

ControlTemplate value(int id, const char* text, int y) {
    return {ControlKind::Static, id, text, {116, y, 150, 8}, 0};
}

DialogTemplate statusTemplate() {
    // The value controls carry the poller's own ids, so the id in a posted message names its
    // control without a lookup.
    DialogTemplate resource{DlgStatus::kTemplateId,
                            DlgStatus::kTitle,
                            276,
                            72,
                            true,
                            {
                                {ControlKind::GroupBox, IDC_STATIC, "Status", {7, 7, 262, 58}, style::kBold},
                                label("Active connections:", 20),
                                value(StatusPoller::kConnections, "0", 20),
                                label("Acquired IP:", 31),
                                value(StatusPoller::kAddress, "N/A", 31),
                                label("Transferred bytes (up/down):", 42),
                                value(StatusPoller::kBytes, "0", 42),
                                label("Throughput (up/down):", 53),
                                value(StatusPoller::kThroughput, "0", 53),
                            }};
    resource.toolWindow = true;
    return resource;
}

} // namespace

// The callback reads statusMessage and target, which are declared before poller and therefore
// exist before it and are destroyed after it.
DlgStatus::DlgStatus(WindowSystem& system, StatusInterface* source, WindowId parent)
    : Dialog(system, statusTemplate(), parent), statusMessage(system.registerMessage(kMessageName)),
      poller(sourceOrNone(source), [this, &system](int controlId, std::string text) {
          system.post(target.load(), statusMessage, static_cast<uintptr_t>(controlId), 0,
                      std::make_unique<StatusText>(std::move(text)));
      }) {}

DlgStatus::~DlgStatus() {
    // The callback uses this object, so polling has to end before its members go.
    poller.stop();
}

void DlgStatus::showStatus(bool show) {
    // Hidden, the poller goes on sampling, so that the throughput is current the moment the window
    // shows again.
    if (!show) {
        showWindow(false);
        return;
    }
    if (!isOpen())
        create();
    showWindow(true);
    // Stored at each show, because a window created again after DestroyWindow may have another id.
    target = windowId();
    poller.start();
}

void DlgStatus::DestroyWindow() {
    poller.stop();
    destroyWindow();
}

// Cancelling hides the window but keeps it, so the next showStatus(true) reuses it and starts the
// poller again.
void DlgStatus::onCancel() {
    poller.stop();
    showWindow(false);
}

intptr_t DlgStatus::onMessage(Message& received) {
    // A statusMessage of 0 means there is no registered number to compare with; without this test
    // a message numbered 0 would match.
    if (statusMessage == 0 || received.message != statusMessage)
        return 0;
    if (auto* payload = dynamic_cast<StatusText*>(received.payload.get()))
        setText(static_cast<int>(received.wParam), payload->text);
    received.payload.reset();
    return 0;
}
