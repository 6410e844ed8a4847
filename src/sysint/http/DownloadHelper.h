#pragma once

// HTTPS to an Access Point outside the tunnel for the update code: the update-check form and
// program downloads into files of the per-user private temporary folder (mode 0700; files 0600,
// at names nobody can predict until they are renamed there). Results are codes and log lines;
// nothing throws. A context belongs to one thread.

#include "sysint/http/DownloadContext.h"

#include <cstdint>

class WinInetRequest;

using DWORD = std::uint32_t;

// 0 and a new context for server ("https://" optional, "host" or "host:port"); -1 for a missing,
// plain-http or too long (128 characters or more) server text.
int DownloadHelper(DownloadContext** out, const char* server, int showProgress);
// Frees the context and nulls the pointer; the downloaded file stays.
void DownloadHelperFree(DownloadContext** context);

// POSTs "file=<path>&file=<path>..." to "/zo/client/version"; 1 when the answer was saved in the
// context's tempFile, else 0.
int DownloadChecksum(DownloadContext* context, const char* paths[], unsigned count, int timeoutSeconds);
// GETs objectPath; 1 when it was saved in the context's tempFile, else 0 (and no file is left).
int DownloadFile(DownloadContext* context, const char* objectPath, int timeoutSeconds);

// Copies tempFile into out (cut to size - 1 bytes, always terminated); 1.
int DownloadGetFileName(DownloadContext* context, char* out, int size);
// Moves tempFile into the private temporary folder under name (a plain file name), replacing a
// file of that name; 1 with the new path in out (and in tempFile), else 0.
int DownloadRenameFile(DownloadContext* context, const char* name, char* out, int size);

// Sends the request once; 1 with the HTTP status, else 0 with ezoCode set (certificate errors
// are logged and shown, never retried with weaker checks).
int DownloadSendRequest(WinInetRequest& request, const char* headers, const char* body, int* ezoCode,
                        DWORD* httpStatus, int timeoutSeconds);
// 1 with scheme 2 when the first Proxy-Authenticate header is "NTLM", else 1; -1 when there is none.
int GetProxyAuthScheme(WinInetRequest& request, int* scheme);
