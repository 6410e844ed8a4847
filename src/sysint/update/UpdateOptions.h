#pragma once

#include "sysint/QuillonInstance.h"

#include <cstdint>
#include <functional>
#include <memory>

class UpdatePrompts;

// What the program and service updates use besides the update system (UpdateSystem.h).
struct UpdateOptions {
    // The dialogs; null answers every question with Cancel and shows nothing.
    UpdatePrompts* prompts = nullptr;
    // The application's administrator flag.
    bool admin = false;
    // The link to the running service; null: a new instance that always talks to the service.
    QuillonInstanceFactory quillon;
    // The pause between two attempts; null: a real sleep. Waits count on platform::Clock.
    std::function<void(uint32_t ms)> sleep;

    void pause(uint32_t ms) const;
    // An instance from the factory, or the default one; null when the factory makes none.
    std::unique_ptr<QuillonInstance> connect() const;
};
