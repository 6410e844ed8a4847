/*
 * Drives a connection through its phases, each an event callback that arms the next. The challenge
 * goes out first, with a random nonce; the reply to it is checked against the secret; only then
 * are request frames read and passed to helper_command_process. helper_client_receive collects
 * frames for both reading phases and keeps its progress in the connection, so a frame may arrive
 * in pieces over several callbacks. Closing frees the connection, so a callback that has closed it
 * must return without touching it again.
 */
#include "base/log/Logger.h"
#include "quillon/console/HelperCounter.h"
#include "quillon/protocol/QRTPMessage.h"
#include "quillon/protocol/QRTPMessageException.h"
#include "quillon/server/HelperClient.h"
#include "quillon/server/HelperClientPhases.h"
#include "quillon/server/HelperCommand.h"
#include "quillon/util/HelperUtils.h"

#include <event2/event.h>

#include <cerrno>
#include <sys/socket.h>

namespace {

// 1024 less the 3 header bytes: a body of up to 1021 bytes fits the connection's buffer.
constexpr uint32_t kMaxBody = ClientConnection::kBufferSize - QRTPMessage::kHeaderSize;
constexpr uint32_t kMaxRetries = 3;
constexpr uint32_t kDigestSize = 16;

// The service's own digest, read once: the file does not change under a running service (an
// upgrade restarts it), and reading it for every challenge let any connection cost a full read.
uint8_t ownDigest[kDigestSize];
// Set only after a successful read, so a failed load is tried again with the next challenge.
bool haveDigest = false;

// Builds the challenge frame in the connection's buffer; false (logged) when a part is missing.
bool buildChallenge(ClientConnection* connection) {
    uint32_t version = 0;
    if (helper_util_version_word(&version) != 0) {
        LOG_ERROR("CLIENT: COULD NOT GET VERSION");
        return false;
    }
    if (!helper_client_load_digest())
        return false;
    // The nonce is kept apart from the frame, because the answer overwrites the buffer before it
    // is checked.
    if (helper_util_random(connection->nonce) != 0)
        return false;
    QRTPMessage challenge(HELPER_MSG_CHALLENGE, connection->buffer, ClientConnection::kBufferSize);
    challenge.writeInt32(version)
        .writeBlob(QRTPBlob{ownDigest, kDigestSize})
        .writeBlob(QRTPBlob{connection->nonce, ClientConnection::kNonceSize});
    // length() also writes the header. The body is 4 + (2 + 16) + (2 + 20) = 44 bytes, the frame
    // 47.
    connection->length = challenge.length();
    return true;
}

// Reads into the buffer at count; the bytes read, 0 for the peer's end, -1 for a failure and -2
// when nothing is there yet.
ssize_t receiveSome(ClientConnection* connection, uint32_t wanted) {
    const ssize_t got = recv(connection->socket, connection->buffer + connection->count, wanted, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return -2;
    return got;
}

// A frame whose answer digest checks out; false (logged, counted) otherwise.
bool answerIsValid(ClientConnection* connection) {
    try {
        QRTPMessage answer(connection->buffer, connection->length);
        QRTPBlob blob;
        // Read only for the expected type, so that another kind of frame is counted as invalid
        // instead of failing on its contents.
        if (answer.type() == HELPER_MSG_CHALLENGE_RESPONSE)
            answer.readBlob(&blob);
        // The length must be settled here, since helper_util_check_secret gets a bare pointer.
        if (answer.type() != HELPER_MSG_CHALLENGE_RESPONSE || blob.length != ClientConnection::kNonceSize) {
            LOG_DEBUG("CLIENT: UNEXPECTED REPLY");
            helper_counter_add("client.message.invalid");
            return false;
        }
        if (helper_util_check_secret(connection->nonce, blob.data) != 0) {
            LOG_INFO("CLIENT: AUTHENTICATION FAILED");
            helper_counter_add("client.message.auth");
            return false;
        }
        return true;
    } catch (const QRTPMessageException& error) {
        LOG_ERROR("CLIENT: RECEIVED INVALID QRTP MESSAGE (%d)", error.getCode());
        helper_counter_add("client.buffer.bad");
        return false;
    }
}

} // namespace

bool helper_client_load_digest() {
    if (haveDigest)
        return true;
    const std::string file = helper_util_module_file();
    if (file.empty()) {
        LOG_ERROR("CLIENT: COULD NOT GET FILE NAME");
        return false;
    }
    if (!helper_util_check(file.c_str(), ownDigest)) {
        LOG_ERROR("CLIENT: COULD NOT GET CHECKSUM");
        return false;
    }
    haveDigest = true;
    return true;
}

// Returns 0 for a whole frame, -2 when more has to arrive and -1 when the connection is to be
// given up. A call makes at most one header read and one body read, and what has arrived stays in
// the buffer for the next call.
int helper_client_receive(ClientConnection* connection) {
    // Asks for no more than the header's missing bytes, so that bytes of the body or of a
    // following frame stay in the socket.
    if (connection->count < QRTPMessage::kHeaderSize) {
        const ssize_t got = receiveSome(connection, QRTPMessage::kHeaderSize - connection->count);
        if (got == 0) {
            LOG_DEBUG("CLIENT: CONNECTION CLOSED BY PEER (%d)", errno);
            return -1;
        }
        if (got == -2)
            return -2;
        if (got < 0) {
            helper_counter_add("client.failed.read");
            return -1;
        }
        connection->count += static_cast<uint32_t>(got);
        if (connection->count < QRTPMessage::kHeaderSize)
            return -2;
    }
    const uint32_t body = static_cast<uint32_t>(connection->buffer[1]) << 8 | connection->buffer[2];
    // Must come before the body read, which relies on this bound to stay inside the buffer.
    if (body > kMaxBody) {
        LOG_ERROR("CLIENT: COULD NOT RECEIVE MESSAGE, TOO LARGE (%u)", body);
        helper_counter_add("client.buffer.big");
        return -1;
    }
    // With a body of 10 and 6 of its bytes here, count is 9 and 13 - 9 = 4 are still wanted.
    const uint32_t remaining = QRTPMessage::kHeaderSize + body - connection->count;
    // Nothing left to read means the frame is complete (an empty body, or a header that came last).
    if (remaining > 0) {
        const ssize_t got = receiveSome(connection, remaining);
        if (got == -2)
            return -2;
        // The peer's end is a failure here, because the header promised more bytes.
        if (got <= 0) {
            LOG_ERROR("CLIENT: COULD NOT RECEIVE MESSAGE (%d)", got == 0 ? 0 : errno);
            helper_counter_add("client.failed.read");
            return -1;
        }
        connection->count += static_cast<uint32_t>(got);
    }
    if (connection->count < QRTPMessage::kHeaderSize + body)
        return -2;
    // length now covers header and body, and a count of 0 makes the next call start a new frame
    // over this one.
    connection->length = connection->count;
    connection->count = 0;
    return 0;
}

void helper_client_on_challenge(evutil_socket_t socket, short what, void* argument) {
    auto* connection = static_cast<ClientConnection*>(argument);
    // A loop that came late may see the time-out and the readiness together: readiness wins.
    if ((what & (EV_TIMEOUT | EV_WRITE)) == EV_TIMEOUT) {
        LOG_ERROR("CLIENT: FAILED TO SEND DATA TO CLIENT (TIMEOUT)");
        helper_counter_add("client.timeout");
        helper_client_close(connection);
        return;
    }
    // A count of 0 means that nothing was sent yet. After a partial send the frame must not be
    // rebuilt, as that would change the nonce half way through.
    if (connection->count == 0 && !buildChallenge(connection)) {
        helper_client_close(connection);
        return;
    }
    const ssize_t sent = send(socket, connection->buffer + connection->count,
                              connection->length - connection->count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent <= 0) {
        LOG_DEBUG("CLIENT: COULD NOT SEND TO CLIENT (%d)", errno);
        helper_counter_add("client.failed.write");
        helper_client_close(connection);
        return;
    }
    connection->count += static_cast<uint32_t>(sent);
    if (connection->count < connection->length) {
        // Tested before the increment: four partial sends are continued and a fifth closes the
        // connection.
        if (connection->retries++ > kMaxRetries) {
            helper_client_close(connection);
        } else if (!helper_client_arm(connection, EV_WRITE, helper_client_on_challenge, true)) {
            LOG_DEBUG("CLIENT: COULD NOT ADD A NEW EVENT");
            helper_client_close(connection);
        }
        return;
    }
    LOG_TRACE("CLIENT: SENT CHALLENGE TO PEER");
    // Both fields are shared with the answer phase, which uses them for received bytes and
    // incomplete reads.
    connection->count = 0;
    connection->retries = 0;
    if (!helper_client_arm(connection, EV_READ, helper_client_on_answer, true)) {
        LOG_DEBUG("CLIENT: COULD NOT ADD A NEW EVENT");
        helper_client_close(connection);
    }
}

void helper_client_on_answer(evutil_socket_t, short what, void* argument) {
    auto* connection = static_cast<ClientConnection*>(argument);
    if ((what & (EV_TIMEOUT | EV_READ)) == EV_TIMEOUT) {
        LOG_ERROR("CLIENT: FAILED TO RECEIVE RESPONSE TO CHALLENGE (TIMEOUT)");
        helper_counter_add("client.timeout");
        helper_client_close(connection);
        return;
    }
    const int received = helper_client_receive(connection);
    if (received == -1) {
        LOG_DEBUG("CLIENT: FAILED TO RECEIVE DATA");
        helper_client_close(connection);
        return;
    }
    if (received == -2) {
        // Each incomplete read costs two: the answer must be whole within three reads.
        if (connection->retries++ > kMaxRetries) {
            LOG_DEBUG("CLIENT: MAX RETRY");
            helper_counter_add("client.timeout");
            helper_client_close(connection);
        } else if (!helper_client_arm(connection, EV_READ, helper_client_on_answer, true)) {
            helper_client_close(connection);
        } else {
            // With the increment in the test, retries goes 0, 2, 4, and the third incomplete read
            // finds 4 above the limit of 3.
            ++connection->retries;
        }
        return;
    }
    if (!answerIsValid(connection)) {
        helper_client_close(connection);
        return;
    }
    LOG_TRACE("CLIENT: RECEIVED RESPONSE FROM PEER");
    LOG_TRACE("CLIENT: RECEIVED INCOMING CONNECTION");
    // From here the event persists and has no time-out, so an authenticated client may stay idle
    // between requests.
    if (!helper_client_arm(connection, EV_READ | EV_PERSIST, helper_client_on_request, false))
        helper_client_close(connection);
}

void helper_client_on_request(evutil_socket_t, short what, void* argument) {
    auto* connection = static_cast<ClientConnection*>(argument);
    // Only helper_client_await_rest gives this phase a time-out, so it stands for a frame that was
    // begun and not finished.
    if ((what & (EV_TIMEOUT | EV_READ)) == EV_TIMEOUT) {
        LOG_DEBUG("CLIENT: REQUEST NOT COMPLETED IN TIME");
        helper_counter_add("client.timeout");
        helper_client_close(connection);
        return;
    }
    const int received = helper_client_receive(connection);
    if (received == -2) {
        if (!helper_client_await_rest(connection))
            helper_client_close(connection);
        return;
    }
    if (received == -1) {
        helper_client_close(connection);
        return;
    }
    // A deadline was running for this frame. Arming again without a time-out removes it; otherwise
    // it would strike the idle connection later.
    if (connection->frameDeadlineMs != 0 &&
        !helper_client_arm(connection, EV_READ | EV_PERSIST, helper_client_on_request, false)) {
        helper_client_close(connection);
        return;
    }
    // Cleared so that the next frame that arrives in pieces gets a full deadline of its own.
    connection->frameDeadlineMs = 0;
    // Stands when the handler throws, which leaves the connection open.
    int result = HELPER_NO_ANSWER;
    try {
        // The frame lies in the connection's own buffer, so pointers into it are good only until
        // the next receive.
        result = helper_command_process(connection->buffer, connection->length, connection);
    } catch (const QRTPMessageException& error) {
        // Only this request is lost; the client's own time-out ends its wait.
        LOG_ERROR("CLIENT: RECEIVED INVALID QRTP MESSAGE (%d)", error.getCode());
        helper_counter_add("client.buffer.bad");
    }
    // The only result that closes the connection here; a handler that returns it must not have
    // closed the connection itself.
    if (result == HELPER_FAILED)
        helper_client_close(connection);
}
