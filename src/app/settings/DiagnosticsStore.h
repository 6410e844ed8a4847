#pragma once

#include "app/settings/DiagnosticLogSettings.h"

// Where the settings store reads and writes the three components' log settings (the diagnostics
// page, used without a window).
class DiagnosticsStore {
public:
    virtual ~DiagnosticsStore() = default;

    // Clears out and fills one record per component.
    virtual bool loadComponents(DiagnosticLogMap& out) = 0;
    // Stores every record (and shows it on the open page when show is set).
    virtual bool applyDiagnostics(const DiagnosticLogMap& records, bool show) = 0;
};
