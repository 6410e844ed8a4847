#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace platform::ui {

class Backend;

enum class BackendKind { Qt, Headless };

// AMBREL_UI=qt or =headless forces a back-end; otherwise Qt when DISPLAY or WAYLAND_DISPLAY is
// set, else headless. Null pointers stand for unset variables; an unknown AMBREL_UI is ignored.
BackendKind chooseBackendKind(const char* forced, const char* display, const char* wayland);
BackendKind chooseBackendKind(); // from the environment

// Makes the chosen back-end. Only the program and the GUI tests link Qt, so they pass its
// factory; without one, or when it gives null (no display could be opened), the back-end is the
// headless one, answered from the file AMBREL_UI_ANSWERS names when it is the user's own 0600
// file (else nothing is answered: every dialog cancels). notices hears, once each, that a file
// was refused and why, and that prompts are cancelled.
using BackendFactory = std::function<std::unique_ptr<Backend>()>;
std::unique_ptr<Backend> makeBackend(const BackendFactory& qtFactory, std::FILE* notices = stderr);

} // namespace platform::ui
