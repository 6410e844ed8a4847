#pragma once

#include "sysint/update/ClientUpdate.h"
#include "sysint/update/QuillonUpdate.h"
#include "sysint/update/UpdateSteps.h"

// The update check's steps as the program runs them: the program update and the service's
// install, start or upgrade, with the user asked through the options' prompts.
class PromptedUpdateSteps : public UpdateSteps {
public:
    explicit PromptedUpdateSteps(const UpdateOptions& options) : client(options), service(options) {}

    int PromptClientUpdate(VaultEntry* vault, int* clientUpdated, int* clientUpToDate) override {
        return client.PromptClientUpdate(vault, clientUpdated, clientUpToDate);
    }
    int HandleQuillonUpgrade(VaultEntry* vault, int* serviceUpToDate, int* serviceChanged) override {
        return service.HandleQuillonUpgrade(vault, serviceUpToDate, serviceChanged);
    }

private:
    ClientUpdate client;
    QuillonUpdate service;
};
