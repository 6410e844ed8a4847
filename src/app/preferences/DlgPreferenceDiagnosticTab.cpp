/*
 * Edits the log level and log file of several components through one set of controls. Opening the
 * page loads one record per component into entries, whose indexes match the combo box items; shown
 * is the index of the record now in the controls, or -1 for none. A change of component checks the
 * controls and writes them into the record being left before the next one is shown. OK takes the
 * same route for the last record, then hands the marked ones to the store. Received records bypass
 * the controls on their way to the store and are copied into the matching entries on request.
 */
#include "app/preferences/DlgPreferenceDiagnosticTab.h"

#include "app/preferences/PreferencePages.h"
#include "app/settings/diagnostics/DebugSnapshot.h"
#include "app/settings/diagnostics/DiagnosticLogStore.h"
#include "base/ezo/ResourceStrings.h"
#include "base/log/Logger.h"
#include "base/system/EnvironmentUtilities.h"
#include "base/system/FileUtilities.h"
#include "base/text/StringUtilities.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/TextViewer.h"
#include "platform/ui/controls/SaveFileDialog.h"
#include "platform/ui/controls/TrackBar.h"
#include "sysint/update/UpdateHelper.h"

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace platform::ui;

namespace {

// The component's number is added to this id, so component 1 takes string 5205.
constexpr unsigned kFirstComponentText = 5204; // Ambrel, Probex, Purgex
constexpr unsigned kFileMissingText = 5000;
constexpr unsigned kOverlappedText = 5004;
constexpr unsigned kExportFailedText = 48001;
constexpr unsigned kExportedText = 48002;
constexpr unsigned kNothingExportedText = 48003;
// Name ids rise with the slider position while description ids fall: position 0 uses 48026 and
// 5216, position 5 uses 48031 and 5211.
constexpr unsigned kTraceNameText = 48026;       // to 48031 "Off"
constexpr unsigned kTraceDescriptionText = 5216; // down to 5211 for "Off"
constexpr int kHighestLevel = 5;
constexpr int kShowNormal = 1;
// The fallback viewer shows at most the end of a log this long.
constexpr std::streamoff kViewedBytes = 1 << 20;

DialogTemplate diagnosticTemplate() {
    using Page = DlgPreferenceDiagnosticTab;
    return preferences::pageTemplate(
        Page::kTemplateId,
        {
            {ControlKind::GroupBox, IDC_STATIC, "Application", {7, 7, 208, 52}, 0},
            {ControlKind::Static, IDC_STATIC, "Configure diagnostic settings for: ", {14, 20, 118, 8}, 0},
            {ControlKind::DropDownList, Page::kComponent, "", {134, 18, 74, 60}, 0},
            {ControlKind::Static, IDC_STATIC, "Description:", {14, 34, 50, 8}, 0},
            {ControlKind::Static, Page::kDescription, "", {66, 34, 142, 22}, 0},
            {ControlKind::GroupBox, IDC_STATIC, "Settings", {7, 63, 208, 93}, 0},
            {ControlKind::Static, IDC_STATIC, "Diagnostic file:", {14, 76, 60, 8}, 0},
            {ControlKind::Edit, Page::kLogFile, "", {14, 87, 194, 12}, 0},
            {ControlKind::Static, Page::kExpandedLogFile, "", {14, 101, 194, 8}, 0},
            {ControlKind::Button, Page::kView, "View", {104, 113, 50, 14}, 0},
            {ControlKind::Button, Page::kExport, "Export", {158, 113, 50, 14}, 0},
            {ControlKind::Slider,
             Page::kSlider,
             "",
             {14, 113, 20, 40},
             style::kVertical | style::kAutoTicks | style::kToolTips},
            {ControlKind::Static, Page::kLevelName, "", {40, 129, 168, 8}, style::kBold},
            {ControlKind::Static, Page::kLevelDescription, "", {40, 139, 168, 16}, 0},
        });
}

// The log's end, for the read-only viewer.
std::string logTail(const std::string& path) {
    // A file that cannot be opened gives an empty string, so the viewer then opens without text.
    std::ifstream stream;
    if (!openFileForReading(stream, path))
        return "";
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    // A log of 3,145,728 bytes is read from offset 2,097,152. One of 1,000 bytes would give a
    // negative offset, which the maximum turns into 0, so it is read whole. The cut is made by
    // bytes, so the first line shown may be incomplete.
    stream.seekg(std::max<std::streamoff>(0, size - kViewedBytes));
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

} // namespace

DlgPreferenceDiagnosticTab::DlgPreferenceDiagnosticTab(WindowSystem& system)
    : Dialog(system, diagnosticTemplate()) {}

void DlgPreferenceDiagnosticTab::onInitDialog() {
    // Both ends of the range are included: six entries give positions 0 to 5, each of which gets
    // its entry in levels below.
    setRange(kSlider, 0, kScaleEntries - 1);
    for (int position = 0; position < kScaleEntries; ++position) {
        const auto step = static_cast<unsigned>(position);
        // Position 0 is the top of the slider and stands for the highest level, so levels run
        // against positions. Position 2, for example, gets level 3, name 48028 and description
        // 5214.
        levels[position] = {kHighestLevel - position, loadString(kTraceNameText + step),
                            loadString(kTraceDescriptionText - step)};
    }
    setBold(kLevelName, true);
    // Records and combo box items are emptied together and refilled in one loop, because the rest
    // of the page uses the combo box selection as an index into entries. Adding, skipping or
    // sorting on one side alone would attach edits to the wrong component.
    entries.clear();
    clearItems(kComponent);
    DiagnosticLogMap loaded;
    DiagnosticLogStore().loadComponents(loaded);
    for (const auto& [component, record] : loaded) {
        entries.push_back(record);
        addItem(kComponent, loadString(kFirstComponentText + static_cast<unsigned>(component)));
    }
    // Brings the View button and the expanded path in line with the edit before any change
    // notification has come.
    logFileChanged();
}

void DlgPreferenceDiagnosticTab::logFileChanged() {
    const std::string typed = text(kLogFile);
    enable(kView, !typed.empty());
    // "%TEMP%" names no folder the user could look for; the path it stands for is shown below.
    const std::string expanded = expandedSettingPath(typed);
    setText(kExpandedLogFile, expanded != typed ? expanded : "");
}

// Searches levels by value, since the map is keyed by position. Level 2 gives position 3; level 7
// is first capped to 5 and gives position 0; level -1 matches nothing and also ends at position 0,
// the highest level.
int DlgPreferenceDiagnosticTab::positionOfLevel(int level) const {
    const int capped = std::min(level, kHighestLevel);
    for (const auto& [position, info] : levels)
        if (info.level == capped)
            return position;
    return 0;
}

void DlgPreferenceDiagnosticTab::showLevel(int position) {
    const auto found = levels.find(position);
    // A position without an entry leaves the two texts as they were.
    if (found == levels.end())
        return;
    setText(kLevelName, found->second.name);
    setText(kLevelDescription, found->second.description);
}

// The dependent controls are refreshed by direct calls, as onVScroll reacts just to the end of a
// user's drag and would not follow a position set from here.
void DlgPreferenceDiagnosticTab::showRecord(const DiagnosticLogSettings& record) {
    setText(kLogFile, record.logFile);
    logFileChanged();
    const int position = positionOfLevel(record.logLevel);
    setPosition(kSlider, position);
    showLevel(position);
}

void DlgPreferenceDiagnosticTab::selectFirstComponent() {
    // With -1, OnComponentChanged takes the controls as belonging to no record, so whatever was
    // typed is neither checked nor written back before the first record replaces it. If there are
    // no entries, it returns early and shown stays -1.
    shown = -1;
    select(kComponent, 0);
    OnComponentChanged();
}

void DlgPreferenceDiagnosticTab::message(const std::string& text, uint32_t flags) {
    messageBox(windowSystem(), windowId(), text, FormatResourceString(preferences::kCaptionText), flags);
}

bool DlgPreferenceDiagnosticTab::validateLogFile(const char* text) {
    // A refusal is itself the id of the string that explains it, so a new reason needs a string
    // resource and no change here. 0 means accepted.
    const int refusal = DiagnosticLogStore::validateLogFile(text);
    if (refusal == 0)
        return true;
    // A null text is replaced by an empty one, so that a message that prints the argument has a
    // string to read.
    message(FormatResourceString(static_cast<unsigned>(refusal), text != nullptr ? text : ""));
    setFocus(kLogFile);
    return false;
}

bool DlgPreferenceDiagnosticTab::isLogFileInUse(const char* path, int except) const {
    const std::string wanted = expandedSettingPath(path != nullptr ? path : "");
    for (int index = 0; index < static_cast<int>(entries.size()); ++index) {
        // The excepted entry is the one being edited, which would otherwise clash with its own
        // stored file. With three entries and except 1, entries 0 and 2 are compared; with -1, all
        // are.
        if (index != except &&
            compareNoCase(expandedSettingPath(entries[static_cast<size_t>(index)].logFile), wanted) == 0)
            return true;
    }
    return false;
}

// The combo box has already moved when this runs, so shown is the sole record of which entry the
// controls still belong to. It must keep its old value until those controls have been written
// back.
void DlgPreferenceDiagnosticTab::OnComponentChanged() {
    const int chosen = selection(kComponent);
    if (chosen < 0 || chosen >= static_cast<int>(entries.size()))
        return;
    if (shown != -1) {
        const std::string typed = text(kLogFile);
        if (!validateLogFile(typed.c_str())) {
            // Moves the combo box back to the entry whose values are still in the controls, so
            // that selection and shown agree again and the user can correct the path.
            select(kComponent, shown);
            return;
        }
        if (isLogFileInUse(typed.c_str(), shown)) {
            message(FormatResourceString(kOverlappedText));
            select(kComponent, shown);
            setFocus(kLogFile);
            return;
        }
        // When OK calls this for the entry already shown, left and record are the same object.
        // Writing back must therefore come before showing, or the old values would overwrite the
        // user's.
        DiagnosticLogSettings& left = entries[static_cast<size_t>(shown)];
        left.logLevel = levels[position(kSlider)].level;
        left.logFile = typed;
    }
    DiagnosticLogSettings& record = entries[static_cast<size_t>(chosen)];
    // Being shown is enough to mark a record; OK does not compare values to find real edits.
    record.changed = true;
    shown = chosen;
    setText(kDescription, record.description);
    showRecord(record);
    if (record.client == 0)
        Logger::getInstance()->setMask(record.logFilterMask);
}

void DlgPreferenceDiagnosticTab::OnOK() {
    // Set first so that each early return below counts as a failed save. The preferences window
    // reads it after this call to decide whether to stay open.
    saveFailedFlag = true;
    const std::string typed = text(kLogFile);
    if (!validateLogFile(typed.c_str()))
        return;
    // Once a change of component has completed, the selection equals shown, so this excludes the
    // entry being edited.
    if (isLogFileInUse(typed.c_str(), selection(kComponent))) {
        message(FormatResourceString(kOverlappedText));
        setFocus(kLogFile);
        return;
    }
    // Runs the change handler with the selection unmoved, which copies the controls into the shown
    // entry. Without it, edits made since the last change of component would be missing from the
    // records written below.
    onCommand(kComponent, notification::kSelectionChanged);
    for (const DiagnosticLogSettings& record : entries) {
        // A component that was neither shown nor received keeps its stored settings untouched.
        if (!record.changed)
            continue;
        DiagnosticLogStore::setLogLevel(&record);
        DiagnosticLogStore::setLogFile(&record);
    }
    saveFailedFlag = false;
}

bool DlgPreferenceDiagnosticTab::applyDiagnostics(const DiagnosticLogMap& records, bool show) {
    for (const auto& [component, received] : records) {
        if (show) {
            const auto client = received.client;
            // Entries are matched by their client value, not by the map's key. Just the level, the
            // file and the mark are taken over; the description and the filter mask stay as
            // loaded.
            const auto entry =
                std::find_if(entries.begin(), entries.end(),
                             [client](const DiagnosticLogSettings& own) { return own.client == client; });
            if (entry != entries.end()) {
                entry->logLevel = received.logLevel;
                entry->logFile = received.logFile;
                // The mark makes the next OK write this entry even if the user has not opened it.
                entry->changed = true;
                // Only the entry on show: another's values in the controls would be taken for
                // the shown one's at the next change or OK.
                if (entry - entries.begin() == shown)
                    showRecord(*entry);
            }
        }
        // Outside the test for show, so a record is stored even when it has no entry on this page.
        DiagnosticLogStore::setLogLevel(&received);
        DiagnosticLogStore::setLogFile(&received);
    }
    return true;
}

// The page's own controls return even for codes they ignore; the base class gets just the ids not
// listed here.
void DlgPreferenceDiagnosticTab::onCommand(int controlId, uint16_t code) {
    switch (controlId) {
    case kComponent:
        if (code == notification::kSelectionChanged)
            OnComponentChanged();
        return;
    case kLogFile:
        if (code == notification::kEditChanged)
            logFileChanged();
        return;
    case kView:
        if (code == notification::kClicked)
            OnViewLog();
        return;
    case kExport:
        if (code == notification::kClicked)
            OnExport();
        return;
    default:
        Dialog::onCommand(controlId, code);
    }
}

void DlgPreferenceDiagnosticTab::onVScroll(int controlId, uint16_t code, int /*position*/) {
    // The texts change when a drag ends. The position is read from the control, and the argument
    // is left unused.
    if (controlId == kSlider && code == trackbar::kEndTrack)
        showLevel(position(kSlider));
}

std::string DlgPreferenceDiagnosticTab::onToolTipText(int controlId) {
    if (controlId != kSlider)
        return Dialog::onToolTipText(controlId);
    // Reads the slider's current position, so the tip can name a level that the texts below do not
    // show yet.
    const auto found = levels.find(position(kSlider));
    return found != levels.end() ? found->second.name : "";
}

void DlgPreferenceDiagnosticTab::OnViewLog() {
    // Takes the path from the edit, not from the record, so a path that has not been saved can be
    // viewed too.
    const std::string path = expandedSettingPath(text(kLogFile));
    if (!fileExists(path)) {
        message(FormatResourceString(kFileMissingText));
        setFocus(kLogFile);
        return;
    }
    // ShellExecute reports success with a value above 32. Anything up to 32, such as no program
    // being associated with the file type, leads to the built-in viewer with the log's end.
    if (UpdateHelper::__ShellExecute(nullptr, "open", path.c_str(), nullptr, nullptr, kShowNormal) <= 32)
        showText(windowSystem(), windowId(), fileNameOfPath(path), logTail(path));
}

void DlgPreferenceDiagnosticTab::OnExport() {
    SaveFileRequest request;
    request.parent = windowId();
    request.title = "Save Debug Snapshot As";
    request.fileName = "AmbrelExport.zip";
    request.defaultExtension = ".zip";
    request.filter = "Zip Archive (*.zip)|*.zip||";
    request.flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    const std::optional<std::string> chosen = getSaveFileName(windowSystem(), request);
    // A missing or an empty name ends the export quietly, without a message.
    if (!chosen || chosen->empty())
        return;
    // The result is three-way: negative for failure, 0 when there was nothing to export, otherwise
    // the total that goes into the success message.
    const int total = DebugSnapshot::exportTo(*chosen);
    if (total < 0)
        message(FormatResourceString(kExportFailedText));
    else if (total == 0)
        message(FormatResourceString(kNothingExportedText));
    else
        message(FormatResourceString(kExportedText, total, fileNameOfPath(*chosen).c_str()),
                MB_ICONINFORMATION);
}
