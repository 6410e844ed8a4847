#pragma once

#include "base/objects/Reference.h"

#include <memory>

class Ambrel;
class DlgLoadConfigProgress;
class LoadProgressThread;

// The progress window of one load: made without parent and shown by a thread of its own, then
// closed and deleted (after that thread ended) on every way out of the load.
class LoadProgressWindow {
public:
    // Returns once the window is active, or its loop has ended without it ever being so.
    explicit LoadProgressWindow(Ambrel& app);
    ~LoadProgressWindow();
    LoadProgressWindow(const LoadProgressWindow&) = delete;
    LoadProgressWindow& operator=(const LoadProgressWindow&) = delete;

    DlgLoadConfigProgress* window() { return dialog.get(); }
    // The string table's text number at that position, while the window is active.
    void setProgress(int percent, unsigned textNumber);
    // Deactivates the window, sends it IDOK and waits for its thread; again does nothing.
    void close();

private:
    Ambrel& app;
    std::unique_ptr<DlgLoadConfigProgress> dialog;
    Reference<LoadProgressThread> thread;
    bool closed = false;
};
