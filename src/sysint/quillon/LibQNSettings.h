#pragma once

#include <cstdint>
#include <string>

// Where a context finds the service and how often it tries again. The defaults are the product's;
// tests point a context at a server of their own.
struct LibQNSettings {
    std::string address = "127.0.0.1";
    uint16_t port = 11325;
    // The shared secret's file, as the service's settings name it ("" = the service's default
    // location); without it no challenge is answered. Only root's file is trusted.
    std::string secretFile;
    // Tests: the calling user's own file is trusted too.
    bool secretOwnedBySelf = false;
    // The wait before a new connection after a failure, and the longest wait of the worker.
    int64_t retryPeriodMs = 1000;
    // The process id acquisitions carry (0 = this process's).
    uint32_t processId = 0;
};
