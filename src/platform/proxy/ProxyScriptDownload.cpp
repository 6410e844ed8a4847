#include "platform/proxy/ProxyScriptDownload.h"

#include <curl/curl.h>

#include <memory>

namespace platform {

namespace {

struct Download {
    std::string* text;
    bool tooLong = false;
};

size_t keep(char* data, size_t size, size_t count, void* context) {
    auto* download = static_cast<Download*>(context);
    const size_t bytes = size * count;
    if (bytes > ProxyScriptDownload::kScriptLimit - download->text->size()) {
        download->tooLong = true;
        return 0;
    }
    download->text->append(data, bytes);
    return bytes;
}

} // namespace

ProxyScriptDownload::ProxyScriptDownload(long timeLimitMs) : timeLimitMs(timeLimitMs) {}

bool ProxyScriptDownload::fetch(const std::string& url, std::string& script) {
    script.clear();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return false;
    Download download{&script};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeLimitMs < 10000 ? timeLimitMs : 10000L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeLimitMs);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 10L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
    if (curl_easy_perform(handle) != CURLE_OK || download.tooLong) {
        script.clear();
        return false;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // A file has no status.
    if (status != 200 && !(status == 0 && url.rfind("file:", 0) == 0)) {
        script.clear();
        return false;
    }
    return true;
}

} // namespace platform
