#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QRTPMessage;
struct LibQNContext;
struct LibQNRequest;

// The three failure texts of one kind of request.
struct LibQNTexts {
    std::string build;
    std::string queue;
};
LibQNTexts libqn_texts(const char* what);

using LibQNBodyWriter = std::function<void(QRTPMessage&)>;
// Looks at a reply frame before it is freed.
using LibQNReplyReader = std::function<void(const uint8_t* frame, uint32_t length)>;

// A new request (id first, then the body) put on the queue; null after logging a failure.
LibQNRequest* libqn_make_request(LibQNContext* context, uint8_t type, const LibQNTexts& texts,
                                 const LibQNBodyWriter& body, uint32_t timeout);
// Makes a request, waits for it and frees it: -1, -5 or the reply's status. A reply that came is
// shown to the reader first.
int libqn_transact(LibQNContext* context, uint32_t timeout, uint8_t type, const LibQNTexts& texts,
                   const LibQNBodyWriter& body, const LibQNReplyReader& reader = {});
// The process id a request carries.
uint32_t libqn_process_id(const LibQNContext* context);
