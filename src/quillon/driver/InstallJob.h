#pragma once

#include "quillon/driver/InstallRequest.h"
#include "quillon/driver/StagingFile.h"

#include <memory>
#include <string>

// An installation whose files are open, waiting for or done with its copy. The copying thread
// writes the results; the loop reads them only after that thread has been joined.
struct InstallJob {
    std::unique_ptr<InstallRequest> request;
    StagingFile staging;
    int image = -1; // the shipped driver image
    // Results of the copy.
    int verified = -1;     // 0: the staged bytes are the shipped image and match the digest
    std::string temporary; // the verified copy beside the destination
    bool upToDate = false; // the destination already holds the request's digest
};

// Closes the job's files; a copy not put in place is removed.
void helper_install_close_job(InstallJob& job);
