/*
 * Downloads files from an HTTPS server into a private temporary folder. DownloadHelper checks the
 * server name and makes the context that the downloads need; DownloadChecksum and DownloadFile
 * share one procedure, which leaves the path of the finished file in the context for
 * DownloadGetFileName and DownloadRenameFile. Creation returns 0 or -1, whereas the downloads
 * return 1 or 0. The context is changed without a lock, so calls on the same one must not overlap.
 */
#include "sysint/http/DownloadHelper.h"

#include "base/log/Logger.h"
#include "platform/files/Paths.h"
#include "platform/files/WriteAll.h"
#include "sysint/http/CertificateWarningBalloon.h"
#include "sysint/http/HttpErrors.h"
#include "sysint/http/WinInetProxyCredentials.h"
#include "sysint/http/WinInetRequest.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace {

constexpr size_t kServerLimit = 128;
constexpr int kMaxSends = 4;
constexpr unsigned kDownloadCertificateTexts = 48010;
constexpr uint32_t kHeaderNotFound = 12150; // ERROR_HTTP_HEADER_NOT_FOUND

void copyBounded(const std::string& text, char* out, int size) {
    if (out == nullptr || size <= 0)
        return;
    // size includes the terminator: a text of 10 characters with size 8 is cut to its first 7 and
    // a null.
    const size_t length = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// A new file of mode 0600 in the private temporary folder, at a name nobody can predict; -1 when
// none could be made (logged).
int createTempFile(std::string& path) {
    std::string folder;
    try {
        folder = platform::Paths::privateTempFolder();
    } catch (const std::exception& error) {
        LOG_ERROR("Could not get temporary path, %d", errno);
        return -1;
    }
    path = folder + "/AmbrelXXXXXX";
    // mkostemp replaces the six X in place, so path holds the real name afterwards. O_CLOEXEC
    // keeps the descriptor from programs that this process starts.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        LOG_ERROR("Could not create temporary file, %d", errno);
        path.clear();
    }
    return fd;
}

// The procedure both downloads share: sends up to four times (answering 407s with new proxy
// credentials) and keeps the body of a 200 answer as the context's tempFile.
int download(DownloadContext* context, const char* verb, const char* object, const char* headers,
             const std::string& body, int timeoutSeconds) {
    if (context == nullptr || object == nullptr)
        return 0;
    std::string path;
    const int fd = createTempFile(path);
    if (fd < 0)
        return 0;
    WinInetRequest request(verb, context->host, context->port, object, context->userAgent);
    request.setLowSpeedAbort(context->lowSpeedBytes, context->lowSpeedSeconds);
    request.setCancel(context->cancel);
    request.setStatusListener(context->progress.get());
    bool writeFailed = false;
    bool tooLarge = false;
    uint64_t written = 0;
    // A server that sends more than any update is abandoned there, before it fills the folder.
    request.setBodySink([fd, &writeFailed, &tooLarge, &written, context](const char* data, size_t size) {
        // The count is raised before writing, so the chunk that crosses the limit is not written:
        // with a limit of 100, chunks of 60 and 50 leave 60 bytes in the file. Exactly 100 is
        // still allowed.
        written += size;
        tooLarge = written > context->maxBytes;
        writeFailed = tooLarge || !platform::writeAll(fd, data, size);
        return !writeFailed;
    });
    bool saved = false;
    int sends = 0;
    // Only a 407 repeats the loop; every other outcome breaks out. So sends reaches kMaxSends only
    // when all four answers were 407, which the check after the loop relies on.
    for (; sends < kMaxSends; ++sends) {
        int ezoCode = 0;
        DWORD status = 0;
        if (DownloadSendRequest(request, headers, body.c_str(), &ezoCode, &status, timeoutSeconds) != 1) {
            LOG_ERROR("Failed to download file from server");
            break;
        }
        if (status == 407) {
            int scheme = 0;
            if (GetProxyAuthScheme(request, &scheme) != 1)
                scheme = 0;
            WinInetProxyCredentials::prompt(scheme, nullptr);
            continue;
        }
        if (status != 200)
            LOG_ERROR("Failed to download file from server: HTTP %d", static_cast<int>(status));
        // The status alone is not enough, as it says nothing about a chunk that could not be
        // stored.
        saved = status == 200 && !writeFailed;
        break;
    }
    if (tooLarge)
        LOG_ERROR("Failed to download file from server: it sends more than %llu bytes",
                  static_cast<unsigned long long>(context->maxBytes));
    if (sends == kMaxSends)
        LOG_ERROR("Exceeded maximum number of retries");
    // Closing can report a delayed write error, so it may still turn a saved file into a failure.
    if (::close(fd) != 0)
        saved = false;
    // The partial file goes, while tempFile keeps the path of the last successful download.
    if (!saved) {
        ::unlink(path.c_str());
        return 0;
    }
    context->tempFile = path;
    return 1;
}

} // namespace

int DownloadHelper(DownloadContext** out, const char* server, int showProgress) {
    if (server == nullptr || server[0] == '\0') {
        LOG_ERROR("Invalid Server: Server is not specified");
        return -1;
    }
    // Reads at most 128 characters, even if the terminator is missing. A length of 128 then means
    // too long: the limit is 127 characters, scheme and port included.
    const std::string text(server, strnlen(server, kServerLimit));
    if (text.size() >= kServerLimit) {
        LOG_ERROR("Invalid Server: the server name is too long");
        return -1;
    }
    if (strncasecmp(text.c_str(), "http://", 7) == 0) {
        LOG_INFO("Invalid Server: Can not update over a HTTP connection");
        return -1;
    }
    auto* context = new (std::nothrow) DownloadContext;
    if (context == nullptr) {
        LOG_ERROR("Could not allocate memory for download context");
        return -1;
    }
    // The scheme is dropped and a port split off: gate:8443 gives host gate and port 8443, while
    // gate alone keeps 443.
    context->host = strncasecmp(text.c_str(), "https://", 8) == 0 ? text.substr(8) : text;
    const size_t colon = context->host.find(':');
    if (colon != std::string::npos) {
        context->port = static_cast<uint16_t>(std::strtoul(context->host.c_str() + colon + 1, nullptr, 10));
        context->host.resize(colon);
    }
    context->userAgent = "Ambrel";
    context->showProgress = showProgress == 1;
    // With no window factory installed the download still works, just without a window.
    if (context->showProgress && downloadWindowFactory())
        context->progress = downloadWindowFactory()("Downloading...");
    *out = context;
    return 0;
}

void DownloadHelperFree(DownloadContext** context) {
    if (context == nullptr)
        return;
    // Deleting null is harmless and the pointer is cleared, so a second call does nothing. The
    // file at tempFile stays on disk.
    delete *context;
    *context = nullptr;
}

int DownloadChecksum(DownloadContext* context, const char* paths[], unsigned count, int timeoutSeconds) {
    std::string body;
    // Two paths a and b become file=a&file=b; a null path is sent as an empty value.
    for (unsigned i = 0; i < count; ++i)
        body += std::string(i == 0 ? "" : "&") + "file=" + (paths[i] != nullptr ? paths[i] : "");
    return download(context, "POST", "/zo/client/version", "Content-Type:application/x-www-form-urlencoded",
                    body, timeoutSeconds);
}

int DownloadFile(DownloadContext* context, const char* objectPath, int timeoutSeconds) {
    return download(context, "GET", objectPath, "", "", timeoutSeconds);
}

int DownloadGetFileName(DownloadContext* context, char* out, int size) {
    // A null context, or one without a download, yields an empty string, and the result is 1 in
    // either case.
    copyBounded(context != nullptr ? context->tempFile : std::string(), out, size);
    return 1;
}

int DownloadRenameFile(DownloadContext* context, const char* name, char* out, int size) {
    // Refusing slashes, "." and ".." keeps the target an entry directly inside the temporary
    // folder.
    if (context == nullptr || name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr ||
        std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return 0;
    std::string target;
    try {
        target = platform::Paths::privateTempFolder() + "/" + name;
    } catch (const std::exception&) {
        LOG_ERROR("Could not get temporary path, %d", errno);
        return 0;
    }
    ::unlink(target.c_str());
    // tempFile changes only after the rename succeeds. Before the first download it is empty, so
    // the rename fails and 0 is returned.
    if (::rename(context->tempFile.c_str(), target.c_str()) != 0) {
        LOG_ERROR("Could not move temporary file, %d", errno);
        return 0;
    }
    context->tempFile = target;
    copyBounded(target, out, size);
    return 1;
}

// 1 means that an HTTP status arrived, whatever it is: judging a 407 or a 500 is left to the
// caller. httpStatus is set only then, and ezoCode only on failure.
int DownloadSendRequest(WinInetRequest& request, const char* headers, const char* body, int* ezoCode,
                        DWORD* httpStatus, int timeoutSeconds) {
    const platform::HttpResponse& response =
        request.send(headers != nullptr ? headers : "", body != nullptr ? body : "", timeoutSeconds);
    if (response.error != 0) {
        LOG_INFO("Http send request return bad result:%d", static_cast<int>(response.error));
        std::string text;
        if (response.error == platform::kHttpErrorTimeout)
            LOG_DEBUG("Connection to server timed out");
        else if (CertificateWarningBalloon::showCertificateError(response.error, kDownloadCertificateTexts,
                                                                 text))
            LOG_WARNING("Certificate Warning for download request: %s", text.c_str());
        else
            LOG_INFO("Failed to send HTTP Request, unhandled error (%d)", static_cast<int>(response.error));
        *ezoCode = static_cast<int>(sysint::kCouldNotConnectToServer);
        return 0;
    }
    if (response.status <= 0) {
        LOG_ERROR("Failed to get the HTTP status code");
        *ezoCode = static_cast<int>(sysint::kCouldNotSendRequest);
        return 0;
    }
    *httpStatus = static_cast<DWORD>(response.status);
    return 1;
}

// A missing header gives -1 and leaves scheme untouched; download then goes on with 0. A value
// that is exactly ntlm, in any letter case, gives 2 and any other value 1.
int GetProxyAuthScheme(WinInetRequest& request, int* scheme) {
    const std::optional<std::string> value = request.header("Proxy-Authenticate");
    if (!value) {
        LOG_DEBUG("Unable to get the Proxy-Authenticate header, %d", static_cast<int>(kHeaderNotFound));
        return -1;
    }
    *scheme = strcasecmp(value->c_str(), "ntlm") == 0 ? 2 : 1;
    return 1;
}
