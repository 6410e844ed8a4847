/*
 * Serves a byte buffer as a sequential source: each read copies from the remembered position,
 * clamped to what is left, and a null source reads as empty.
 */
#include "session/load/ByteBufferInputInterface.h"

#include "base/text/ByteBuffer.h"

#include <algorithm>
#include <cstring>

int ByteBufferInputInterface::read(char* buffer, int length) {
    if (length < 0)
        return -1;
    const int left = source != nullptr ? source->getLength() - position : 0;
    const int count = std::min(length, std::max(left, 0));
    if (count > 0) {
        std::memcpy(buffer, source->data() + position, static_cast<size_t>(count));
        position += count;
    }
    return count;
}
