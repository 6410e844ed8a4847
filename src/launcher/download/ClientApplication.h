#pragma once

#include <cstdint>
#include <memory>
#include <string>

class DesktopDialogs;
class SignedChecksumFile;

// The check program for one launch. The archive of the client name is kept in the user's private
// temporary folder; it is used only when its MD5 equals the digest of the Access Point's signed
// checksum file, and is downloaded again (without any box) when it is missing or differs. Before
// every launch the verified bytes, hashed from the very copy that is unpacked, are unpacked into a
// fresh private folder, so a program changed in an earlier folder never runs. The folder goes with
// this object: keep it while the program may run.
class ClientApplication {
public:
    // The Access Point the archive and its checksum file come from.
    struct Server {
        std::string host;
        uint16_t port = 443;
        std::string protocol = "https"; // the only one spoken
    };
    // What prepare gives.
    struct Prepared {
        // 0, or the launcher string to show in the box (launcher/LauncherStrings.h): 20002 without
        // a verified digest, 20004 when the download failed, did not match or could not be
        // installed, 20005 when the archive could not be unpacked.
        unsigned error = 0;
        // With error 0: "<fresh folder>/ProbexWindows/ProbexWindows.exe".
        std::string program;
    };

    // dialogs asks about a server certificate that fails a check and shows the download's
    // progress window and the box 20003 (a local archive that cannot be read); null for none (a
    // failing certificate is then refused). verifier: null for the key the program was built with.
    explicit ClientApplication(DesktopDialogs* dialogs, const SignedChecksumFile* verifier = nullptr);
    // Removes the folder of the last prepare.
    ~ClientApplication();
    ClientApplication(const ClientApplication&) = delete;
    ClientApplication& operator=(const ClientApplication&) = delete;

    // Makes the verified program of clientName (a name isValidClientName accepts) ready in a fresh
    // folder; the folder of an earlier prepare is removed first.
    Prepared prepare(const std::string& clientName, const Server& server);

private:
    struct State;
    std::unique_ptr<State> state;
};
