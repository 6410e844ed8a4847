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
    // A copy of the program in a folder of its own below the test's; changed ones end in extra
    // bytes, so that their digest differs.
    std::string programCopy(const std::string& folder, bool changed);
    static std::string md5Of(const std::string& path);

    std::string root;
    std::string installed;
    std::string logFile;
    std::unique_ptr<LogFileWatch> watch;
};
