#pragma once

#include "sysint/QuillonInstance.h"

// A QuillonInstance on the in-process path, as the program makes it when it has administrator
// rights; the resolver can be given for tests.
class DirectQuillonInstance : public QuillonInstance {
public:
    using Resolver = HostResolver;

    DirectQuillonInstance();
    explicit DirectQuillonInstance(Resolver resolver);

    static QuillonInstanceFactory factory();

private:
    static Options localOptions(Resolver resolver);
};
