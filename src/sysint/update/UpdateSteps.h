#pragma once

#include "sysint/update/VaultEntry.h"

// The steps of an update that ask the user (the program update and the service install, start or
// upgrade); the desktop application implements them with its dialogs.
class UpdateSteps {
public:
    virtual ~UpdateSteps() = default;

    // 1 when the program is up to date or its update was started (clientUpdated 1); 0 when the
    // user declined or the update failed.
    virtual int PromptClientUpdate(VaultEntry* vault, int* clientUpdated, int* clientUpToDate) = 0;
    // 1, or 0 when the vault has no entry for the service.
    virtual int HandleQuillonUpgrade(VaultEntry* vault, int* serviceUpToDate, int* serviceChanged) = 0;
};
