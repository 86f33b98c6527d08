// A card image shared through its file: persistence, two users of one image, damaged
// images, and saves that fail.
#include <gtest/gtest.h>

#include "emulated_card.h"
#include "platform.h"
#include "test_util.h"

using namespace nvcard;
using nvplibtest::Bytes;
using nvplibtest::HexOf;

namespace {

std::string Send(EmulatedCard& card, std::vector<uint8_t> cmd) {
    std::vector<uint8_t> reply;
    std::string error;
    EXPECT_EQ(card.Transmit(cmd.data(), cmd.size(), &reply, &error), EmulatedCard::Outcome::Ok) << error;
    return HexOf(reply);
}

std::vector<uint8_t> Write(uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c;
    c.reserve(5 + data.size());
    for (int b : {0xC0, 0x06, address >> 8, address & 0xFF, static_cast<int>(data.size())})
        c.push_back(static_cast<uint8_t>(b));
    for (uint8_t b : data) c.push_back(b);
    return c;
}

std::vector<uint8_t> Read(uint16_t address, uint8_t n) {
    return {0xC0, 0x08, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), n};
}

TEST(EmuStore, ANewCardIsCreatedAtPowerUpAndKeepsWhatWasWritten) {
    nvplibtest::TempDir dir;
    std::string path = dir.File("card.img");
    {
        EmulatedCard card(path);
        std::vector<uint8_t> atr;
        std::string error;
        ASSERT_EQ(card.PowerUp(&atr, &error), EmulatedCard::Outcome::Ok) << error;
        EXPECT_EQ(HexOf(atr), "3B 07 4E 56 43 41 52 44 01");
        ASSERT_TRUE(nvplibtest::FileExists(path));
        EXPECT_EQ(Send(card, Write(0x0100, {1, 2, 3})), "90 00");
        EXPECT_EQ(Send(card, Bytes({0xC0, 0x0C, 0x01, 0x00})), "90 00");
    }
    CardImage img;
    std::string error;
    ASSERT_TRUE(LoadImageFile(path, &img, &error)) << error;
    EXPECT_EQ(img.state, 1);
    EXPECT_EQ(HexOf(img.eeprom.data(), 4), "01 02 03 FF");

    EmulatedCard again(path);
    EXPECT_EQ(Send(again, Read(0x0100, 4)), "01 02 03 FF 90 00");
}

TEST(EmuStore, TwoUsersOfOneImageDoNotLoseEachOthersWrites) {
    nvplibtest::TempDir dir;
    std::string path = dir.File("shared.img");
    EmulatedCard a(path), b(path);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Send(a, Write(static_cast<uint16_t>(0x0100 + i), {static_cast<uint8_t>(0xA0 + i)})), "90 00");
        EXPECT_EQ(Send(b, Write(static_cast<uint16_t>(0x0200 + i), {static_cast<uint8_t>(0xB0 + i)})), "90 00");
    }
    EXPECT_EQ(Send(a, Read(0x0200, 2)), "B0 B1 90 00");
    EXPECT_EQ(Send(b, Read(0x0100, 2)), "A0 A1 90 00");
    CardImage img;
    ASSERT_TRUE(LoadImageFile(path, &img, nullptr));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(img.eeprom[i], 0xA0 + i);
        EXPECT_EQ(img.eeprom[0x100 + i], 0xB0 + i);
    }
}

TEST(EmuStore, ADamagedImageIsReportedAndLeftAsItIs) {
    nvplibtest::TempDir dir;
    std::string path = dir.File("bad.img");
    const std::string damaged = "NVCARD-IMAGE 1\nstate 1\n";  // cut short: no end line
    nvplibtest::WriteFile(path, damaged);
    EmulatedCard card(path);
    std::vector<uint8_t> atr;
    std::string error;
    EXPECT_EQ(card.PowerUp(&atr, &error), EmulatedCard::Outcome::Unreadable);
    EXPECT_NE(error.find("no end line"), std::string::npos) << error;
    std::vector<uint8_t> reply;
    auto cmd = Write(0x0100, {1});
    EXPECT_EQ(card.Transmit(cmd.data(), cmd.size(), &reply, &error), EmulatedCard::Outcome::Unreadable);
    EXPECT_EQ(nvplibtest::ReadFile(path), damaged);
}

TEST(EmuStore, AChangeThatCannotBeSavedIsUndoneAndAnsweredWithEepromWriteError) {
    nvplibtest::TempDir dir;
    std::string path = dir.File("card.img");
    EmulatedCard card(path);
    EXPECT_EQ(Send(card, Write(0x0100, {7})), "90 00");
    std::string before = nvplibtest::ReadFile(path);

    nvplat::FailNextWritesForTesting(1);
    EXPECT_EQ(Send(card, Write(0x0100, {8, 9})), "65 81");
    EXPECT_EQ(nvplibtest::ReadFile(path), before);
    EXPECT_EQ(Send(card, Read(0x0100, 2)), "07 FF 90 00");  // the card did not keep it either

    nvplat::FailNextWritesForTesting(1);
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x0C, 0x02, 0x00})), "65 81");
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x00, 0x00, 0x00, 0x00})), "00 01 02 90 00");
    EXPECT_EQ(Send(card, Write(0x0100, {8, 9})), "90 00");
}

TEST(EmuStore, ASessionStartThatCannotBeSavedLeavesNoSessionRunning) {
    nvplibtest::TempDir dir;
    std::string path = dir.File("card.img");
    CardImage img = DefaultImage();
    img.keys[1].key = std::vector<uint8_t>(8, 0x5A);
    ASSERT_TRUE(SaveImageFile(path, img, nullptr));
    EmulatedCard card(path);

    // The host sees the start refused and runs no session, so neither may the card.
    nvplat::FailNextWritesForTesting(1);
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x10, 0x21, 0x01, 4, 1, 2, 3, 4, 0})), "65 81");
    EXPECT_EQ(Send(card, Read(0x0100, 2)), "FF FF 90 00");  // plain, not enciphered
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x12, 0x00, 0x00})), "66 C1");
}

TEST(EmuStore, AnImageEditedFromOutsideIsPickedUpAtTheNextCommand) {
    nvplibtest::TempDir dir;
    std::string path = dir.File("card.img");
    EmulatedCard card(path);
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x0E, 0, 0, 0})).substr(0, 2), "4E");
    CardImage img = DefaultImage();
    img.applicationId = "Z";
    ASSERT_TRUE(SaveImageFile(path, img, nullptr));
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x0E, 0, 0, 0})), "5A 90 00");
}

}  // namespace
