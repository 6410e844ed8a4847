#pragma once

#include "qrtp/record/QRTPRecordStream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Takes complete QRTP records out of the bytes received so far, so that the connection can be
// read in whatever pieces arrive: a record split over several reads is kept until it is complete,
// and several records of one read are all handed out. Checks lengths as
// QRTPRecordStream::readQRTPRecord does and fails with the same errors. Not thread-safe.
class QRTPRecordFramer {
public:
    struct Record {
        uint8_t type = 0;
        uint16_t channel = 0;
        const uint8_t* payload = nullptr; // valid until the next space() or append()
        int length = 0;
    };

    // capacity: the largest payload (and outer length of an envelope) accepted.
    explicit QRTPRecordFramer(int capacity = QRTPRecordStream::MAX_PAYLOAD);

    // Room for want more bytes at the end of what is held; commit() says how many were put there.
    // Invalidates the payload of the last record handed out.
    uint8_t* space(int want);
    void commit(int count);
    void append(const uint8_t* data, int count);

    // The next complete record; false when more bytes are needed. Throws Ezo 1032001 when a length
    // exceeds the capacity, an envelope is shorter than 5 bytes or its outer length is not the
    // inner length + 5, with the details of readQRTPRecord. After a throw the framer is of no
    // further use: the stream cannot be resynchronised.
    bool next(Record& record);

    // Bytes held that do not yet make a record.
    int buffered() const { return static_cast<int>(end - start); }
    // The connection has ended: Ezo 5030037 ("totRead" = the bytes of the record received) when
    // a record was begun.
    void checkEnd() const;

private:
    const int capacity;
    std::vector<uint8_t> bytes;
    size_t start = 0; // the first byte not yet handed out
    size_t end = 0;   // one past the last byte received
};
