#pragma once

#include "app/preferences/LogLevelInfo.h"
#include "app/settings/DiagnosticLogSettings.h"
#include "platform/ui/Dialog.h"

#include <map>
#include <string>
#include <vector>

// The Diagnostic page (227): the log level (a slider, Trace at the top) and the log file of each of
// the three components, View of the log file and Export of a debug snapshot. The page keeps one
// record per component from its first opening on; the records carry the user's and the received
// edits, and OK writes those the user has seen (DiagnosticLogStore does the writing).
class DlgPreferenceDiagnosticTab : public platform::ui::Dialog {
public:
    static constexpr int kTemplateId = 227;
    static constexpr int kSlider = 1025;
    static constexpr int kLogFile = 1044;
    static constexpr int kView = 1045;
    static constexpr int kExport = 1046;
    static constexpr int kComponent = 1049;
    static constexpr int kDescription = 1050;
    static constexpr int kLevelName = 1051;
    static constexpr int kLevelDescription = 1052;
    // The log file's path with its leading variable expanded; empty when it has none.
    static constexpr int kExpandedLogFile = 1053;
    static constexpr int kScaleEntries = 6;

    explicit DlgPreferenceDiagnosticTab(platform::ui::WindowSystem& system);

    // Forgets the shown entry and shows the first component.
    void selectFirstComponent();
    // Stores every record and, when show, puts it into its entry (the controls show it when it is
    // the entry shown). True.
    bool applyDiagnostics(const DiagnosticLogMap& records, bool show);
    // False after telling the user why: the text is empty (5002) or names no usable file (5001).
    bool validateLogFile(const char* text);
    // Another entry than except has that log file (the same file once a leading variable is
    // expanded, without regard to case).
    bool isLogFileInUse(const char* path, int except) const;
    // The page's save, called by the window's OK: the controls into the shown entry, then every
    // entry the user has seen to the store.
    void OnOK();
    bool saveFailed() const { return saveFailedFlag; }
    // The records of the combo box's entries, in component order.
    const std::vector<DiagnosticLogSettings>& records() const { return entries; }
    // The slider position of a level; levels above 5 count as 5, an unknown one as position 0.
    int positionOfLevel(int level) const;

protected:
    void onInitDialog() override;
    void onCommand(int controlId, uint16_t code) override;
    void onVScroll(int controlId, uint16_t code, int position) override;
    std::string onToolTipText(int controlId) override;
    void onOK() override {}
    void onCancel() override {}

private:
    void OnComponentChanged();
    void OnViewLog();
    void OnExport();
    // The name and description of the slider's position.
    void showLevel(int position);
    void showRecord(const DiagnosticLogSettings& record);
    // The View button and the expanded path follow the edit's text.
    void logFileChanged();
    void message(const std::string& text, uint32_t flags = 0);

    std::map<int, LogLevelInfo> levels;
    std::vector<DiagnosticLogSettings> entries;
    int shown = -1;
    bool saveFailedFlag = false;
};
