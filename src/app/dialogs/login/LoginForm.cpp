/*
 * Parses the form once, in the constructor, into a list in arrival order. The default index is
 * kept as sent and checked against the list only in defaultEntry(), since joined or truncated
 * entries can leave it past the end.
 */
#include "app/dialogs/login/LoginForm.h"

#include "qrtp/record/QRTPBufferException.h"
#include "qrtp/record/QRTPReader.h"

LoginForm::LoginForm(const uint8_t* data, int length) {
    QRTPReader reader(data, length < 0 ? 0 : length);
    try {
        reader.readUInt8();
        preset = reader.readUInt8();
        while (!reader.atEnd()) {
            const std::string id = reader.readString();
            const std::string label = reader.readString();
            add(id, label);
        }
    } catch (const QRTPBufferException&) {
        // Keeps the complete pairs read so far.
    }
}

const LoginForm::Entry* LoginForm::defaultEntry() const {
    return preset < list.size() ? &list[preset] : nullptr;
}

void LoginForm::add(const std::string& id, const std::string& label) {
    // Only the incoming id needs a comma to be joined: "a" and then "b,c" under one label become
    // "a,b,c".
    if (id.find(',') != std::string::npos) {
        for (Entry& entry : list) {
            if (entry.label == label) {
                entry.id += ',';
                entry.id += id;
                return;
            }
        }
    }
    list.push_back(Entry{label, id});
}
