#include "app/api/DesktopApplication.h"
#include "app/api/DesktopDialogs.h"
#include "app/api/dialogs/EndpointCheckFeedbackPrompt.h"
#include "app/api/dialogs/LoadProgressView.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "base/text/StringUtilities.h"
#include "launcher/api/CZARLauncherActiveXCtrl.h"
#include "platform/files/SecureWipe.h"
#include "qrtp/record/QRTPBufferException.h"
#include "qrtp/record/QRTPReader.h"
#include "qrtp/record/QRTPWriter.h"
#include "session/challenge/ScanResultAnswer.h"
#include "session/challenge/ScanResultEvent.h"
#include "session/hub/ProxyClient.h"

namespace {

// What the authentication queue takes for an endpoint check, so that a failed one is reported as
// such.
constexpr char kEndpointCheckName[] = "probex";
constexpr char kAnswerMechanism[] = "Probex";
constexpr char kLauncherUserAgent[] = "Ambrel User-Agent";
constexpr uint16_t kDefaultPort = 443;
constexpr int kCheckProgress = 25;
constexpr unsigned kTextEndPointCheck = 48061;

// The items of one endpoint-check challenge.
struct CheckItems {
    std::string challenge;
    std::string policy;
    std::string target;
    std::string program;
    std::string message;
    std::string m1;
    std::string next;
};

constexpr struct {
    const char* name;
    std::string CheckItems::*field;
} kItemNames[] = {
    {"serverchallenge", &CheckItems::challenge},
    {"serverpolicy", &CheckItems::policy},
    {"target", &CheckItems::target},
    {"probexwindows", &CheckItems::program},
    {"message", &CheckItems::message},
    {"m1", &CheckItems::m1},
    {"next", &CheckItems::next},
};

// The items after the mechanism; a later item of the same name wins, unknown names are ignored.
CheckItems readItems(const uint8_t* buffer, int length) {
    QRTPReader reader(buffer, length);
    reader.readString();
    CheckItems items;
    while (!reader.atEnd()) {
        const std::string name = reader.readString();
        const char* value = reader.readString();
        for (const auto& item : kItemNames)
            if (compareNoCase(name, item.name) == 0)
                items.*item.field = value;
    }
    return items;
}

// The port after the first ':' of "host:port" (0 when it is not a port), cutting it off the host.
uint16_t splitPort(std::string& host) {
    const size_t colon = host.find(':');
    if (colon == std::string::npos)
        return kDefaultPort;
    const int port = stringToInt(host.substr(colon + 1));
    host.erase(colon);
    return port > 0 && port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
}

std::string toAnsi(const std::string& utf8) {
    return wideToAnsi(utf8ToWstring(utf8.c_str()));
}

void keepIfGiven(std::string& field, const std::string& value) {
    if (!value.empty())
        field = value;
}

// Runs the callable when the scope ends, however it ends.
template <typename Action> class AtScopeEnd {
public:
    explicit AtScopeEnd(Action action) : action(action) {}
    ~AtScopeEnd() { action(); }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
    Action action;
};

// The scan result, wiped when the check is over.
struct WipedText {
    ~WipedText() { platform::secureWipe(text); }
    std::string text;
};

} // namespace

int ProxyClient::runEndpointCheck(uint8_t* buffer, int length, int capacity, std::string& accessPoint) {
    saveLoggerSettings();
    // The launcher takes the logger over; it gets it back on every way out. The launcher goes
    // before that, so that it cannot log into the restored sink.
    const AtScopeEnd restore([this] { restoreLoggerSettings(); });
    const AtScopeEnd release([this] { releaseLauncher(); });

    zarHost = accessPoint;
    accessPoint = kEndpointCheckName;
    zarPort = splitPort(zarHost);
    zarMechanism = kAnswerMechanism;
    zarUserAgent = kLauncherUserAgent;

    const CheckItems items = readItems(buffer, length);
    if (!items.message.empty() || !items.m1.empty()) {
        std::unique_ptr<EndpointCheckFeedbackPrompt> feedback = services.app->dialogs().createAuthFeedback(0);
        feedback->setTexts(toAnsi(items.message), toAnsi(items.m1), toAnsi(items.next));
        if (feedback->DoModal() != dialog_result::kOk)
            return 0;
    }
    keepIfGiven(zarChallenge, items.challenge);
    keepIfGiven(zarPolicy, items.policy);
    keepIfGiven(zarTarget, items.target);
    keepIfGiven(zarProgram, items.program);

    if (!zarLauncher) {
        zarLauncher = services.makeLauncher ? services.makeLauncher() : nullptr;
        if (!zarLauncher) {
            LOG_ERROR("No endpoint-check launcher");
            return 0;
        }
        ScanResultEvent::instance().renew();
        zarLauncher->getControl().setResultCallback(zarResultCallback);
    }
    zarLauncher->InitInstance();
    configureLauncher();

    LOG_INFO("End Point Security Check");
    withProgressDialog([](LoadProgressView& progress) {
        progress.setProgress(kCheckProgress, FormatResourceString(kTextEndPointCheck));
    });
    if (!zarLauncher->getControl().runClient()) {
        LOG_WARNING("Endpoint check program could not be started");
        return 0;
    }
    WipedText result;
    if (!ScanResultEvent::instance().wait(services.scanResultTimeoutMs, result.text)) {
        LOG_WARNING("No endpoint check result within %u ms",
                    static_cast<unsigned>(services.scanResultTimeoutMs));
        return 0;
    }
    releaseLauncher();
    // The values are the answers to the Access Point: the log gets their names only.
    LOG_DEBUG("Zar message received from ProbexWindows:\n%s\n",
              ScanResultAnswer::withoutValues(result.text).c_str());

    QRTPWriter writer(buffer, capacity > 0 ? static_cast<uint32_t>(capacity) : 0);
    try {
        ScanResultAnswer::write(writer, zarMechanism, result.text);
    } catch (const QRTPBufferException&) {
        platform::secureWipe(buffer, writer.getLength());
        LOG_WARNING("Endpoint check answer does not fit %d bytes", capacity);
        return 0;
    }
    return static_cast<int>(writer.getLength());
}

void ProxyClient::configureLauncher() {
    CZARLauncherActiveXCtrl& control = zarLauncher->getControl();
    if (!zarChallenge.empty())
        control.setChallenge(zarChallenge);
    control.setZarType(CZARLauncherActiveXCtrl::kScan);
    if (!zarProgram.empty())
        control.setClientName(zarProgram);
    if (!zarHost.empty())
        control.setHost(zarHost);
    if (!zarPolicy.empty())
        control.setPolicy(zarPolicy);
    if (zarPort != 0)
        control.setPort(zarPort);
    if (!zarTarget.empty())
        control.setTarget(zarTarget);
    if (!zarUserAgent.empty())
        control.setUserAgent(zarUserAgent);
}

void ProxyClient::releaseLauncher() {
    if (!zarLauncher)
        return;
    zarLauncher->ExitInstance();
    zarLauncher.reset();
}
