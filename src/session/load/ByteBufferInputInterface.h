#pragma once

#include "base/xml/InputInterface.h"

class ByteBuffer;

// Reads the bytes of a buffer from its start, e.g. a fetched message catalogue for
// EzoMessageCatalog::load. The buffer must outlive the reader and keep its length while read.
class ByteBufferInputInterface : public InputInterface {
public:
    explicit ByteBufferInputInterface(const ByteBuffer* source) : source(source) {}

    // Copies what is left, up to length bytes: the number copied, 0 at the end, -1 for a negative
    // length.
    int read(char* buffer, int length) override;

private:
    const ByteBuffer* source;
    int position = 0;
};
