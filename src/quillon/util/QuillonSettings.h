#pragma once

#include <cstdint>
#include <string>

// Where the service listens and whom it serves. Defaults are the product's; quillon_settings_load
// takes what HKLM "Software\Tarnhollow\Quillon" holds over them, and tests set fields directly
// (port 0 lets the system choose) before the modules start.
struct QuillonSettings {
    std::string clientAddress = "127.0.0.1";
    uint16_t clientPort = 11325;
    std::string consoleAddress = "127.0.0.1";
    uint16_t consolePort = 11326;
    std::string remoteAddress = "127.0.0.1";
    uint16_t remotePort = 514;
    // Both phases of the challenge must finish within this time.
    int handshakeTimeoutMs = 5000;
    // A request frame, once begun, must be whole within this time: a half-sent frame would hold a
    // descriptor for good. An authenticated connection between frames has no time-out.
    int frameTimeoutMs = 5000;
    // Open client connections of one uid: the client program opens one per operation and few run
    // at once; a member that opens more only holds descriptors the other members need.
    unsigned clientPerUid = 16;
    // The console is for a person at a prompt: a few connections per uid and in all, and one with
    // nothing received for this long is closed, so that no user can take the descriptors the
    // client port needs.
    unsigned consolePerUid = 4;
    unsigned consoleTotal = 16;
    int consoleIdleTimeoutMs = 300000;
    // How long a listener rests when the process is out of descriptors, before it tries again.
    int acceptPauseMs = 250;
    // The shared secret's file ("" = the default location): owned by root, not writable by others;
    // made at the first start.
    std::string secretFile;
    // The only program served ("ClientProgram"), and the group its users must belong to
    // ("ClientGroup").
    std::string clientProgram = "/usr/bin/ambrel";
    std::string clientGroup = "ambrel";
    // The driver image this build ships ("DriverImage"; "" = "zoclientd" in the service's own
    // program folder): the only image the driver installation puts in place.
    std::string driverImage;
    // Off only in tests that look at the protocol alone.
    bool checkPeers = true;
};

QuillonSettings& quillon_settings();
// Reads the registry values over the current settings; values that are absent change nothing.
void quillon_settings_load();
// Back to the defaults.
void quillon_settings_reset();
