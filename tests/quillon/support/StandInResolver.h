#pragma once

// A stand-in for the machine's resolver service: a small python3 daemon installed as a record of
// our services module. Each launch is counted; files beside it script how the next launches
// behave, so a test can make the service slow to stop or unable to come up.
#include "platform/services/Services.h"

#include <cstddef>
#include <string>

class StandInResolver {
public:
    // The record's name and the daemon's folder below AMBREL_ROOT.
    explicit StandInResolver(std::string name = "DNSCache");
    // Ends a daemon that still runs.
    ~StandInResolver();
    StandInResolver(const StandInResolver&) = delete;
    StandInResolver& operator=(const StandInResolver&) = delete;

    bool install(uint32_t startType = platform::kServiceDemandStart);
    // Started through the services module; true once it runs.
    bool start();
    // The running daemon's pid, 0 when none runs.
    int pid();
    // How many times the daemon was launched.
    size_t launches() const;
    // The next count launches end at once, as a service that cannot come up.
    void failStarts(long count) const;
    // Launches from now on ignore the stop signal: their stop waits until the test kills them.
    void ignoreStop() const;
    // Changes the record's start type.
    bool setStartType(uint32_t startType) const;

    const std::string& name() const { return service; }

private:
    std::string path(const char* file) const;

    std::string service;
    std::string folder;
    platform::Services services;
};
