#pragma once

// The one QApplication of a Qt test program, made on first use on the calling (main) thread and
// kept for the program's life; QT_QPA_PLATFORM (offscreen under ctest) picks its display. Qt's own
// settings go to a configuration folder of the test's ($AMBREL_ROOT/config, XDG_CONFIG_HOME).
class QApplication;

QApplication& sharedQtApplication();
