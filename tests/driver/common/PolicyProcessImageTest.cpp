// test-label: unit
// The image of a held connection's process that the driver daemon adds after the record it hands
// the controller: read back exactly, and nothing taken from bytes that are anything else.
#include "driver/common/PolicyProcessImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The eight bytes of the start time all differ, so a wrong byte order shows. The digest has 32
// lower-case hexadecimal characters, and the cases below spoil this image one field at a time.
const PolicyProcessImage kImage{0x0102030405060708ull, "0123456789abcdef0123456789abcdef",
                                "/home/u/bin/curl"};

// A failed append is reported but does not stop the caller, which then goes on with whatever bytes
// are there.
std::vector<uint8_t> bytesOf(const PolicyProcessImage& image) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(image.append(out));
    return out;
}

TEST(PolicyProcessImage, IsReadBackAsWrittenAfterWhatCameBefore) {
    // The three bytes in front show that append() adds to the vector and does not replace its
    // content. read() expects the image at the start of its span, hence the subspan from 3.
    std::vector<uint8_t> out{9, 9, 9};
    ASSERT_TRUE(kImage.append(out));
    ASSERT_EQ(out.size(), 3 + PolicyProcessImage::HEADER + kImage.path.size());
    EXPECT_EQ(out[3], 0x08) << "little-endian start time";
    // The path length follows 8 bytes of start time and 32 of digest, so its low byte is at 40.
    EXPECT_EQ(out[3 + 40], kImage.path.size());
    EXPECT_EQ(PolicyProcessImage::read(std::span(out).subspan(3)), kImage);
    // The longest path allowed must fill ROOM exactly, so a buffer of that size holds any image
    // that append() accepts.
    const PolicyProcessImage longest{1, kImage.md5, std::string(PolicyProcessImage::MAX_PATH_LENGTH, 'p')};
    const std::vector<uint8_t> most = bytesOf(longest);
    EXPECT_EQ(most.size(), PolicyProcessImage::ROOM);
    EXPECT_EQ(PolicyProcessImage::read(most), longest);
}

// Writer and reader are tested apart: append() must refuse the spoilt image, and read() must
// refuse the same fields when they are laid out without append().
TEST(PolicyProcessImage, FieldsThatDoNotFitAreNeitherWrittenNorRead) {
    struct Case {
        const char* what;
        std::function<void(PolicyProcessImage&)> spoil;
    };
    const Case cases[] = {
        {"no start time", [](PolicyProcessImage& i) { i.startTime = 0; }},
        {"a short digest", [](PolicyProcessImage& i) { i.md5.pop_back(); }},
        {"an upper-case digest", [](PolicyProcessImage& i) { i.md5[0] = 'A'; }},
        {"a digest that is not hexadecimal", [](PolicyProcessImage& i) { i.md5[5] = 'g'; }},
        {"no path", [](PolicyProcessImage& i) { i.path.clear(); }},
        {"a zero byte in the path", [](PolicyProcessImage& i) { i.path[3] = '\0'; }},
        {"a path too long",
         [](PolicyProcessImage& i) { i.path.assign(PolicyProcessImage::MAX_PATH_LENGTH + 1, 'p'); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that just one field is wrong at a time.
        PolicyProcessImage spoilt = kImage;
        c.spoil(spoilt);
        std::vector<uint8_t> out;
        EXPECT_FALSE(spoilt.append(out)) << c.what;
        // A refused append must not leave a partial image behind.
        EXPECT_TRUE(out.empty()) << c.what;
        // Written by hand as the layout says, it is still refused.
        std::vector<uint8_t> forged = bytesOf(kImage);
        // Keeps only the room of the start time. The rest is added from the spoilt fields, since
        // append() would not write them.
        forged.resize(8);
        for (int i = 0; i < 8; ++i)
            forged[i] = static_cast<uint8_t>(spoilt.startTime >> (8 * i));
        forged.insert(forged.end(), spoilt.md5.begin(), spoilt.md5.end());
        // The path length is two bytes, low byte first. It is taken from the spoilt path, so the
        // length agrees with the bytes and the refusal must come from the field itself.
        forged.push_back(static_cast<uint8_t>(spoilt.path.size()));
        forged.push_back(static_cast<uint8_t>(spoilt.path.size() >> 8));
        forged.insert(forged.end(), spoilt.path.begin(), spoilt.path.end());
        EXPECT_FALSE(PolicyProcessImage::read(forged).has_value()) << c.what;
    }
}

TEST(PolicyProcessImage, ALengthTheBytesDoNotHaveIsRefused) {
    const std::vector<uint8_t> whole = bytesOf(kImage);
    // Cuts at nothing, after the start time, one byte short of the header, at a header whose path
    // has no bytes, and one byte short of the end.
    for (const size_t length : std::vector<size_t>{0, 8, PolicyProcessImage::HEADER - 1,
                                                   PolicyProcessImage::HEADER, whole.size() - 1}) {
        EXPECT_FALSE(PolicyProcessImage::read(std::span(whole).first(length)).has_value()) << length;
    }
    // The path must end where the bytes end, so a single byte too many is refused as well.
    std::vector<uint8_t> longer = whole;
    longer.push_back('x');
    EXPECT_FALSE(PolicyProcessImage::read(longer).has_value());
}

} // namespace
