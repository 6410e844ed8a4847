/*
 * Keeps one TrustedList for the whole program and forwards each public function to it, so that all
 * callers share the same cache and lock.
 */
#include "session/stores/TrustedAccessPoints.h"

#include "app/api/AmbrelRegistry.h"
#include "session/stores/TrustedList.h"

namespace {

// The first call builds the list. The language runs this initialisation once, even when several
// threads arrive together.
TrustedList& trustedAccessPoints() {
    // Never destroyed: threads that outlive main may still use it.
    static TrustedList* const list = new TrustedList(AmbrelRegistry::kTrustedAccessPoints);
    return *list;
}

} // namespace

void loadTrustedAccessPoints() {
    trustedAccessPoints().load();
}

int saveTrustedAccessPoints() {
    return trustedAccessPoints().save();
}

bool isTrustedAccessPoint(const std::string& name) {
    return trustedAccessPoints().contains(name);
}

void addTrustedAccessPoint(const std::string& name) {
    trustedAccessPoints().add(name);
}

void removeTrustedAccessPoint(const std::string& name) {
    trustedAccessPoints().remove(name);
}

void getTrustedAccessPoints(std::vector<std::string>& out) {
    trustedAccessPoints().get(out);
}
