// The sync server's ClientSettings reply, read up to the apply step: it never crashes, what it takes
// is well formed, and the client's document written from a received state reads back to the same
// lists.
#include "FuzzSupport.h"

#include "app/settings/sync/DiagnosticComponents.h"
#include "app/settings/sync/SettingsDocumentReader.h"
#include "app/settings/sync/SettingsDocumentWriter.h"
#include "base/ezo/Ezo.h"

#include <string>

namespace {

size_t nonEmpty(const std::list<std::string>& texts) {
    size_t count = 0;
    for (const std::string& text : texts)
        count += text.empty() ? 0 : 1;
    return count;
}

bool readReply(const std::string& text, SettingsReply& reply) {
    try {
        return SettingsDocumentReader::read(text.c_str(), reply);
    } catch (const Ezo& error) {
        const uint32_t code = error.getCode();
        FUZZ_CHECK(code == 5030128 || code == 5030117 || code == 5043003 || code == 5043002);
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SettingsReply reply;
    if (!readReply(text, reply) || !reply.needUpdate)
        return 0;
    const SettingsState& state = reply.state;
    for (const auto& [component, record] : state.diagnostics) {
        FUZZ_CHECK(diagnosticComponentName(component) != nullptr && record.client == component);
        FUZZ_CHECK(record.logLevel >= 0 && record.logLevel <= 9 && !record.logFile.empty());
    }
    FUZZ_CHECK(state.general.updateServers.size() <= 1);

    // The state as the client would send it, answered back unchanged by a server.
    std::string document = SettingsDocumentWriter::write(state);
    const std::string opening = R"(<ClientSettings name="test" >)";
    FUZZ_CHECK(document.compare(0, opening.size(), opening) == 0);
    document.replace(0, opening.size(), R"(<ClientSettings errorCode="0" isNeedUpdate="true">)");
    SettingsReply again;
    FUZZ_CHECK(readReply(document, again) && again.needUpdate);
    FUZZ_CHECK(again.state.favorites.size() == state.favorites.size());
    FUZZ_CHECK(again.state.history.size() == state.history.size());
    FUZZ_CHECK(again.state.trustedCommands.size() == nonEmpty(state.trustedCommands));
    FUZZ_CHECK(again.state.diagnostics.size() == state.diagnostics.size());
    FUZZ_CHECK(again.state.trans == state.trans);
    return 0;
}
