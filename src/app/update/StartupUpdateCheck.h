#pragma once

class UpdatePrompts;

// The service and update checks of the program's start-up: a stopped service is offered a start
// to a user without administrator rights, then the program and a running service are compared with
// the update server's files. True when the program ends for its update ("Exit for update").
class StartupUpdateCheck {
public:
    struct Request {
        bool admin = false;
        bool launcher = false;
        // The update check is on: the setting, no "-noupdatecheck", not the restart after an update.
        bool updateCheck = true;
    };

    static bool run(const Request& request, UpdatePrompts& prompts);
};
