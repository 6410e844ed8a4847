/*
 * Answers whether a command is trusted, from a fixed set in code and from one TrustedList shared
 * by the whole program. The other functions forward to that list and do not see the fixed set.
 */
#include "session/stores/TrustedCommands.h"

#include "app/api/AmbrelRegistry.h"
#include "base/text/StringUtilities.h"
#include "session/stores/TrustedList.h"

namespace {

TrustedList& trustedCommands() {
    // Never destroyed: threads that outlive main may still use it.
    static TrustedList* const list = new TrustedList(AmbrelRegistry::kTrustedCommands);
    return *list;
}

// A and Z are left out in both cases: 'c' passes, 'z' does not.
bool isDriveLetter(char letter) {
    return (letter >= 'b' && letter <= 'y') || (letter >= 'B' && letter <= 'Y');
}

} // namespace

bool isBuiltInTrustedCommand(const std::string& command) {
    // The whole text must match: "Explorer /E" does, "explorer /e,c:" does not.
    for (const char* builtIn : {"outlook", "explorer", "explorer /e", "explorer /e,"})
        if (compareNoCase(command, builtIn) == 0)
            return true;
    // Exactly two characters, so "C:" passes and "C:\" does not.
    return command.size() == 2 && command[1] == ':' && isDriveLetter(command[0]);
}

void loadTrustedCommands() {
    trustedCommands().load();
}

int saveTrustedCommands() {
    return trustedCommands().save();
}

bool isTrustedCommand(const std::string& command) {
    // The fixed set is tested first, so a match there needs no registry read.
    return isBuiltInTrustedCommand(command) || trustedCommands().contains(command);
}

void addTrustedCommand(const std::string& command) {
    trustedCommands().add(command);
}

void removeTrustedCommand(const std::string& command) {
    trustedCommands().remove(command);
}

void getTrustedCommands(std::vector<std::string>& out) {
    trustedCommands().get(out);
}

void setTrustedCommands(const std::vector<std::string>& commands) {
    trustedCommands().set(commands);
}
