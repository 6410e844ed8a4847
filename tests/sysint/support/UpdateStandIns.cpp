/*
 * Answers the update steps' questions and service requests from preset fields and records them,
 * without running a command or replacing a service. Instances write into the UpdatingQuillon whose
 * factory made them, so it must outlive both the factory and the instances.
 */
#include "sysint/support/UpdateStandIns.h"

#include <fstream>
#include <iterator>

bool FakeUpdatePrompts::confirmClientUpgrade() {
    asked.push_back("client");
    return clientAnswer;
}

bool FakeUpdatePrompts::confirmQuillon(QuillonMode mode) {
    switch (mode) {
    case QuillonMode::Install:
        asked.push_back("install");
        return installAnswer;
    case QuillonMode::Start:
        asked.push_back("start");
        return startAnswer;
    case QuillonMode::Upgrade:
        asked.push_back("upgrade");
        return upgradeAnswer;
    }
    return false;
}

void FakeUpdatePrompts::showUpdateFailed(const std::string& text) {
    asked.push_back("failed: " + text);
}

QuillonInstanceFactory UpdatingQuillon::factory() {
    return [this]() -> std::unique_ptr<QuillonInstance> {
        // Read at each call, so a test can still change it after handing out the factory.
        if (!connects)
            return nullptr;
        return std::make_unique<Instance>(*this);
    };
}

bool UpdatingQuillon::Instance::execute(uint32_t timeoutMs, const std::string& commandLine) {
    owner.requests.push_back({"execute", timeoutMs, commandLine, {}});
    return owner.answers;
}

bool UpdatingQuillon::Instance::updateservice(uint32_t timeoutMs, const std::string& newServiceFile) {
    // Read during the call, because the caller may delete the file afterwards; a file that cannot
    // be opened is recorded with empty bytes.
    std::ifstream in(newServiceFile, std::ios::binary);
    owner.requests.push_back(
        {"updateservice", timeoutMs, newServiceFile, std::string(std::istreambuf_iterator<char>(in), {})});
    return owner.answers;
}

bool UpdatingQuillon::Instance::untilReady(uint32_t ms) {
    owner.readyWaits.push_back(ms);
    return owner.ready;
}
