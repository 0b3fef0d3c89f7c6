// The exchange records' scrambling: the key stream, round trips, excluded bytes and short keys.
#include "core/base/Exceptions.h"
#include "exchange/Scramble.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velto;
using velto::test::Raise;
using velto::test::RaisedBy;

namespace {

std::vector<uint8_t> Scrambled(std::vector<uint8_t> bytes, const std::string& key, const std::string& excluded) {
    ScrambleBuffer(bytes.data(), static_cast<uint16_t>(bytes.size()), key, excluded);
    return bytes;
}

}  // namespace

TEST(ScrambleBuffer, KeyStreamFollowsTheKey) {
    // Scrambling zero bytes without exclusions shows the key stream itself. "ABC" worked by hand:
    // position 1 always gives K[1] xor K[1] = 0; the key grows by its next character each step.
    struct Case {
        const char* key;
        std::vector<uint8_t> stream;
    };
    const std::vector<Case> cases = {
        {"ABC", {0x00, 0x44, 0xCA, 0x00, 0x95}},
        {"Velto", {0xC9, 0x6E, 0x2C, 0xC1, 0x00, 0x9F, 0x95, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Scrambled(std::vector<uint8_t>(c.stream.size()), c.key, ""), c.stream);
    }
}

TEST(ScrambleBuffer, RoundTripKeepsLinesSingle) {
    std::vector<uint8_t> text;
    for (int i = 0; i < 3000; ++i)
        if (uint8_t b = static_cast<uint8_t>(i * 7 + i / 256); b != '\r' && b != '\n') text.push_back(b);
    const std::vector<std::string> keys = {"ab", "Velto", std::string("k\0y\xff", 4), std::string(300, 'q')};
    for (const std::string& key : keys) {
        SCOPED_TRACE(key.size());
        const std::vector<uint8_t> once = Scrambled(text, key, "\r\n");
        EXPECT_NE(once, text);
        for (uint8_t b : once) ASSERT_TRUE(b != '\r' && b != '\n');
        EXPECT_EQ(Scrambled(once, key, "\r\n"), text);
    }
}

TEST(ScrambleBuffer, ByteThatWouldBecomeExcludedStaysAsItIs) {
    // With key "ABC" the second byte is xored with 0x44, so 0x49 would become CR and 0x4E LF.
    struct Case {
        std::vector<uint8_t> in;
        const char* excluded;
        std::vector<uint8_t> out;
    };
    const std::vector<Case> cases = {
        {{0x00, 0x49}, "\r\n", {0x00, 0x49}},
        {{0x00, 0x4E}, "\r\n", {0x00, 0x4E}},
        {{0x00, 0x49}, "", {0x00, 0x0D}},
        {{0x00, 0x49, 0x00}, "\r", {0x00, 0x49, 0xCA}},
    };
    for (const Case& c : cases) EXPECT_EQ(Scrambled(c.in, "ABC", c.excluded), c.out);
}

TEST(ScrambleBuffer, KeyShorterThanTwoCharactersIsRefused) {
    for (const char* key : {"", "x"}) {
        std::vector<uint8_t> bytes = {1, 2, 3};
        for (uint16_t count : {uint16_t(3), uint16_t(0)}) {
            EXPECT_EQ(RaisedBy([&] { ScrambleBuffer(bytes.data(), count, key, ""); }),
                      Raise<Exception>("The scramble key must have at least two characters."));
        }
        EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
    }
    std::vector<uint8_t> bytes = {1, 2, 3};
    ScrambleBuffer(bytes.data(), 0, "ABC", "");
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
}

