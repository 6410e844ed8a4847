#pragma once

#include "base/objects/Reference.h"

#include <memory>

class DesktopApplication;
class LoadProgressView;
class LoadProgressThread;

// The progress window of one load: made without parent and shown by a thread of its own, then
// closed and deleted (after that thread ended) on every way out of the load.
class LoadProgressWindow {
public:
    // Returns once the window is active, or its loop has ended without it ever being so.
    explicit LoadProgressWindow(DesktopApplication& app);
    ~LoadProgressWindow();
    LoadProgressWindow(const LoadProgressWindow&) = delete;
    LoadProgressWindow& operator=(const LoadProgressWindow&) = delete;

    LoadProgressView* window() { return dialog.get(); }
    // The string table's text number at that position, while the window is active.
    void setProgress(int percent, unsigned textNumber);
    // Deactivates the window, sends it IDOK and waits for its thread; again does nothing.
    void close();

private:
    DesktopApplication& app;
    std::unique_ptr<LoadProgressView> dialog;
    Reference<LoadProgressThread> thread;
    bool closed = false;
};
