/*
 * Holds a DNS message as a header and four lists, and converts it to and from its wire form. The
 * add methods append to a list and raise the matching header count, and decode() uses them too, so
 * counts and lists grow together. The header is created on first need, since a message made by the
 * default constructor has none. Encoding and decoding go through the sections in the same order:
 * questions, answers, authorities, additionals.
 */
#include "qrtp/dns/DnsMessage.h"

#include "base/text/ByteBuffer.h"

#include <initializer_list>

DnsMessage::DnsMessage(uint16_t id, uint16_t flags) : head(std::make_unique<DnsHeader>()) {
    head->id = id;
    head->flags = flags;
}

DnsHeader& DnsMessage::ensureHeader() {
    if (!head)
        head = std::make_unique<DnsHeader>();
    return *head;
}

// Takes ownership. The pointer must not be null, because encode() dereferences the list entries
// unchecked.
void DnsMessage::addQuestion(std::unique_ptr<DnsQuestion> question) {
    questionList.push_back(std::move(question));
    ++ensureHeader().questionCount;
}

void DnsMessage::addAnswer(std::unique_ptr<DnsRecord> record) {
    answerList.push_back(std::move(record));
    ++ensureHeader().answerCount;
}

void DnsMessage::addAuthority(std::unique_ptr<DnsRecord> record) {
    authorityList.push_back(std::move(record));
    ++ensureHeader().authorityCount;
}

void DnsMessage::addAdditional(std::unique_ptr<DnsRecord> record) {
    additionalList.push_back(std::move(record));
    ++ensureHeader().additionalCount;
}

void DnsMessage::encode(ByteBuffer& out) const {
    (head ? *head : DnsHeader{}).encode(out);
    for (const auto& question : questionList)
        question->encode(out);
    // The order matters: nothing on the wire separates the sections, so a reader splits them by
    // the header counts alone.
    for (const auto* list : {&answerList, &authorityList, &additionalList})
        for (const auto& record : *list)
            record->encode(out);
}

void DnsMessage::decode(const uint8_t* data, int length) {
    questionList.clear();
    answerList.clear();
    authorityList.clear();
    additionalList.clear();
    DnsHeader wire;
    int position = wire.decode(data, length);
    // The new header starts with counts of 0, while the counts in wire drive the loops. If the
    // second of three questions is malformed, the exception leaves one question and a count of 1.
    head = std::make_unique<DnsHeader>();
    head->id = wire.id;
    head->flags = wire.flags;
    for (int i = 0; i < wire.questionCount; ++i) {
        auto question = std::make_unique<DnsQuestion>();
        position = question->decode(data, length, position);
        addQuestion(std::move(question));
    }
    position = decodeRecords(data, length, position, wire.answerCount, &DnsMessage::addAnswer);
    position = decodeRecords(data, length, position, wire.authorityCount, &DnsMessage::addAuthority);
    // The final position is not used, so bytes after the last record are ignored.
    decodeRecords(data, length, position, wire.additionalCount, &DnsMessage::addAdditional);
}

// One loop serves the three record sections, with add choosing the list and its count. The
// returned offset is where the next section starts; a count of 0 returns position unchanged.
int DnsMessage::decodeRecords(const uint8_t* data, int length, int position, int count,
                              void (DnsMessage::*add)(std::unique_ptr<DnsRecord>)) {
    for (int i = 0; i < count; ++i) {
        auto record = std::make_unique<DnsRecord>();
        position = record->decode(data, length, position);
        (this->*add)(std::move(record));
    }
    return position;
}
