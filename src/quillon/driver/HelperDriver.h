#pragma once

#include "quillon/driver/InstallJob.h"
#include "quillon/driver/InstallRequest.h"
#include "quillon/driver/StagingFile.h"
#include "quillon/server/ClientConnection.h"

#include <cstdint>
#include <memory>
#include <string>

// The service's driver installation: a client without root rights stages the driver image in its
// private temporary folder and names it with its MD5 digest; the service puts in place, as
// "zoclient.sys" in the drivers folder, only the image it ships itself (DriverImage.h), and only
// when the staged file holds exactly those bytes, so a client can choose what runs as root no more
// than it can choose the service's own program. It then records the kernel service "zoclient",
// starts it and records "DriverVersion". Requests are taken on the event-loop thread; the copy
// and the digests run on a thread of their own, one installation at a time, and the rest of the
// installation and the answer back on the loop.

constexpr const char* HELPER_DRIVER_SERVICE = "zoclient";
constexpr const char* HELPER_DRIVER_FILE = "zoclient.sys";
constexpr const char* HELPER_DRIVER_KEY = "Software\\Tarnhollow\\Ambrel";
constexpr const char* HELPER_DRIVER_VERSION_VALUE = "DriverVersion";
constexpr uint32_t HELPER_DRIVER_VERSION = 460;

// Request handler of HELPER_MSG_INSTALL_DRIVER: -2 when the installation runs (it answers 0 or -1
// later); otherwise whether the answer -1, sent at once, went out.
int helper_install_driver(const uint8_t* frame, uint32_t length, ClientConnection* connection);

// Opens the request's files and queues its copy: -2 queued, -1 refused (logged, nothing changed).
int helper_install_request(std::unique_ptr<InstallRequest> request);

// The drivers folder's "zoclient.sys" into out; 0, or -1 when the folder cannot be had.
int helper_install_destination(char out[HELPER_PATH_SIZE]);

// Copies the shipped image into a new root-owned file beside the destination, computing its MD5 on
// the way, while the staging file must hold the same bytes; 0 when they do and the digest matches,
// with the new file's path in *temporary; -1 (logged) otherwise, and no new file is left.
int helper_install_verify(const StagingFile& staging, int image, const uint8_t md5[16],
                          const char* destination, std::string* temporary);

// Puts the verified copy in place of the destination, read-only for everyone; 0 or -1 (the copy
// is removed then).
int helper_install_copy(const char* temporary, const char* destination);

// Records the kernel service when it is missing and starts it; 0 when it was started.
int helper_install_start(InstallRequest* request);
// Whether the kernel service's daemon runs (or is starting).
bool helper_install_running();

// The copying thread's work: the copy and the digests, results into the job.
void helper_install_work(InstallJob& job);
// Back on the loop: the rest of the installation and the answer.
void helper_install_finish(InstallJob& job);

// The copying thread of the queue (HelperDriverJob.cpp). Takes the job: -2 queued; -1 when the
// queue is full or no thread could be had (the job is closed then).
int helper_install_queue(std::unique_ptr<InstallJob> job);
// Module end: waits for a running copy, drops what waits (the connections close with the service).
void helper_install_fini();

// Test hooks: the first runs on the loop after a verified copy, before anything is put in place;
// the second on the copying thread before it reads.
using HelperInstallHook = void (*)();
void helper_install_set_verified_hook(HelperInstallHook hook);
void helper_install_set_copy_hook(HelperInstallHook hook);
