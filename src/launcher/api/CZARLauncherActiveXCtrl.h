#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The endpoint-check launcher's control: what the endpoint-check program is given, and starting
// it.
class CZARLauncherActiveXCtrl {
public:
    // Receives the scan result ("authmech=Probex&do=login&" and the program's result text) on the
    // launcher's listener thread.
    using ResultCallback = std::function<bool(const char* text)>;
    static constexpr int kScan = 1;

    virtual ~CZARLauncherActiveXCtrl() = default;

    virtual void setChallenge(const std::string& text) = 0;
    virtual void setPolicy(const std::string& text) = 0;
    virtual void setTarget(const std::string& text) = 0;
    virtual void setHost(const std::string& text) = 0;
    virtual void setUserAgent(const std::string& text) = 0;
    // Letters, digits and '.' are kept.
    virtual void setClientName(const std::string& text) = 0;
    virtual void setPort(uint16_t port) = 0;
    // kScan for the scan, any other value for the session clean-up.
    virtual void setZarType(int type) = 0;
    virtual void setResultCallback(ResultCallback callback) = 0;
    // Starts the local listener and the verified program (downloading it when needed); true when
    // it was started. The result arrives later through the callback.
    virtual bool runClient() = 0;
};
