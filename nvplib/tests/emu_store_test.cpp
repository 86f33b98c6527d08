// A card image shared through its file: persistence, two users of one image, damaged
// images, and saves that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

#include "emulated_card.h"
#include "platform.h"
#include "test_util.h"

using namespace nvcard;
using nvplibtest::Bytes;
using nvplibtest::HexOf;

namespace {

// Send expects Outcome::Ok and returns the reply as hex, status word included. A failure is
// recorded without stopping the test, so the caller's comparison still runs.
std::string Send(EmulatedCard& card, std::vector<uint8_t> cmd) {
    std::vector<uint8_t> reply;
    std::string error;
    EXPECT_EQ(card.Transmit(cmd.data(), cmd.size(), &reply, &error), EmulatedCard::Outcome::Ok) << error;
    return HexOf(reply);
}

// Write builds C0 06, the address high and low bytes, a one-byte length and then the data. For
// example, Write(0x0100, {1, 2, 3}) gives C0 06 01 00 03 01 02 03.
std::vector<uint8_t> Write(uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c;
    c.reserve(5 + data.size());
    for (int b : {0xC0, 0x06, address >> 8, address & 0xFF, static_cast<int>(data.size())})
        c.push_back(static_cast<uint8_t>(b));
    for (uint8_t b : data) c.push_back(b);
    return c;
}

// Read builds C0 08, the address high and low bytes and the count n.
std::vector<uint8_t> Read(uint16_t address, uint8_t n) {
    return {0xC0, 0x08, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), n};
}

// No image file exists before PowerUp, and the file is there afterwards. The inner scope ends the
// card's life before the file is loaded directly.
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
        // After this C0 0C command with P1 01, the saved image has state 1.
        EXPECT_EQ(Send(card, Bytes({0xC0, 0x0C, 0x01, 0x00})), "90 00");
    }
    CardImage img;
    std::string error;
    ASSERT_TRUE(LoadImageFile(path, &img, &error)) << error;
    EXPECT_EQ(img.state, 1);
    // eeprom[0] is address 0x0100 in the default window. The fourth byte was never written and
    // holds FF.
    EXPECT_EQ(HexOf(img.eeprom.data(), 4), "01 02 03 FF");

    // A new card object on the same path reads the data back from the file alone.
    EmulatedCard again(path);
    EXPECT_EQ(Send(again, Read(0x0100, 4)), "01 02 03 FF 90 00");
}

// The writes of a and b alternate, and each card must then read the other's bytes. It could not if
// either one saved from an out-of-date copy of the image.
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
        // Index i is address 0x0100 + i, and index 0x100 + i is address 0x0200 + i.
        EXPECT_EQ(img.eeprom[i], 0xA0 + i);
        EXPECT_EQ(img.eeprom[0x100 + i], 0xB0 + i);
    }
}

// The file has no end line. Both power-up and a later command report Unreadable, and the file
// keeps its exact bytes.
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

    // Only the next file write fails, so the command after it fails and later ones can succeed.
    nvplat::FailNextWritesForTesting(1);
    EXPECT_EQ(Send(card, Write(0x0100, {8, 9})), "65 81");
    EXPECT_EQ(nvplibtest::ReadFile(path), before);
    // The earlier 07 stays, and both bytes of the failed write are gone from the card's memory as
    // well as from the file.
    EXPECT_EQ(Send(card, Read(0x0100, 2)), "07 FF 90 00");  // the card did not keep it either

    nvplat::FailNextWritesForTesting(1);
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x0C, 0x02, 0x00})), "65 81");
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x00, 0x00, 0x00, 0x00})), "00 01 02 90 00");
    // Once the failure has passed, the same write succeeds, so the card does not stay in an error
    // state.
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
    // The start command names key 01, which was set above. Its save fails, so it is answered 65
    // 81.
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x10, 0x21, 0x01, 4, 1, 2, 3, 4, 0})), "65 81");
    EXPECT_EQ(Send(card, Read(0x0100, 2)), "FF FF 90 00");  // plain, not enciphered
    // The C0 12 command is refused with 66 C1.
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x12, 0x00, 0x00})), "66 C1");
}

TEST(EmuStore, AnImageEditedFromOutsideIsPickedUpAtTheNextCommand) {
    nvplibtest::TempDir dir;
    std::string path = dir.File("card.img");
    EmulatedCard card(path);
    // Only the first reply byte is compared, because it belongs to the default application id.
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x0E, 0, 0, 0})).substr(0, 2), "4E");
    CardImage img = DefaultImage();
    img.applicationId = "Z";
    ASSERT_TRUE(SaveImageFile(path, img, nullptr));
    // The reply is now the single byte 5A, for "Z", followed by 90 00, so the card read the file
    // again before answering.
    EXPECT_EQ(Send(card, Bytes({0xC0, 0x0E, 0, 0, 0})), "5A 90 00");
}

// The names are sorted so the listing can be compared with a sorted list whatever order the
// directory gives.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Nobody but the file's owner can read it: no group or other bits natively; on Windows a
// DACL that lets in only the current user (and the operating system itself: Wine reports
// the DACL it derives from the Unix mode, which always names the system account).
void ExpectOwnerOnly(const std::string& path) {
#ifdef _WIN32
    // The security descriptor sd owns the memory the DACL points into, so it is freed only after
    // the loop.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &sd),
              ERROR_SUCCESS);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    char user[256];
    DWORD n = sizeof user;
    // The 256-byte buffer receives a TOKEN_USER structure followed by the user's SID.
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, n, &n));
    CloseHandle(token);
    ASSERT_NE(dacl, nullptr) << "no DACL: everyone may read " << path;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        // Only allow entries can let another account in, so every other type of entry is skipped.
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID sid = &ace->SidStart;
        EXPECT_TRUE(EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) ||
                    IsWellKnownSid(sid, WinLocalSystemSid))
            << "ACE " << i << " of " << path << " lets another account in";
    }
    LocalFree(sd);
#else
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask 077 selects the group and other permission bits, which must all be clear.
    EXPECT_EQ(st.st_mode & 077, 0u) << path << " mode " << std::oct << (st.st_mode & 0777);
#endif
}

// A writer killed between writing its temporary file and renaming it leaves a copy of the
// image with its keys: it is readable by its owner only, and the next save under the lock
// removes it (and nothing else).
TEST(EmuStore, AKilledWritersTemporaryFileIsRemovedAtTheNextSave) {
    nvplibtest::TempDir dir;
    std::string path = dir.File("card.img");
    EmulatedCard card(path);
    EXPECT_EQ(Send(card, Write(0x0100, {7})), "90 00");
    ExpectOwnerOnly(path);
    // These near-miss names must neither count as temporaries of card.img nor be removed. The
    // final listing expects every one of them to remain.
    const std::vector<std::string> others = {"card.img.tmp", "card.img.tmp.1", "card.img.tmp.1.2.3", "card.img.tmp.x.1",
                                             "other.img.tmp.1.2"};
    for (const std::string& name : others) nvplibtest::WriteFile(dir.File(name), "not ours");

    // The next write stops after its temporary file is written and before the rename, so the card
    // answers 65 81.
    nvplat::AbandonNextWritesForTesting(1);
    EXPECT_EQ(Send(card, Write(0x0100, {8})), "65 81");
    std::vector<std::string> left;
    for (const std::string& name : FilesIn(dir.path()))
        if (nvplat::IsTemporaryOf(path, name)) left.push_back(name);
    ASSERT_EQ(left.size(), 1u) << "the abandoned write left no temporary file";
    ExpectOwnerOnly(dir.File(left[0]));
    // The abandoned file holds the change that was not kept: 08 at address 0x0100.
    EXPECT_NE(nvplibtest::ReadFile(dir.File(left[0])).find("\neeprom 0100 08"), std::string::npos);

    // Another program's next save removes it, whatever its process number was.
    EmulatedCard other(path);
    EXPECT_EQ(Send(other, Write(0x0101, {9})), "90 00");
    std::vector<std::string> expected = others;
    expected.push_back("card.img");
    // The lock file stays beside the image after a save, so it belongs in the expected listing.
    expected.push_back("card.img.lock");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(dir.path()), expected);
    // 07 remains because the abandoned 08 was never renamed into place. The 09 at 0x0101 comes
    // from the other card's save.
    EXPECT_EQ(Send(card, Read(0x0100, 2)), "07 09 90 00");
}

}  // namespace
