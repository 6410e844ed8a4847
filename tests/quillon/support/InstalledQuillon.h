#pragma once

// The real quillon program installed in the test's folder as the service "AmbrelQuillon" of our
// services module, run by that module in the test's network namespace, its log in one file that
// the test watches. The test program is the client it serves.
#include "platform/services/ServiceControl.h"
#include "quillon/support/LogFileWatch.h"
#include "quillon/support/QuillonTestService.h"

#include <memory>
#include <string>
#include <vector>

class InstalledQuillonTest : public QuillonNamespaceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs a program to its end; its exit code (-1 when a signal ended it), what it wrote in output.
    int run(const std::vector<std::string>& arguments, std::string* output = nullptr);
    // Starts the installed service with its log in logFile at level 5; true once it serves.
    bool startInstalled();
    platform::ServiceStatus serviceStatus();
    // Installs the program as the service ("--service-install") and starts it; its status once it
    // serves in status.
    void installAndStart(platform::ServiceStatus& status);
    // A new process in place of the one before serves from the installed path, whose file has the
    // digest, and offers that digest in its challenge.
    void expectNewProcessServing(const std::string& digest, const platform::ServiceStatus& before);
    // A copy of the program in a folder of its own below the test's; changed ones end in extra
    // bytes, so that their digest differs.
    std::string programCopy(const std::string& folder, bool changed);
    static std::string md5Of(const std::string& path);
    // Signs the file as the update server's owner does, with the tree's test update key or the
    // private key in keyFile; the signature file's path (the file's with ".sig").
    static std::string signatureOf(const std::string& path, const std::string& keyFile = "");
    // The digest the service on 11325 offers in its challenge: the MD5 of its own executable.
    static std::string challengeDigest();

    std::string root;
    std::string installed;
    std::string logFile;
    std::unique_ptr<LogFileWatch> watch;
};
