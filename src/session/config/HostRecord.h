#pragma once

#include <cstdint>
#include <string>

// One resource of a configuration. Records are made by ConfigCache's parsers and owned by the
// configuration's resource list, which deletes them through this base.
class HostRecord {
public:
    enum Kind : uint32_t { Static = 0, Dynamic = 1 };
    enum Protocol : uint32_t { Tcp = 0, Udp = 1, Both = 2 };

    HostRecord(const HostRecord&) = delete;
    HostRecord& operator=(const HostRecord&) = delete;
    virtual ~HostRecord();

    uint32_t kind;
    uint32_t protocol;
    std::string resourceId;
    std::string resourceName; // the resource id when the document names none
    std::string ipText;       // the dynamic record's `ip` text; empty for a static one

protected:
    HostRecord(uint32_t kind, uint32_t protocol) : kind(kind), protocol(protocol) {}
};
