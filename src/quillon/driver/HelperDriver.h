#pragma once

#include "quillon/driver/InstallRequest.h"
#include "quillon/driver/StagingFile.h"
#include "quillon/server/ClientConnection.h"

#include <cstdint>
#include <string>

// The service's driver installation: a client without root rights stages the driver image in its
// private temporary folder and names it with its MD5 digest; the service copies it into the drivers
// folder as "zoclient.sys", records the kernel service "zoclient", starts it and records
// "DriverVersion". The digest comes from the client: it proves that the bytes arrived whole, not
// where they came from. Runs on the event-loop thread.

constexpr const char* HELPER_DRIVER_SERVICE = "zoclient";
constexpr const char* HELPER_DRIVER_FILE = "zoclient.sys";
constexpr const char* HELPER_DRIVER_KEY = "Software\\Tarnhollow\\Ambrel";
constexpr const char* HELPER_DRIVER_VERSION_VALUE = "DriverVersion";
constexpr uint32_t HELPER_DRIVER_VERSION = 460;

// Request handler of HELPER_MSG_INSTALL_DRIVER: answers the request id and 0 or -1; -1 when the
// answer could not be sent.
int helper_install_driver(const uint8_t* frame, uint32_t length, ClientConnection* connection);

// The whole installation; 0 or -1.
int helper_install_request(InstallRequest* request);

// The drivers folder's "zoclient.sys" into out; 0, or -1 when the folder cannot be had.
int helper_install_destination(char out[HELPER_PATH_SIZE]);

// Copies the staging file into a new root-owned file beside the destination, computing its MD5 on
// the way; 0 when the digest matches, with the new file's path in *temporary; -1 (logged) when it
// does not or the copy failed, and no new file is left.
int helper_install_verify(const StagingFile& staging, const uint8_t md5[16], const char* destination,
                          std::string* temporary);

// Puts the verified copy in place of the destination, read-only for everyone; 0 or -1 (the copy
// is removed then).
int helper_install_copy(const char* temporary, const char* destination);

// Records the kernel service when it is missing and starts it; 0 when it was started.
int helper_install_start(InstallRequest* request);

// Test hook: runs after the staging file has been verified, before anything is put in place.
using HelperInstallHook = void (*)();
void helper_install_set_verified_hook(HelperInstallHook hook);
