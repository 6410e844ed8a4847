#pragma once

// The remote-desktop file of the process, as an environment reference: %TEMP% is the calling
// user's private temporary folder (base/EnvironmentUtilities.h). A rewritten remote-desktop
// command carries it unexpanded, and executeCommand expands it to the same folder.
constexpr const char* kRdpFileReference = "%TEMP%/thssl.rdp";
