#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct bio_st;

namespace platform {

// The TLS library's view of a connected socket: reads with recv and writes with send (never
// raising SIGPIPE), and remembers what happened below the TLS layer, which the library's own
// error codes do not tell: the Windows number of the last socket failure (10060 for a send or
// receive time-out), whether the peer ended the stream, and whether that happened between two
// TLS records.
//
// In blocking use a socket that would block has timed out (SO_RCVTIMEO / SO_SNDTIMEO) and
// fails; in non-blocking use the TLS library is told to retry. With a read-ahead buffer one recv
// takes whatever the socket holds, up to its size, and the library's reads (a record's header,
// then its body) are served from it, each costing only the bytes it takes. The object must
// outlive the BIO, which refers to it and never closes the socket.
class TlsSocketBio {
public:
    explicit TlsSocketBio(int socket);
    TlsSocketBio(const TlsSocketBio&) = delete;
    TlsSocketBio& operator=(const TlsSocketBio&) = delete;

    // A new BIO over the socket; the TLS session that gets it frees it.
    bio_st* create();

    void setNonBlocking(bool value) { nonBlocking = value; }
    // Reads ahead into a buffer of this many bytes (0: reads take only what is asked for). Bytes
    // still held when it is turned off are handed out first.
    void setReadAhead(size_t bytes);
    // Bytes taken from the socket and not yet handed to the TLS library.
    size_t buffered() const { return aheadEnd - aheadStart; }
    int socket() const { return fd; }

    // The Windows error number of the last failed recv or send, 0 when none failed.
    uint32_t lastReadError() const { return readError; }
    uint32_t lastWriteError() const { return writeError; }
    // The peer ended the stream (recv gave 0).
    bool endOfStream() const { return eof; }
    // No part of a TLS record has been read beyond the last complete one.
    bool atRecordBoundary() const { return headerBytes == 0; }
    void clearErrors();

private:
    static int read(bio_st* bio, char* buffer, int size);
    static int write(bio_st* bio, const char* data, int size);
    static long control(bio_st* bio, int command, long number, void* pointer);
    // recv with the bookkeeping of end of stream, errors and retries.
    int receive(bio_st* bio, char* buffer, int size);
    void track(const unsigned char* data, size_t size);

    int fd;
    bool nonBlocking = false;
    uint32_t readError = 0;
    uint32_t writeError = 0;
    bool eof = false;
    // Position in the record stream: header bytes seen of the current record, body bytes left.
    unsigned char header[5] = {};
    size_t headerBytes = 0;
    size_t bodyLeft = 0;
    std::vector<char> ahead; // ahead[aheadStart..aheadEnd) is held
    size_t aheadStart = 0;
    size_t aheadEnd = 0;
    size_t aheadSize = 0; // the most one recv takes into ahead; 0: off
};

} // namespace platform
