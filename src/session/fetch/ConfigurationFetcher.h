#pragma once

#include "base/ezo/Ezo.h"
#include "base/threads/Semaphore.h"
#include "qrtp/engine/QRTPChannelReceiver.h"
#include "qrtp/tunnel/QRTPTunnel.h"
#include "session/fetch/FetchSignals.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class DesktopApplication;
class ByteBuffer;
class LoadProgressView;
class QRTPChannelEngine;
struct QRTPChannel;
struct WindowMessage;

// Asks an Access Point for one document over one channel and blocks the calling thread (the GUI
// or the loader thread) until the reply is complete, the time runs out, the user cancels a login
// prompt or the application closes: the configuration (record 22), a file such as the message
// catalogue (record 25), or the exchange of the user's settings document (record 80). It is a
// tunnel only for the shared channel engines, the listeners and the prompt queue; it runs no
// thread of its own. While a login prompt is open the caller keeps its windows' messages flowing.
//
// The engine thread and the dispatcher talk to the waiting caller only through the three
// manual-reset events, the semaphore, and the stored error and reply; the caller reads the
// reply only after the complete event.
//
// Make it with new and hold it in a Reference<ConfigurationFetcher>: a login prompt that is still
// open when a request ends keeps its own reference to the fetcher.
class ConfigurationFetcher : public QRTPChannelReceiver, public QRTPTunnel {
public:
    static constexpr uint8_t kSyncRequest = 80; // the settings upload record
    static constexpr uint32_t kDefaultSyncAckTimeoutMs = 3000;
    static constexpr uint32_t kDefaultPromptPollMs = 500;
    // Far above any configuration, catalogue or settings document (a configuration at its
    // resource limit is some hundred kilobytes), low enough that an Access Point cannot make the
    // program hold whatever it sends: a longer reply fails its request with Ezo 5030210.
    static constexpr std::size_t kDefaultMaxDocumentBytes = 16u << 20;
    // The title of the login prompt windows closed on a time-out or when the application closes.
    static constexpr const char* kAuthWindowTitle = "Ambrel Authentication";

    // app: its windows are pumped while a login prompt is open (null: none are). progress: the
    // load's progress window, closed when the application closes during a prompt (may be null).
    explicit ConfigurationFetcher(DesktopApplication* app = nullptr, LoadProgressView* progress = nullptr);
    ~ConfigurationFetcher() override;
    ConfigurationFetcher(const ConfigurationFetcher&) = delete;
    ConfigurationFetcher& operator=(const ConfigurationFetcher&) = delete;

    // Each returns once reply holds the complete reply and throws Ezo otherwise: 5030183 on a
    // time-out, 5030210 (detail "limit") for a reply over the document limit, 5030189 (detail
    // "configuration") when the Access Point has no such document, 0 when the application closes during a
    // login prompt, or the channel's or prompt's error. An empty userAgent sends "Ambrel".
    void requestConfiguration(const std::string& host, uint16_t port, const std::string& name,
                              ByteBuffer* reply, const std::string& userAgent, uint32_t timeoutMs);
    void requestFile(const std::string& host, uint16_t port, const std::string& path, ByteBuffer* reply,
                     const std::string& userAgent, uint32_t timeoutMs);
    void requestMultipartResponse(const std::string& host, uint16_t port, uint8_t type,
                                  const uint8_t* payload, int length, ByteBuffer* reply, uint32_t timeoutMs);
    // Sends data (the settings document) and replaces it by the reply. Also Ezo 1032028 when the
    // Access Point does not acknowledge the header in time (the connection's error when it ends
    // first), 5043001 when it wants a login while interactive is false.
    void requestSettingsSync(const std::string& host, uint16_t port, ByteBuffer* data,
                             const std::string& userAgent, uint32_t timeoutMs, bool interactive);
    void requestMultipartResponseForSync(const std::string& host, uint16_t port, uint8_t type,
                                         ByteBuffer* data, const std::string& userAgent, uint32_t timeoutMs,
                                         bool interactive);

    // How long the sync header's acknowledgement is awaited, how often an open login prompt is
    // checked against the deadline, and the longest reply taken (tests lower them).
    void setSyncAckTimeout(uint32_t milliseconds) { syncAckTimeoutMs = milliseconds; }
    void setPromptPollInterval(uint32_t milliseconds) { promptPollMs = milliseconds; }
    void setMaxDocumentBytes(std::size_t bytes) { maxDocumentBytes = bytes; }

    // QRTPChannelReceiver; engine thread.
    void receivedQRTPRecord(QRTPChannel* channel, const uint8_t* payload, int length, uint8_t type) override;
    void onChannelError(QRTPChannel* channel, const Ezo& error) override;
    void onChannelDisconnect(QRTPChannel* channel) override;

    // QRTPTunnel; dispatcher thread.
    void authCancelled(const Ezo& error) override;
    // A fetcher has no thread, traffic or local endpoint of its own.
    void run() override {}
    void getStatistics(TrafficCounters&) override {}
    void stop() override {}
    uint32_t getLocalAddress() override { return 0; }
    uint16_t getLocalPort() override { return 0; }

private:
    enum class WaitResult { Complete, Timeout, Failed };

    // Steps shared by both requests.
    void openRequestChannel(const std::string& host, uint16_t port);
    void resetSignals();
    void sendRecord(uint8_t type, const uint8_t* payload, int length);
    void setReply(ByteBuffer* buffer);
    // A reply beyond kMaxDocumentBytes fails the request with Ezo 5030210.
    void appendReply(const uint8_t* bytes, int length);
    // Until deadline (the clock's milliseconds) for any signal of mask; the set ones (0 on time-out).
    unsigned waitUntil(unsigned mask, int64_t deadline);
    // sentAt: the clock when the request went out, so that an answer that came before the wait
    // began cannot stretch it.
    WaitResult waitForReply(int64_t sentAt, uint32_t timeoutMs, bool anyWindow);
    // Keeps the windows' messages flowing while a login prompt is open; false when the prompt
    // has closed and the plain wait goes on.
    bool pumpWhilePrompting(int64_t deadline, bool anyWindow, WaitResult& result);
    void cancelPromptWindows();
    // The request ended while its prompt was open: a failed one cancels the prompt. True.
    bool endedDuringPrompt();
    [[noreturn]] void closeForApplication(const WindowMessage& message, int64_t deadline);
    void throwStoredOutcome(WaitResult result);
    void closeRequestChannel();
    [[noreturn]] void fail(const std::string& host, uint16_t port, const Ezo& error, const std::string& what);
    bool shouldLogOff(const std::string& host, uint16_t port);
    void sendSyncHeader(uint32_t total, const std::string& userAgent);
    void sendSyncData(const ByteBuffer& data);
    bool waitForSyncAck(int64_t sentAt);
    void storeError(const Ezo& value);
    static int64_t now();
    static std::string userAgentOrDefault(const std::string& userAgent);

    DesktopApplication* const app;
    LoadProgressView* const progress;

    // completeEvent, authPromptEvent and syncAckEvent.
    FetchSignals signals;
    std::atomic<int> syncAckStatus{0};
    std::atomic<bool> promptEnded{false}; // the request's prompt was cancelled
    std::mutex replyLock;                 // reply: the engine thread appends while a request waits
    ByteBuffer* reply = nullptr;
    bool replyRefused = false; // the reply grew beyond the limit; the rest is dropped
    std::size_t maxDocumentBytes = kDefaultMaxDocumentBytes;
    std::mutex errorLock; // error: written by the engine thread or the dispatcher
    Ezo error;
    bool hasError = false;
    QRTPChannelEngine* engine = nullptr; // caller thread only, as requestChannel
    QRTPChannel* requestChannel = nullptr;
    Semaphore disconnected{0};
    uint8_t syncType = kSyncRequest; // of the sync request under way
    uint32_t syncAckTimeoutMs = kDefaultSyncAckTimeoutMs;
    uint32_t promptPollMs = kDefaultPromptPollMs;
};
