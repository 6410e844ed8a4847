/*
 * Builds a QuillonInstance with the local option set, so that addresses and DNS suffixes are
 * handled in this process and not by the service; resolveHostAddresses is the default resolver.
 */
#include "sysint/DirectQuillonInstance.h"

#include <utility>

DirectQuillonInstance::DirectQuillonInstance() : DirectQuillonInstance(resolveHostAddresses) {}

DirectQuillonInstance::DirectQuillonInstance(Resolver resolver)
    : QuillonInstance(localOptions(std::move(resolver))) {}

QuillonInstance::Options DirectQuillonInstance::localOptions(Resolver resolver) {
    Options options;
    options.local = true;
    options.resolver = std::move(resolver);
    return options;
}

QuillonInstanceFactory DirectQuillonInstance::factory() {
    return [] { return std::unique_ptr<QuillonInstance>(new DirectQuillonInstance()); };
}
