#pragma once

#include "app/settings/DiagnosticsStore.h"

#include <cstdint>
#include <string>

// The log settings of the three components in their per-user keys: the part of the diagnostics
// page that needs no window (the settings document reads it, received settings are stored through
// it). For component 0 a change also re-configures this program's running logger.
class DiagnosticLogStore : public DiagnosticsStore {
public:
    // "LogLevel", or the component's default (1 for this program, 5 for the others) when it cannot
    // be read; 0 for another component.
    static int getLogLevel(int component);
    // Writes "LogLevel" (the key is created when missing); component 0 also sets the logger's level.
    static void setLogLevel(const DiagnosticLogSettings* record);
    // "LogFilterMask", 0xFFFFFFFF when it cannot be read and for another component.
    static uint32_t getLogFilterMask(int component);
    // The stored "LogFile" when its file exists or can be made, unexpanded; otherwise the
    // component's default, made when missing and stored at once (setLogFile).
    static std::string getLogFilePath(int component);
    // Writes "LogFile" without its NUL, as the program's start-up stores it; component 0 also points
    // the logger's file sink at it.
    static void setLogFile(const DiagnosticLogSettings* record);
    // 0 when the text names a file that exists or can be made; else the message to show: 5002 for
    // an empty text, 5001 when the file cannot be made.
    static int validateLogFile(const char* text);

    bool loadComponents(DiagnosticLogMap& out) override;
    // Writes every record (level, then file), in component order. There is no page to show them on
    // here: show is the window's business.
    bool applyDiagnostics(const DiagnosticLogMap& records, bool show) override;
};
