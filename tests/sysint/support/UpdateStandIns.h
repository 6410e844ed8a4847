#pragma once

// Stand-ins for what the update steps ask of the user and of the service: answers chosen by the
// test, and every question and request recorded (the file handed to the service with the bytes it
// held at that moment).
#include "sysint/QuillonInstance.h"
#include "sysint/update/UpdatePrompts.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FakeUpdatePrompts : public UpdatePrompts {
public:
    bool clientAnswer = true;
    bool installAnswer = true;
    bool startAnswer = true;
    bool upgradeAnswer = true;
    // "client", "install", "start", "upgrade", and "failed: " with the message.
    std::vector<std::string> asked;

    bool confirmClientUpgrade() override;
    bool confirmQuillon(QuillonMode mode) override;
    void showUpdateFailed(const std::string& text) override;
};

class UpdatingQuillon {
public:
    struct Request {
        std::string kind; // "execute" or "updateservice"
        uint32_t timeoutMs = 0;
        std::string text;  // the command line, or the new program's path
        std::string bytes; // updateservice: what the file held
    };

    bool connects = true; // false: the factory makes no instance
    bool answers = true;  // the requests' result
    bool ready = true;    // untilReady's result
    std::vector<Request> requests;
    std::vector<uint32_t> readyWaits;

    QuillonInstanceFactory factory();

private:
    class Instance : public QuillonInstance {
    public:
        explicit Instance(UpdatingQuillon& owner) : owner(owner) {}
        bool execute(uint32_t timeoutMs, const std::string& commandLine) override;
        bool updateservice(uint32_t timeoutMs, const std::string& newServiceFile) override;
        bool untilReady(uint32_t ms) override;

    private:
        UpdatingQuillon& owner;
    };
};
