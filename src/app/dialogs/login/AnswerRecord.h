#pragma once

#include "qrtp/record/QRTPWriter.h"

#include <cstdint>
#include <string>
#include <vector>

// An answer record (NUL-terminated strings) built aside and copied to the caller's buffer only
// when all of it fits, so a record too long for the buffer leaves the caller's record as it was.
// The working copy, which holds a password, is wiped when the record goes.
class AnswerRecord {
public:
    explicit AnswerRecord(int capacity);
    ~AnswerRecord();
    AnswerRecord(const AnswerRecord&) = delete;
    AnswerRecord& operator=(const AnswerRecord&) = delete;

    // Nothing more is written once a string did not fit.
    void add(const std::string& text);
    // Copies the record to the front of buffer and gives its length in length; false, both
    // untouched, when it did not fit.
    bool copyTo(uint8_t* buffer, int& length) const;
    // What the user is told when it did not fit: the record writer's error.
    static std::string overflowText();

private:
    std::vector<uint8_t> scratch;
    QRTPWriter writer;
    bool overflow = false;
};
