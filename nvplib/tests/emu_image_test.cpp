// The card image file format: round trips, damage detection and strictness.
#include <gtest/gtest.h>

#include <filesystem>

#include "crc.h"
#include "emulated_card.h"
#include "image.h"
#include "test_util.h"

using namespace nvcard;

namespace {

// Rich changes many fields from the default so that a round trip uses most keywords: a text
// version, a non-printable application id, a small eeprom window whose erased value is 0x00, a
// disabled key, both polynomials, a counter above 32 bits and two extension modules, one of them
// holding a single empty line.
CardImage Rich() {
    CardImage img = DefaultImage();
    img.atr = {0x3B, 0x00};
    img.state = 2;
    img.versionShape = VersionShape::Text;
    img.versionText = "NV3.5 beta";
    img.applicationId = std::string("id\x01\xFF", 4);  // not printable: stored as hex
    img.eepromStart = 0x0010;
    img.eepromSize = 0x0100;
    img.erasedValue = 0x00;
    // The eeprom holds exactly eepromSize bytes, all equal to the erased value, so only the three
    // bytes set below count as used.
    img.eeprom.assign(img.eepromSize, 0x00);
    img.eeprom[0] = 0x11;
    // Index 0xFF is the last byte of the window, at address 0x0010 + 0xFF = 0x010F.
    img.eeprom[0xFF] = 0x22;
    img.eeprom[0x40] = 0x33;
    img.algorithms = {0x21, 0x31};
    img.randomBytes = 8;
    img.keys[1].key = std::vector<uint8_t>(16, 0xA5);
    img.keys[7].key = std::vector<uint8_t>(8, 0x5A);
    img.keys[7].disabled = true;
    img.hasPoly = true;
    img.polyA = 0x8000000B;
    img.polyS = 0x00000057;
    img.counter = 12345678901234ull;
    img.extensions["fs"] = {"dir / 10", "file /a.txt 5 68656C6C6F"};
    img.extensions["zz"] = {""};
    return img;
}

// The first loop checks two things: the parsed image equals the one saved, and saving it again
// gives the same text byte for byte. The second loop covers each version shape, with text only for
// the Text shape.
TEST(EmuImage, RoundTrips) {
    for (const CardImage& img : {DefaultImage(), Rich()}) {
        std::string text = SerializeImage(img);
        CardImage back;
        std::string error;
        ASSERT_TRUE(ParseImage(text, &back, &error)) << error << "\n" << text;
        EXPECT_TRUE(back == img) << text;
        EXPECT_EQ(SerializeImage(back), text);
    }
    for (VersionShape shape : {VersionShape::StateOnly, VersionShape::Bytes, VersionShape::Text}) {
        CardImage img = DefaultImage();
        img.versionShape = shape;
        img.versionText = shape == VersionShape::Text ? "NV1.7" : "";
        CardImage back;
        ASSERT_TRUE(ParseImage(SerializeImage(img), &back, nullptr));
        EXPECT_TRUE(back == img);
    }
}

// Eeprom lines are keyed by address, not by index: Rich's byte at index 0x40 appears under 0x0010
// + 0x40 = 0x0050.
TEST(EmuImage, TheFileNamesItsFormatAndWritesOnlyUsedEeprom) {
    std::string text = SerializeImage(Rich());
    EXPECT_EQ(text.rfind("NVCARD-IMAGE 1\n", 0), 0u);
    EXPECT_NE(text.find("\neeprom 0010 11000000"), std::string::npos);
    EXPECT_NE(text.find("\neeprom 0050 33"), std::string::npos);
    // The stretch starting at index 0x20 holds only bytes equal to the erased value 0x00.
    EXPECT_EQ(text.find("\neeprom 0030 "), std::string::npos);  // all erased: left out
    // The four bytes 'i', 'd', 0x01 and 0xFF are written as the hex digits 69 64 01 FF.
    EXPECT_NE(text.find("\napplication-id-hex 696401FF"), std::string::npos) << text;
}

// Every prefix is tried, the empty one included. The output starts with state 3, not the default,
// so a parser that reset the output before failing would be caught.
TEST(EmuImage, EveryCutShortFileIsRefused) {
    std::string text = SerializeImage(Rich());
    CardImage keep = DefaultImage();
    keep.state = 3;
    for (size_t cut = 0; cut < text.size(); ++cut) {
        CardImage out = keep;
        ASSERT_FALSE(ParseImage(text.substr(0, cut), &out, nullptr)) << "cut at " << cut;
        ASSERT_TRUE(out == keep) << "a refused image leaves the output alone";
    }
}

TEST(EmuImage, DamageAndMistakesAreRefusedWithAReason) {
    std::string good = SerializeImage(DefaultImage());
    // The lambda replaces the first match only. The EXPECT flags a case whose search text is
    // missing, which would otherwise pass for the wrong reason.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    struct Case {
        std::string text;
        const char* why;
    } cases[] = {
        {replaced("state 0", "state 1"), "check value"},  // changed behind the checksum's back
        {replaced("NVCARD-IMAGE 1", "NVCARD-IMAGE 2"), "not supported"},
        {replaced("NVCARD-IMAGE 1", "SOMETHING 1"), "not a card image"},
        {"NVCARD-IMAGE 1\nstate 4\nend\n", "state"},
        {"NVCARD-IMAGE 1\ncolour blue\nend\n", "unknown keyword"},
        {"NVCARD-IMAGE 1\neeprom 0000 11\nend\n", "outside the eeprom"},
        {"NVCARD-IMAGE 1\neeprom-start F000\neeprom-size 2000\nend\n", "beyond 0x10000"},
        {"NVCARD-IMAGE 1\nkey 01 00112233445566778\nend\n", "bad key"},
        {"NVCARD-IMAGE 1\nrandom-bytes 6\nend\n", "random-bytes"},
        {"NVCARD-IMAGE 1\nend\nstate 1\n", "after the end"},
        {"", "empty"},
    };
    // Each message only has to contain the given phrase, so its wording can change around that
    // phrase.
    for (const Case& c : cases) {
        CardImage out;
        std::string error;
        EXPECT_FALSE(ParseImage(c.text, &out, &error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

// A hand-written file is accepted as long as it has no check value. It may use CRLF line ends,
// lines starting with '#' and blank lines, and any field left out keeps its default.
TEST(EmuImage, AHandWrittenImageNeedsNoCheckValue) {
    const char* text =
        "NVCARD-IMAGE 1\r\n"
        "# a test card\r\n"
        "state 3\r\n"
        "version text NV2.0\r\n"
        "application-id My Card\r\n"
        "key 01 0123456789ABCDEF\r\n"
        "\r\n"
        "end\r\n";
    CardImage img;
    std::string error;
    ASSERT_TRUE(ParseImage(text, &img, &error)) << error;
    EXPECT_EQ(img.state, 3);
    EXPECT_EQ(img.versionText, "NV2.0");
    EXPECT_EQ(img.applicationId, "My Card");
    // Sixteen hex digits give an 8-byte key.
    EXPECT_EQ(img.keys.at(1).key.size(), 8u);
    EXPECT_EQ(img.atr, DefaultImage().atr);  // left out: the default
    // The default eeprom window is 0x1F00 bytes long.
    EXPECT_EQ(img.eeprom.size(), 0x1F00u);
}

// A module's ext text is kept byte for byte through every save, carriage returns
// included; a line whose layout would not survive a save is refused with its reason.
TEST(EmuImage, ExtLinesAreKeptByteForByteOrRefused) {
    struct Case {
        std::string line;  // as written by hand, with its line end
        std::string text;  // the module's text; empty `why`: kept
        const char* why;
    } cases[] = {
        {"ext F \r\r\n", "\r", nullptr},
        {"ext F x\r\r\n", "x\r", nullptr},
        {"ext F a\rb\n", "a\rb", nullptr},
        {"ext F  two blanks \n", " two blanks ", nullptr},
        {"ext F x\r\n", "x", nullptr},  // a CRLF line end
        {"ext F\n", "", nullptr},
        {"ext F\r\r\n", "", "followed by a blank"},
        {"ext F\rx\n", "", "followed by a blank"},
        {"ext F\tx\n", "", "followed by a blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.line));
        const std::string text = "NVCARD-IMAGE 1\n" + c.line + "end\n";
        CardImage img;
        std::string error;
        if (c.why != nullptr) {
            EXPECT_FALSE(ParseImage(text, &img, &error));
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
            EXPECT_NE(error.find("line 2"), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ParseImage(text, &img, &error)) << error;
        // Only the line end is removed, whether LF or CRLF. In "ext F x\r\r\n" the first carriage
        // return belongs to the text and "\r\n" is the line end.
        ASSERT_EQ(img.extensions["F"], std::vector<std::string>{c.text});
        // Saved and read again, twice: nothing drifts.
        std::string saved = SerializeImage(img);
        CardImage again;
        ASSERT_TRUE(ParseImage(saved, &again, &error)) << error;
        EXPECT_EQ(again.extensions["F"], std::vector<std::string>{c.text});
        EXPECT_EQ(SerializeImage(again), saved);
        // For a text that ends in a carriage return, the saved line must match the hand-written
        // one exactly. That trailing carriage return must not be lost as part of the line end when
        // the file is read again.
        if (c.line.find("\r\r") != std::string::npos) {
            EXPECT_NE(saved.find(c.line), std::string::npos) << saved;
        }
    }
}

// Images have a size limit, well above any real card, checked before anything is read.
TEST(EmuImage, AnImageAboveTheSizeLimitIsRefused) {
    // The padding sits inside a comment line, so atLimit is a valid image of exactly
    // kMaxImageFileBytes bytes.
    const std::string head = "NVCARD-IMAGE 1\n#", tail = "\nstate 2\nend\n";
    std::string atLimit = head + std::string(kMaxImageFileBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(atLimit.size(), kMaxImageFileBytes);
    CardImage img;
    std::string error;
    ASSERT_TRUE(ParseImage(atLimit, &img, &error)) << error;
    EXPECT_EQ(img.state, 2);
    std::string above = atLimit;
    // Adding one byte inside the comment leaves the content valid. The refusal below therefore
    // comes from the size alone, which also shows the limit is inclusive.
    above.insert(head.size(), "x");
    EXPECT_FALSE(ParseImage(above, &img, &error));
    EXPECT_NE(error.find("limit"), std::string::npos) << error;

    // A file of a gigabyte (sparse: nothing is written) is refused by its size, by the card
    // and by the tools, and is left as it is.
    nvplibtest::TempDir dir;
    const std::string path = dir.File("huge.img");
    nvplibtest::WriteFile(path, atLimit);
    ASSERT_TRUE(LoadImageFile(path, &img, &error)) << error;
    // 1 << 30 is 1073741824 bytes.
    constexpr uintmax_t kHuge = uintmax_t{1} << 30;
    std::filesystem::resize_file(path, kHuge);
    EXPECT_FALSE(LoadImageFile(path, &img, &error));
    // The message gives the byte count that the file size was compared with.
    EXPECT_NE(error.find("larger than 4194304 bytes"), std::string::npos) << error;
    EmulatedCard card(path);
    std::vector<uint8_t> atr;
    EXPECT_EQ(card.PowerUp(&atr, &error), EmulatedCard::Outcome::Unreadable);
    EXPECT_NE(error.find("limit"), std::string::npos) << error;
    // Neither the failed load nor the failed power-up shortened or rewrote the file.
    EXPECT_EQ(std::filesystem::file_size(path), kHuge);
}

}  // namespace
