#pragma once

#include <cstdint>
#include <map>
#include <string>

// The log settings of one component: 0 this program, 1 Probex, 2 Purgex.
struct DiagnosticLogSettings {
    int32_t client = 0;
    int32_t logLevel = 0;
    std::string logFile; // as stored, a leading %VARIABLE% not expanded
    uint32_t logFilterMask = 0xFFFFFFFF;
    std::string description;
    bool changed = false;
};

// Keyed by the component number.
using DiagnosticLogMap = std::map<int, DiagnosticLogSettings>;
