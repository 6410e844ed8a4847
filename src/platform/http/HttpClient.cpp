/*
 * Runs one blocking HTTPS exchange on a fresh libcurl handle and turns its outcome into an
 * HttpResponse. perform builds the URL, sets the options and hands the address of one Transfer to
 * the callbacks, which libcurl then runs inside curl_easy_perform. Through that Transfer they
 * collect headers and certificates, report phases, feed the sink and watch the cancel flag.
 * Afterwards a refused proxy tunnel becomes status 407, a failure is mapped to a kHttpError
 * number, and anything else returns the server's status with error 0.
 */
#include "platform/http/HttpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace platform {

namespace {

struct EasyFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks of one transfer share.
struct Transfer {
    // Both references borrow perform's arguments, so a Transfer must not outlive that call.
    const HttpRequest& request;
    const HttpBodySink& sink;
    CURL* curl = nullptr;
    std::string headers;            // of the response being read
    std::vector<Certificate> chain; // as the server presented it
    // Set only by onRequestReady, which is installed only when there is a listener; without one,
    // onProgress never reports kSent.
    bool requestReady = false;      // the request is going out on a connection
    bool requestSent = false;
};

// A length of -1 means that the size of the answer is not known.
void tell(const Transfer& transfer, uint32_t status, uint64_t bytes = 0, int64_t length = -1) {
    if (transfer.request.statusListener != nullptr)
        transfer.request.statusListener->httpStatus(status, bytes, length);
}

// Called once per header line. After a proxy's CONNECT answer and then the server's own, only the
// server's lines remain. Returning anything but the full byte count would make libcurl fail the
// transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // A status line starts the headers of the next response (the proxy's, an interim one).
    if (bytes >= 5 && std::string_view(data, 5) == "HTTP/")
        transfer->headers.clear();
    transfer->headers.append(data, bytes);
    return bytes;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    // The body of, say, a 404 is claimed as consumed, so the transfer still completes and the
    // caller gets the status.
    if (status != 200)
        return bytes;
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    tell(*transfer, http_status::kReceived, bytes, static_cast<int64_t>(length));
    if (!transfer->sink)
        return bytes;
    // A sink that returns false yields 0, which libcurl treats as a write error; transferError has
    // no case for it, so it ends as kHttpErrorConnectionAborted.
    return transfer->sink(data, bytes) ? bytes : 0;
}

// The connection's socket exists and is about to connect: the name was resolved.
int onSocket(void* user, curl_socket_t, curlsocktype purpose) {
    // Runs for each socket libcurl opens, so a host with several addresses can report kConnecting
    // more than once.
    if (purpose == CURLSOCKTYPE_IPCXN)
        tell(*static_cast<Transfer*>(user), http_status::kConnecting);
    return CURL_SOCKOPT_OK;
}

// The connection (through a proxy and TLS) is up and the request goes out.
int onRequestReady(void* user, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->requestReady = true;
    // Cleared so that a request going out again on another connection reports kSent again.
    transfer->requestSent = false;
    tell(*transfer, http_status::kConnected);
    tell(*transfer, http_status::kSending);
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this during the whole transfer, also while it waits, which is what lets the cancel
// flag end a silent exchange.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    // A GET has nothing to upload, so 0 >= 0 holds on the first call after the request is ready; a
    // POST of 500 bytes waits until all 500 are out.
    if (transfer->requestReady && !transfer->requestSent && uploaded >= uploadTotal) {
        transfer->requestSent = true;
        tell(*transfer, http_status::kSent);
    }
    // A non-zero result ends the transfer with CURLE_ABORTED_BY_CALLBACK, which transferError
    // turns into kHttpErrorCancelled.
    return transfer->request.cancel != nullptr && transfer->request.cancel->load() ? 1 : 0;
}

// Keeps what the server presented, so that a caller can show the certificate that failed.
int onVerifyChain(X509_STORE_CTX* store, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->chain.clear();
    // The get0 functions only lend their certificates, so a reference is added before each one
    // goes into the chain that outlives the handshake. The server's own certificate goes first, as
    // HttpResponse::serverChain promises.
    if (X509* own = X509_STORE_CTX_get0_cert(store)) {
        X509_up_ref(own);
        transfer->chain.emplace_back(own);
    }
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store))
        for (int i = 0; i < sk_X509_num(sent); ++i) {
            X509* certificate = sk_X509_value(sent, i);
            // The list of sent certificates can hold the server's own one too; skipping that
            // pointer keeps it from appearing twice.
            if (certificate != X509_STORE_CTX_get0_cert(store)) {
                X509_up_ref(certificate);
                transfer->chain.emplace_back(certificate);
            }
        }
    // Recording decides nothing: this callback replaces OpenSSL's default verification, so the
    // normal check has to be called here and its result returned.
    return X509_verify_cert(store);
}

// Adds the extra certificate authorities to the system's, which the library has loaded already.
CURLcode onSslContext(CURL*, void* sslContext, void* user) {
    const auto* transfer = static_cast<Transfer*>(user);
    const std::string& file = transfer->request.extraCaFile;
    if (!file.empty() &&
        SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(sslContext), file.c_str(), nullptr) != 1) {
        // An unreadable extra file trusts nothing more; the system's authorities still apply.
        ERR_clear_error();
    }
    // The name is checked inside the handshake too, so that a wrong name is told apart from an
    // unknown authority.
    const std::string& host = transfer->request.host;
    in6_addr address{};
    const bool literal =
        inet_pton(AF_INET, host.c_str(), &address) == 1 || inet_pton(AF_INET6, host.c_str(), &address) == 1;
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), &onVerifyChain, user);
    X509_VERIFY_PARAM* parameters = SSL_CTX_get0_param(static_cast<SSL_CTX*>(sslContext));
    if ((literal ? X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str())
                 : X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), 0)) != 1 ||
        SSL_CTX_set_min_proto_version(static_cast<SSL_CTX*>(sslContext), TLS1_2_VERSION) != 1)
        return CURLE_SSL_CIPHER;
    return CURLE_OK;
}

// Takes OpenSSL's verify result and gives the matching WinINet number; whatever has no case of its
// own, such as a self-signed certificate, counts as an unknown authority.
uint32_t certificateError(long verifyResult) {
    switch (verifyResult) {
    case X509_V_OK: // the library's own host-name check failed after the handshake
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return kHttpErrorCertificateName;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return kHttpErrorCertificateDate;
    case X509_V_ERR_CERT_REVOKED:
        return kHttpErrorCertificateRevoked;
    // Here the revocation list is absent or out of date, so nothing is known about the
    // certificate; that is kept apart from one known to be revoked.
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
        return kHttpErrorRevocationFailed;
    default:
        return kHttpErrorInvalidCa;
    }
}

// Picks the errors for which perform hands the presented chain to the caller; a new certificate
// error number has to be added here as well.
bool isCertificateError(uint32_t error) {
    return error == kHttpErrorCertificateDate || error == kHttpErrorCertificateName ||
           error == kHttpErrorInvalidCa || error == kHttpErrorRevocationFailed ||
           error == kHttpErrorCertificateRevoked;
}

// Needs the handle still alive after the transfer, because the reason for a failed verification is
// read from it.
uint32_t transferError(CURLcode code, CURL* curl) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return kHttpErrorTimeout;
    case CURLE_ABORTED_BY_CALLBACK:
        return kHttpErrorCancelled;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kHttpErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return kHttpErrorCannotConnect;
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verifyResult = X509_V_OK;
        curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        return certificateError(verifyResult);
    }
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: // not the key that was accepted
        return kHttpErrorInvalidCa;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
        return kHttpErrorSecureChannel;
    case CURLE_URL_MALFORMAT:
        return kHttpErrorInvalidUrl;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
        return kHttpErrorInvalidResponse;
    default:
        return kHttpErrorConnectionAborted;
    }
}

// Built from its parts, so a host or path from outside can never change the scheme or the server.
std::unique_ptr<CURLU, UrlFree> makeUrl(const HttpRequest& request) {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    // A part that libcurl refuses, an empty host or a path like "update" without its leading slash
    // gives nullptr, and perform then returns before any connection is made.
    const std::string port = std::to_string(request.port);
    if (!url || request.host.empty() || request.path.empty() || request.path.front() != '/' ||
        curl_url_set(url.get(), CURLUPART_SCHEME, "https", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, request.host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, request.path.c_str(), 0) != CURLUE_OK)
        return nullptr;
    return url;
}

void initializeLibrary() {
    // Several threads may make their first request together; call_once lets one of them initialise
    // libcurl while the others wait.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

HttpResponse HttpClient::perform(const HttpRequest& request, const HttpBodySink& sink) {
    initializeLibrary();
    HttpResponse response;
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    std::unique_ptr<CURLU, UrlFree> url = makeUrl(request);
    if (!curl || !url) {
        response.error = curl ? kHttpErrorInvalidUrl : kHttpErrorConnectionAborted;
        response.errorText = curl ? "unusable host or path" : "out of memory";
        return response;
    }
    // libcurl keeps only the address of this object, so it must stay in place until
    // curl_easy_perform has returned.
    Transfer transfer{request, sink, curl.get(), {}, {}, false, false};
    std::unique_ptr<curl_slist, ListFree> headers;
    // A body is sent at once; no server of ours answers 100-continue.
    for (const std::string& header : request.headers)
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    // A name with nothing after the colon tells libcurl to leave out that header, which it would
    // otherwise add to larger POST bodies and then wait for the interim answer.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    char errorBuffer[CURL_ERROR_SIZE] = {};

    CURL* easy = curl.get();
    curl_easy_setopt(easy, CURLOPT_CURLU, url.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    // A 302 is therefore returned as status 302, its Location line in rawHeaders.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    const bool pinned = !request.pinnedPublicKey.empty();
    // One flag switches both checks and the pin together: they are off only when a pin is set to
    // take their place. A server with another key then fails with CURLE_SSL_PINNEDPUBKEYNOTMATCH,
    // reported as kHttpErrorInvalidCa along with its chain.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, pinned ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, pinned ? 0L : 2L);
    if (pinned)
        curl_easy_setopt(easy, CURLOPT_PINNEDPUBLICKEY, request.pinnedPublicKey.c_str());
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off by default; without this line onProgress would never run and cancel
    // would have no effect.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    if (request.statusListener != nullptr) {
        curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &onSocket);
        curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onRequestReady);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
    }
    // With the defaults of 1 and 30, less than one byte per second over 30 seconds ends the
    // transfer as kHttpErrorTimeout.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedBytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, request.lowSpeedSeconds);
    if (request.connectTimeoutSeconds > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeoutSeconds));
    if (!request.userAgent.empty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());
    if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // The explicit size lets a body contain zero bytes. libcurl does not copy the body, so
        // request.body must stay unchanged until the transfer ends.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
    }
    if (!request.proxy.empty())
        curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.c_str());
    if (!request.proxyUser.empty()) {
        // libcurl chooses between the two by what the proxy offers. User and password are set
        // separately, so a colon in the user name is not taken as a separator.
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_BASIC | CURLAUTH_NTLM);
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
    }

    tell(transfer, http_status::kResolving);
    const CURLcode result = curl_easy_perform(easy);
    // Taken before the outcome is looked at, so failed exchanges also return the headers that did
    // arrive.
    response.rawHeaders = std::move(transfer.headers);
    long connectStatus = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    // The connect code stays 0 when no proxy tunnel was asked for. A tunnel refused with 407 makes
    // curl_easy_perform fail, yet the caller sees status 407 and error 0; a failure after a 200
    // from the proxy goes on to the mapping below.
    if (result != CURLE_OK && (connectStatus == 407 || connectStatus == 401)) {
        // The proxy wants (other) credentials: an answer for the caller, not a failure. Some
        // proxies answer wrong credentials with 401.
        response.status = 407;
        return response;
    }
    if (result != CURLE_OK) {
        response.error = transferError(result, easy);
        if (isCertificateError(response.error))
            response.serverChain = std::move(transfer.chain);
        // The buffer stays empty when libcurl has no detail to add; its general text for the code
        // is used then.
        response.errorText = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result);
        return response;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Any completed exchange ends here with error 0, a 404 or 500 included, so callers have to
    // check status too.
    response.status = static_cast<int>(status);
    return response;
}

} // namespace platform
