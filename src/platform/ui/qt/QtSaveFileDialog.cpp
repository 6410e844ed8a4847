/*
 * Turns a save request into a configured Qt file dialog and, once the dialog has finished, its
 * result code into a path or nothing.
 */
#include "platform/ui/qt/QtSaveFileDialog.h"

namespace platform::ui {

QtSaveFileDialog::QtSaveFileDialog(const SaveFileRequest& request, QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    // Qt's option is the negative one: a request without OFN_OVERWRITEPROMPT sets it, and the
    // dialog then replaces an existing file without asking.
    setOption(QFileDialog::DontConfirmOverwrite, (request.flags & OFN_OVERWRITEPROMPT) == 0);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setWindowTitle(QString::fromStdString(request.title));
    QString extension = QString::fromStdString(request.defaultExtension);
    if (extension.startsWith('.'))
        extension.remove(0, 1);
    setDefaultSuffix(extension);
    QStringList filters;
    for (const auto& [description, patterns] : request.filters()) {
        // Qt reads the patterns from the parentheses, blank-separated.
        QString pattern = QString::fromStdString(patterns);
        pattern.replace(';', ' ');
        // The description is cut at its first " (", so patterns it already spells out are not
        // listed twice: "Text (*.txt)" with "*.txt;*.log" becomes "Text (*.txt *.log)".
        filters.push_back(QString::fromStdString(description).section(" (", 0, 0) + " (" + pattern + ")");
    }
    if (!filters.isEmpty())
        setNameFilters(filters);
    if (!request.fileName.empty())
        selectFile(QString::fromStdString(request.fileName));
}

std::optional<std::string> QtSaveFileDialog::chosen(int finishedCode) const {
    if (finishedCode != QDialog::Accepted || selectedFiles().isEmpty())
        return std::nullopt;
    return selectedFiles().front().toStdString();
}

} // namespace platform::ui
