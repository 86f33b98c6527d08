// The card's file system: paths and wildcards, directories, listing, open modes and sharing,
// positions and records, tagged and raw data, lines, locks, rename and erase, limits, the
// session's life, and the file system in the card image.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "card.h"
#include "emulated_card.h"
#include "filesystem.h"
#include "session_transform.h"
#include "test_util.h"

using namespace nvcard;
using nvplibtest::HexOf;
namespace fsys = nvcard::fs;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies each character as one byte with no terminator, so B("") is an empty vector and B("\\") is
// the single byte 5C.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Takes the first argument by value and appends to that copy, so callers can pass braced lists or
// temporaries and get a fresh vector back.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Encodes a signed value big-endian, most significant byte first, through its unsigned twin:
// BE32(3) is 00 00 00 03 and BE32(-1) is FF FF FF FF, which the seek tests send as a negative
// position.
Bytes BE32(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
            static_cast<uint8_t>(u)};
}
// Two bytes big-endian, used for record lengths and listing entry numbers: Word(8) gives 00 08.
Bytes Word(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// The wire form the host sends: header, Lc and data when there are data, and the Le byte.
Bytes Frame(uint8_t p1, uint8_t p2, const Bytes& data, uint8_t le) {
    // Data longer than 255 bytes cannot be framed, since Lc is a single byte; the random test
    // keeps its data below that.
    Bytes f = {0xC0, 0x18, p1, p2};
    // With no data, no Lc byte is sent: Frame(0x83, 0, {}, 0) gives the five bytes C0 18 83 00 00.
    if (!data.empty()) {
        f.push_back(static_cast<uint8_t>(data.size()));
        f.insert(f.end(), data.begin(), data.end());
    }
    // Le is always present, even when zero.
    f.push_back(le);
    return f;
}

// Open mode bytes as the card gets them (share bits already inverted by the host).
enum : uint8_t {
    // A mode byte is the sum of one file mode, one access value and one share value: kOutput | kW
    // | kShared is 0x48 and kInput | kR | kExclusive is 0x37.
    kBinary = 0x20, kInput = 0x30, kOutput = 0x40, kRandom = 0x50, kAppend = 0x60,
    kR = 4, kW = 8, kRW = 12,
    kShared = 0, kDenyRead = 1, kDenyWrite = 2, kExclusive = 3,
};

// One parsed reply. err is the file error byte, left at 0xEE when the reply was too short to carry
// one; data is everything between that byte and the status word.
struct Reply {
    uint8_t err = 0xEE;
    Bytes data;
    // A two-byte big-endian number such as a file number: data 00 01 gives 1, and anything shorter
    // gives 0xFFFF.
    uint16_t Number() const { return data.size() >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0xFFFF; }
    // The first four data bytes big-endian, used for lengths and positions; 0 when fewer than four
    // came back.
    uint32_t Long() const {
        return data.size() >= 4 ? static_cast<uint32_t>(data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3]) : 0;
    }
    std::string Text() const { return std::string(data.begin(), data.end()); }
};

// Entries 7 and 9 get eight-byte keys, so encrypted sessions can start under those two numbers;
// the lock tests rely on 7 and 9 as keys the card holds.
CardImage ImageWithKeys() {
    CardImage img = DefaultImage();
    img.keys[7].key = Bytes(8, 0x77);
    img.keys[9].key = Bytes(8, 0x99);
    return img;
}

// Each test gets its own card built from the keyed image. Every Process call sets changed to say
// whether that one command altered the image, so a check of changed always concerns the last
// command sent.
class Fs : public ::testing::Test {
protected:
    Card card{ImageWithKeys()};
    bool changed = false;

    void SetUp() override { card.Reset(); }

    // Inside an encrypted session the test plays the host's side of the transform.
    std::unique_ptr<SessionTransform> host;

    // Inside a session the command is wrapped before it reaches the card and the reply is
    // unwrapped after, both in place; outside a session the frame passes unchanged.
    Bytes Exchange(Bytes f) {
        if (host) {
            EXPECT_EQ(host->WrapCommand(f), 0);
        }
        Bytes r = card.Process(f.data(), f.size(), &changed);
        if (host) {
            EXPECT_EQ(host->UnwrapReply(r), 0);
        }
        return r;
    }

    // Builds the frame, sends it, and splits the reply into error byte, data and status word.
    // Every file command must end in 90 00; file errors travel only in the first byte.
    Reply Cmd(uint8_t p1, uint8_t p2, const Bytes& data = {}, uint8_t le = 0) {
        Bytes f = Frame(p1, p2, data, le);
        Bytes r = Exchange(f);
        Reply out;
        EXPECT_GE(r.size(), 3u) << HexOf(f);
        EXPECT_EQ(HexOf(Bytes(r.end() - 2, r.end())), "90 00") << HexOf(f);
        // A reply too short to split yields the default Reply with err 0xEE, so the caller's
        // checks fail instead of reading past the reply.
        if (r.size() < 3) return out;
        // The error byte counts against the 255-byte limit, so at most 254 data bytes can come
        // back.
        EXPECT_LE(r.size() - 2, 255u) << "reply larger than the host's buffer";
        out.err = r[0];
        out.data.assign(r.begin() + 1, r.end() - 2);
        return out;
    }
    // Path commands carry P2 zero and the path as data, and answer with the error byte alone.
    uint8_t Path(uint8_t p1, const std::string& path) { return Cmd(p1, 0, B(path)).err; }
    uint8_t MkDir(const std::string& p) { return Path(0x80, p); }
    uint8_t RmDir(const std::string& p) { return Path(0x81, p); }
    uint8_t ChDir(const std::string& p) { return Path(0x82, p); }
    uint8_t Erase(const std::string& p) { return Path(0x86, p); }
    // The reply text is the current directory with the names as they were made, for example
    // "\\Data\\Sub".
    std::string CurDir() { return Cmd(0x83, 0).Text(); }
    // The data is the two-byte record length followed by the path, and the mode byte travels in
    // P2; a successful open returns the card's file number in two bytes.
    Reply Open(const std::string& path, uint8_t mode, uint16_t recordLength = 0) {
        return Cmd(0x89, mode, Cat(Word(recordLength), B(path)));
    }
    // Opens and expects success; returns the file number.
    uint8_t OpenOk(const std::string& path, uint8_t mode, uint16_t recordLength = 0) {
        // On failure Number() is 0xFFFF, so the cast returns 0xFF, which no valid file number
        // equals.
        Reply r = Open(path, mode, recordLength);
        EXPECT_EQ(r.err, 0) << path;
        return static_cast<uint8_t>(r.Number());
    }
    uint8_t Close(uint8_t f) { return Cmd(0x8A, f).err; }
    uint8_t Write(uint8_t f, const Bytes& b) { return Cmd(0xA2, f, b).err; }
    uint8_t Print(uint8_t f, const std::string& s) { return Write(f, B(s)); }
    // One length byte for the source name, then both names back to back: Rename("\\g", "\\G2")
    // sends 02 5C 67 5C 47 32.
    uint8_t Rename(const std::string& from, const std::string& to) {
        return Cmd(0x87, 0, Cat(Bytes{static_cast<uint8_t>(from.size())}, B(from + to))).err;
    }
    uint32_t Length(uint8_t f) { return Cmd(0x8D, f).Long(); }
    uint32_t Pos(uint8_t f) { return Cmd(0x8E, f).Long(); }
    // Positions are sent as four bytes and count from 1, in bytes for BINARY files and in records
    // for RANDOM files.
    uint8_t Seek(uint8_t f, int32_t pos) { return Cmd(0x8F, f, BE32(pos)).err; }
    // The end-of-file command answers FF FF at the end; any other data, including an empty error
    // reply, reads as not at the end.
    bool Eof(uint8_t f) { return HexOf(Cmd(0x90, f).data) == "FF FF"; }
    // The lock code goes in P2 and is followed by two key bytes and then the path; locks that use
    // no key still send both bytes.
    uint8_t Lock(const std::string& path, uint8_t code, uint8_t k1 = 0, uint8_t k2 = 0) {
        return Cmd(0xA7, code, Cat({k1, k2}, B(path))).err;
    }
    // Returns the seven-byte lock record as hex: read state, write state, custom state, the two
    // read key bytes, then the two write key bytes, as the lock tests trace.
    std::string LockInfo(const std::string& path) { return HexOf(Cmd(0xA8, 0, B(path)).data); }
    // The start command bypasses Exchange, so it is never wrapped by the transform of an earlier
    // session. A seven-byte reply carries four card random bytes after the first byte, and the
    // host transform is then built from the same key, the card random and the host random.
    uint8_t StartSession(uint8_t key) {
        const Bytes random = {1, 2, 3, 4};
        Bytes f = Cat({0xC0, 0x10, kAlgDes, key, 4}, Cat(random, {0}));
        Bytes r = card.Process(f.data(), f.size(), &changed);  // the start travels in clear
        // Any other reply length means no session started; host stays unset and later commands go
        // in clear.
        if (r.size() != 7) return 1;
        SessionStart start;
        start.algorithm = kAlgDes;
        start.keyNumber = key;
        start.key = card.image().keys.at(key).key;
        start.hostRandom = random;
        start.cardRandom.assign(r.begin() + 1, r.begin() + 5);
        host = std::make_unique<SessionTransform>(start);
        return 0;
    }
    // The end command is wrapped like any other command in the session and must unwrap to a bare
    // 90 00. Only after that is host cleared, so the commands that follow go in clear.
    void EndSession() {
        EXPECT_EQ(HexOf(Exchange({0xC0, 0x12, 0, 0})), "90 00");
        host.reset();
    }
    // A file with the given content, closed again.
    void MakeFile(const std::string& path, const Bytes& content) {
        // OUTPUT creates the file or empties an existing one. A failing ASSERT here returns only
        // from this helper, so the calling test goes on.
        uint8_t f = OpenOk(path, kOutput | kW | kShared);
        ASSERT_EQ(Write(f, content), 0);
        ASSERT_EQ(Close(f), 0);
    }
    // First asks for the number of matches, then fetches each entry by number from 1 to that
    // count, joining the names with spaces. A refused count becomes "error N" with N in decimal,
    // so the cases can compare refusals as text.
    std::string Listing(const std::string& spec) {
        Reply count = Cmd(0x84, 0, B(spec));
        if (count.err != 0) return "error " + std::to_string(count.err);
        std::string names;
        for (uint16_t i = 1; i <= count.Number(); ++i) {
            Reply e = Cmd(0x85, 0, Cat(Word(i), B(spec)));
            EXPECT_EQ(e.err, 0);
            names += (names.empty() ? "" : " ") + e.Text();
        }
        return names;
    }
};

// ---- paths and names ----------------------------------------------------------------------

TEST(FsPaths, ResolveAgainstTheCurrentDirectory) {
    // Names of 32 characters are accepted and 33 are refused, so 32 is the longest name.
    const std::string name32(32, 'n'), name33(33, 'n');
    // Each case gives the current directory, the path, the expected error, the upper-cased full
    // key and the last name as written. For example "..\\..\\..\\x" from \A\B climbs past the root
    // and stops there, giving \X; a trailing backslash is dropped; doubled separators, wildcards,
    // spaces and quotes are refused.
    struct Case { const char* cwd; const char* path; uint8_t err; const char* key; const char* name; } cases[] = {
        {"\\", "data", 0, "\\DATA", "data"},
        {"\\", "\\Data\\Log.txt", 0, "\\DATA\\LOG.TXT", "Log.txt"},
        {"\\", "/a/b", 0, "\\A\\B", "b"},
        {"\\A\\B", "c", 0, "\\A\\B\\C", "c"},
        {"\\A\\B", "..", 0, "\\A", "A"},
        {"\\A\\B", "..\\..\\..\\x", 0, "\\X", "x"},
        {"\\A\\B", ".", 0, "\\A\\B", "B"},
        {"\\A", "\\", 0, "\\", ""},
        {"\\A", "sub\\", 0, "\\A\\SUB", "sub"},
        {"\\", "a\\.\\b", 0, "\\A\\B", "b"},
        {"\\", "", fsys::kBadFilename, "", ""},
        {"\\", "a\\\\b", fsys::kBadFilename, "", ""},
        {"\\", "a*", fsys::kBadFilename, "", ""},
        {"\\", "a b", fsys::kBadFilename, "", ""},
        {"\\", "a\"b", fsys::kBadFilename, "", ""},
        {"\\", "C:\\x", fsys::kInvalidDrive, "", ""},
        {"\\", name32.c_str(), 0, "", ""},
        {"\\", name33.c_str(), fsys::kNameTooLong, "", ""},
    };
    for (const Case& c : cases) {
        std::string key, name;
        EXPECT_EQ(fsys::ResolvePath(c.cwd, c.path, &key, &name), c.err) << c.cwd << " " << c.path;
        // An empty key means only the error is checked, as in the 32-character case.
        if (c.err != 0 || *c.key == '\0') continue;
        EXPECT_EQ(key, c.key) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
    // A full path longer than 254 characters cannot be made.
    std::string deep;
    // Each piece is a backslash and 31 letters, 32 characters, and eight pieces make 256.
    for (int i = 0; i < 8; ++i) deep += "\\" + std::string(31, 'a' + i);  // 256 characters
    std::string key, name;
    EXPECT_EQ(fsys::ResolvePath("\\", deep, &key, &name), fsys::kNameTooLong);
    // Dropping the first three characters and adding one backslash gives 256 - 3 + 1 = 254, the
    // longest full path accepted.
    EXPECT_EQ(fsys::ResolvePath("\\", "\\" + deep.substr(3), &key, &name), 0);  // 254
}

// Matching ignores case; '?' takes exactly one character and '*' any run including none, so "*.*"
// matches a name with no dot, "L?G" misses "lg", and "*" matches the empty name.
TEST(FsPaths, Wildcards) {
    const std::string a30(30, 'a');
    struct Case { const char* pattern; const char* name; bool match; } cases[] = {
        {"*", "anything.txt", true},     {"*.TXT", "log.txt", true},   {"*.txt", "LOG.TXT", true},
        {"*.txt", "log.dat", false},     {"L?G.*", "log.txt", true},   {"L?G", "lg", false},
        {"*.*", "noext", true},          {"a*b*c", "aXbYc", true},     {"a*b*c", "aXbY", false},
        {"?", "", false},                {"*", "", true},              {"**x", "abx", true},
        {"*a*a*a*a*a*a*b", a30.c_str(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(fsys::MatchName(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// ---- directories ------------------------------------------------------------------------

TEST_F(Fs, DirectoriesAndTheCurrentDirectory) {
    // A fresh session starts at the root.
    EXPECT_EQ(CurDir(), "\\");
    EXPECT_EQ(MkDir("Data"), 0);
    EXPECT_TRUE(changed);
    // MkDir changes the image, which the changed flag shows; ChDir below does not.
    EXPECT_EQ(MkDir("Data\\Sub"), 0);
    EXPECT_EQ(ChDir("data\\sub"), 0);
    EXPECT_FALSE(changed);  // the current directory belongs to the session, not the image
    // The lookup ignored case, yet the reply keeps the names as made.
    EXPECT_EQ(CurDir(), "\\Data\\Sub");  // the names as they were made
    EXPECT_EQ(ChDir(".."), 0);
    EXPECT_EQ(CurDir(), "\\Data");
    MakeFile("f.txt", B("x"));

    // MkDir refuses an existing name whatever its case or trailing backslash, and the root; a
    // missing parent gives FileNotFound and a file as parent gives NotDirectory. RmDir refuses the
    // root, ".", and \Data, the current directory at this point.
    struct Case { uint8_t p1; const char* path; uint8_t err; } cases[] = {
        {0x80, "Sub", fsys::kFileAlreadyExists},   {0x80, "SUB\\", fsys::kFileAlreadyExists},
        {0x80, "\\", fsys::kFileAlreadyExists},    {0x80, "nope\\x", fsys::kFileNotFound},
        {0x80, "f.txt\\x", fsys::kNotDirectory},   {0x80, "", fsys::kBadFilename},
        {0x80, "a?", fsys::kBadFilename},          {0x80, "A:", fsys::kInvalidDrive},
        {0x82, "nope", fsys::kFileNotFound},       {0x82, "f.txt", fsys::kNotDirectory},
        {0x81, "\\", fsys::kAccessDenied},         {0x81, ".", fsys::kAccessDenied},
        {0x81, "\\Data", fsys::kAccessDenied},     {0x81, "nope", fsys::kFileNotFound},
        {0x81, "f.txt", fsys::kNotDirectory},
    };
    for (const Case& c : cases) EXPECT_EQ(Path(c.p1, c.path), c.err) << std::hex << int(c.p1) << " " << c.path;
    EXPECT_EQ(ChDir("\\"), 0);
    // Data still holds Sub and f.txt.
    EXPECT_EQ(RmDir("data"), fsys::kDirNotEmpty);
    EXPECT_EQ(RmDir("data\\sub"), 0);
    EXPECT_EQ(Erase("data\\f.txt"), 0);
    EXPECT_EQ(RmDir("data"), 0);
    // Only the identity serial survives the removals: directories took none, and f.txt took id 1,
    // so the serial stays at 1 with no entries left.
    EXPECT_EQ(Listing(""), "");
    // No entries are left; the serial of file identities stays, so none is given twice.
    EXPECT_EQ(card.image().extensions, (std::map<std::string, std::vector<std::string>>{{"fs", {"serial 1"}}}));
}

TEST_F(Fs, AFullDirectoryListing) {
    // Two directories and five files, one of them inside Data, make six entries at the root.
    for (const char* d : {"Data", "Bin"}) ASSERT_EQ(MkDir(d), 0);
    for (const char* f : {"readme.txt", "Log.TXT", "a.dat", "Data\\x.txt", "noext"}) MakeFile(f, B("1"));
    // Every entry, files and directories, in upper-case name order, counted from 1.
    const std::string all = "a.dat Bin Data Log.TXT noext readme.txt";
    struct Case { const char* spec; std::string names; } cases[] = {
        {"", all},                       {"*", all},
        {"*.*", all},                    {"*.txt", "Log.TXT readme.txt"},
        {"?????", "a.dat noext"},        {"data", "Data"},
        {"data\\", "x.txt"},            {"\\data\\*.TXT", "x.txt"},
        {"*.none", ""},                  {"nope\\*", "error 4"},
        {"a.dat\\*", "error 18"},       {"d*\\*", "error 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(Listing(c.spec), c.names) << c.spec;
    ASSERT_EQ(ChDir("Data"), 0);
    EXPECT_EQ(Listing(""), "x.txt");
    // ".." resolves from \Data to the root, which lists the full set.
    EXPECT_EQ(Listing(".."), all);
    // Entry numbers outside 1 to the count, and a frame without the entry number.
    EXPECT_EQ(Cmd(0x85, 0, Cat(Word(0), B("*"))).err, fsys::kFileNotFound);
    // With one match, entry 2 lies past the count and answers FileNotFound, like entry 0. A single
    // data byte cannot hold the two-byte entry number, so that frame gets BadParameter.
    EXPECT_EQ(Cmd(0x85, 0, Cat(Word(2), B("*"))).err, fsys::kFileNotFound);
    EXPECT_EQ(Cmd(0x85, 0, Bytes{0}).err, fsys::kBadParameter);
}

// The attribute command returns two bytes. The root and a directory share one value and a file has
// another; the lookup ignores case, and a missing path returns an error with no data.
TEST_F(Fs, AttributesOfFilesAndDirectories) {
    ASSERT_EQ(MkDir("d"), 0);
    MakeFile("d\\f", {});
    struct Case { const char* path; uint8_t err; const char* attr; } cases[] = {
        {"\\", 0, "00 50"}, {"d", 0, "00 50"}, {"d\\f", 0, "00 40"}, {"D\\F", 0, "00 40"}, {"x", 4, ""},
    };
    for (const Case& c : cases) {
        Reply r = Cmd(0xA9, 0, B(c.path));
        EXPECT_EQ(r.err, c.err) << c.path;
        EXPECT_EQ(HexOf(r.data), c.attr) << c.path;
    }
}

// ---- rename and erase -------------------------------------------------------------------

TEST_F(Fs, RenameFilesAndDirectories) {
    // Builds \a\b\f.txt and \g, then stands inside \a\b so the renames below can move the
    // session's own directory.
    ASSERT_EQ(MkDir("a"), 0);
    ASSERT_EQ(MkDir("a\\b"), 0);
    MakeFile("a\\b\\f.txt", B("data"));
    MakeFile("g", B("g"));
    ASSERT_EQ(ChDir("a\\b"), 0);
    // Refusals: a missing source; a target that exists, here the directory \a; a target whose
    // parent is missing or is a file; the root as source; moving \a into its own subtree; and a
    // wildcard in the target.
    struct Case { const char* from; const char* to; uint8_t err; } refused[] = {
        {"\\nope", "\\x", fsys::kFileNotFound},       {"\\g", "\\a", fsys::kFileAlreadyExists},
        {"\\g", "\\nope\\g", fsys::kRenameError},     {"\\g", "\\g\\h", fsys::kRenameError},
        {"\\", "\\x", fsys::kRenameError},            {"\\a", "\\a\\b\\c", fsys::kRecursiveRename},
        {"\\g", "\\x*", fsys::kBadFilename},
    };
    for (const Case& c : refused) EXPECT_EQ(Rename(c.from, c.to), c.err) << c.from << " " << c.to;
    EXPECT_EQ(Rename("\\g", "\\G2"), 0);
    // \g2 and \G2 share one upper-cased key, so the rename finds nothing to do and succeeds.
    EXPECT_EQ(Rename("\\g2", "\\g2"), 0);  // the same name: nothing to do
    EXPECT_EQ(Rename("\\G2", "\\a\\moved"), 0);
    // Renaming \a moves everything under it, and the current directory \a\b becomes \Top\b.
    EXPECT_EQ(Rename("\\a", "\\Top"), 0);  // a directory takes its contents, and the session follows
    EXPECT_EQ(CurDir(), "\\Top\\b");
    EXPECT_EQ(Listing("\\top\\*"), "b moved");
    uint8_t f = OpenOk("f.txt", kInput | kR | kShared);
    EXPECT_EQ(Length(f), 4u);
    // An open file cannot be renamed, nor can a directory that holds one.
    EXPECT_EQ(Rename("f.txt", "h.txt"), fsys::kFileOpen);
    EXPECT_EQ(Rename("\\top", "\\top2"), fsys::kFileOpen);
    // The length byte must lie inside the data.
    EXPECT_EQ(Cmd(0x87, 0, Bytes{5, 'a'}).err, fsys::kBadParameter);
    // A length byte of 5 with one following byte, and an empty frame, both give BadParameter.
    EXPECT_EQ(Cmd(0x87, 0, {}).err, fsys::kBadParameter);
}

TEST_F(Fs, EraseOneFileOrEveryMatchOrNothing) {
    ASSERT_EQ(MkDir("d"), 0);
    // The directory keep.txt matches "*.txt" but stays, since only data files are erased.
    ASSERT_EQ(MkDir("d\\keep.txt"), 0);  // a directory: never erased by a pattern
    for (const char* n : {"d\\a.txt", "d\\b.txt", "d\\c.dat"}) MakeFile(n, B("x"));
    // Directories, the root, and "d\\" (which names d itself) answer NotDataFile; a wildcard is
    // allowed only in the last part.
    EXPECT_EQ(Erase("d"), fsys::kNotDataFile);
    EXPECT_EQ(Erase("\\"), fsys::kNotDataFile);
    EXPECT_EQ(Erase("d\\nope"), fsys::kFileNotFound);
    EXPECT_EQ(Erase("d\\*.none"), fsys::kFileNotFound);
    EXPECT_EQ(Erase("d\\"), fsys::kNotDataFile);
    EXPECT_EQ(Erase("*\\a.txt"), fsys::kBadFilename);
    uint8_t f = OpenOk("d\\b.txt", kInput | kR | kShared);
    // b.txt is open, so the whole pattern erase is refused and a.txt survives too, as the listing
    // shows.
    EXPECT_EQ(Erase("d\\*.txt"), fsys::kFileOpen);
    EXPECT_EQ(Listing("d\\"), "a.txt b.txt c.dat keep.txt");  // nothing erased
    ASSERT_EQ(Close(f), 0);
    // With nothing open, both matching files go at once and the directory keep.txt stays.
    EXPECT_EQ(Erase("d\\*.txt"), 0);
    EXPECT_EQ(Listing("d\\"), "c.dat keep.txt");
    EXPECT_EQ(Erase("D\\C.DAT"), 0);
}

// ---- open modes and sharing ---------------------------------------------------------------

TEST_F(Fs, OpenModesOnMissingAndExistingFiles) {
    // Each case opens, checks length and position, and closes again, so every successful open gets
    // file number 1.
    MakeFile("have", B("abc"));
    ASSERT_EQ(MkDir("dir"), 0);
    // INPUT and BINARY start at position 1, while APPEND starts one past the end (3 bytes gives
    // 4). BINARY, RANDOM and APPEND create a missing file even with read-only access. Mode nibbles
    // 0x00, 0x10 and 0x70 are invalid. INPUT must be read-only, OUTPUT write-only, and APPEND
    // needs write access. A record length of 0x8000 is too long.
    struct Case { const char* path; uint8_t mode; uint16_t recordLength; uint8_t err; uint32_t length, pos; } cases[] = {
        {"have", kInput | kR, 0, 0, 3, 1},
        {"have", kBinary | kRW, 0, 0, 3, 1},
        {"have", kAppend | kW, 0, 0, 3, 4},
        {"have", kAppend | kRW, 0, 0, 3, 4},
        {"have", kRandom | kRW, 1, 0, 3, 1},
        {"new1", kBinary | kR, 0, 0, 0, 1},       // made by BINARY, RANDOM, APPEND and OUTPUT
        {"new2", kRandom | kW, 0, 0, 0, 1},
        {"new3", kAppend | kW, 0, 0, 0, 1},
        {"nope", kInput | kR, 0, fsys::kFileNotFound, 0, 0},
        {"nope\\x", kOutput | kW, 0, fsys::kFileNotFound, 0, 0},
        {"have\\x", kOutput | kW, 0, fsys::kNotDirectory, 0, 0},
        {"dir", kInput | kR, 0, fsys::kNotDataFile, 0, 0},
        {"\\", kBinary | kRW, 0, fsys::kNotDataFile, 0, 0},
        {"x*", kBinary | kRW, 0, fsys::kBadFilename, 0, 0},
        {"have", 0x10 | kR, 0, fsys::kInvalidMode, 0, 0},
        {"have", 0x70 | kR, 0, fsys::kInvalidMode, 0, 0},
        {"have", 0x00 | kR, 0, fsys::kInvalidMode, 0, 0},
        {"have", kBinary, 0, fsys::kInvalidAccess, 0, 0},
        {"have", kInput | kW, 0, fsys::kInvalidAccess, 0, 0},
        {"have", kInput | kRW, 0, fsys::kInvalidAccess, 0, 0},
        {"have", kOutput | kR, 0, fsys::kInvalidAccess, 0, 0},
        {"have", kOutput | kRW, 0, fsys::kInvalidAccess, 0, 0},
        {"have", kAppend | kR, 0, fsys::kInvalidAccess, 0, 0},
        {"have", kRandom | kRW, 0x8000, fsys::kRecordTooLong, 0, 0},
    };
    for (const Case& c : cases) {
        Reply r = Open(c.path, c.mode, c.recordLength);
        EXPECT_EQ(r.err, c.err) << c.path << " " << std::hex << int(c.mode);
        if (r.err != 0) continue;
        uint8_t f = static_cast<uint8_t>(r.Number());
        EXPECT_EQ(f, 1) << "the lowest free number";
        EXPECT_EQ(Length(f), c.length) << c.path << " " << std::hex << int(c.mode);
        EXPECT_EQ(Pos(f), c.pos) << c.path << " " << std::hex << int(c.mode);
        EXPECT_EQ(Close(f), 0);
    }
    // OUTPUT empties an existing file.
    uint8_t f = OpenOk("have", kOutput | kW);
    // The existing three bytes are gone. A single data byte cannot hold the record length, so that
    // open gets BadParameter.
    EXPECT_EQ(Length(f), 0u);
    EXPECT_EQ(Cmd(0x89, kBinary | kRW, Bytes{0}).err, fsys::kBadParameter);  // no record length
}

// The second open must pass both ways: its access against the first open's deny bits, and its own
// deny bits against the first open's access. A write-only opener that denies reading still admits
// an APPEND writer. The open of "F" shows that sharing checks ignore case.
TEST_F(Fs, TwoOpensWithConflictingShareModes) {
    MakeFile("f", B("data"));
    struct Case { uint8_t first, second; bool allowed; } cases[] = {
        {kInput | kR | kShared, kInput | kR | kShared, true},
        {kInput | kR | kShared, kBinary | kRW | kShared, true},
        {kInput | kR | kDenyWrite, kInput | kR | kShared, true},
        {kInput | kR | kDenyWrite, kBinary | kRW | kShared, false},   // the first keeps writers out
        {kInput | kR | kDenyRead, kInput | kR | kShared, false},      // and readers
        {kInput | kR | kExclusive, kAppend | kW | kShared, false},
        {kBinary | kW | kDenyRead, kAppend | kW | kShared, true},
        {kInput | kR | kShared, kBinary | kRW | kDenyRead, false},    // the second would lock out a reader
        {kAppend | kW | kShared, kInput | kR | kDenyWrite, false},    // or a writer
        {kAppend | kW | kShared, kInput | kR | kDenyRead, true},
    };
    for (const Case& c : cases) {
        OpenOk("f", c.first);
        Reply second = Open("F", c.second);
        EXPECT_EQ(second.err, c.allowed ? 0 : fsys::kSharingViolation) << std::hex << int(c.first) << " " << int(c.second);
        // Closing all after each case lets the next case start with no open files.
        Cmd(0x8B, 0);  // close all
    }
    // A refused open changes nothing: OUTPUT does not empty the file it may not open.
    uint8_t first = OpenOk("f", kInput | kR | kExclusive);
    // The refused OUTPUT open leaves the file's four bytes in place.
    EXPECT_EQ(Open("f", kOutput | kW).err, fsys::kSharingViolation);
    EXPECT_EQ(Length(first), 4u);
}

// Opens fill numbers 1 upward to kMaxOpenFiles; one more is refused, and after closing 5 the next
// open reuses 5, the lowest free number.
TEST_F(Fs, FileNumbersAreChosenByTheCard) {
    MakeFile("f", {});
    for (int i = 1; i <= fsys::kMaxOpenFiles; ++i) EXPECT_EQ(OpenOk("f", kInput | kR | kShared), i);
    EXPECT_EQ(Open("f", kInput | kR | kShared).err, fsys::kTooManyOpenFiles);
    EXPECT_EQ(Close(5), 0);
    EXPECT_EQ(OpenOk("f", kInput | kR | kShared), 5);
    // Numbers outside the valid range get BadFilenum for both close and length.
    struct Case { uint8_t number; uint8_t err; } cases[] = {{0, fsys::kBadFilenum}, {17, fsys::kBadFilenum},
                                                           {255, fsys::kBadFilenum}};
    for (const Case& c : cases) {
        EXPECT_EQ(Close(c.number), c.err) << int(c.number);
        EXPECT_EQ(Cmd(0x8D, c.number).err, c.err) << int(c.number);
    }
    // After closing all, 3 is a valid number but not open, so it answers FileNotOpen instead, for
    // close, position and write alike.
    EXPECT_EQ(Cmd(0x8B, 0).err, 0);
    EXPECT_EQ(Close(3), fsys::kFileNotOpen);
    EXPECT_EQ(Cmd(0x8E, 3).err, fsys::kFileNotOpen);
    EXPECT_EQ(Write(3, B("x")), fsys::kFileNotOpen);
}

// ---- data -------------------------------------------------------------------------------

TEST_F(Fs, AppendAfterReopen) {
    // "first\r\n" is seven bytes, so reopening in APPEND places the position at 8.
    uint8_t f = OpenOk("log", kAppend | kW);
    ASSERT_EQ(Print(f, "first\r\n"), 0);
    ASSERT_EQ(Close(f), 0);
    f = OpenOk("log", kAppend | kW);
    EXPECT_EQ(Pos(f), 8u);
    ASSERT_EQ(Seek(f, 1), 0);  // APPEND writes at the end wherever the position was
    // The seek to 1 is ignored by the writes, which still land at the end.
    ASSERT_EQ(Print(f, "second\n"), 0);
    ASSERT_EQ(Print(f, "third"), 0);
    ASSERT_EQ(Close(f), 0);
    // Both "\r\n" and "\n" end a line, and the final unterminated "third" still reads as a line. A
    // further line read gives ReadError, and a write to an INPUT file gives InvalidAccess.
    f = OpenOk("log", kInput | kR);
    std::string lines;
    while (!Eof(f)) lines += "[" + Cmd(0x9C, f).Text() + "]";
    EXPECT_EQ(lines, "[first][second][third]");
    EXPECT_EQ(Cmd(0x9C, f).err, fsys::kReadError);
    EXPECT_EQ(Write(f, B("x")), fsys::kInvalidAccess);
}

// Record length 8. Writing record 3 first fills records 1 and 2 with zeros and pads "third" to a
// whole record, giving 3 x 8 = 24 bytes, with the position then at record 4.
TEST_F(Fs, RandomAccessByRecord) {
    uint8_t f = OpenOk("rec", kRandom | kRW, 8);
    EXPECT_EQ(Cmd(0x94, f, Cat(BE32(3), B("third"))).err, 0);
    EXPECT_EQ(Length(f), 24u);  // records 1 and 2 filled with zeros, record 3 whole
    EXPECT_EQ(Pos(f), 4u);
    // Writes at the current record: records 1 and 2, leaving the position at 3.
    EXPECT_EQ(Seek(f, 1), 0);
    EXPECT_EQ(Cmd(0x93, f, B("first")).err, 0);
    EXPECT_EQ(Cmd(0x93, f, B("second")).err, 0);
    EXPECT_EQ(Pos(f), 3u);
    // Nine bytes do not fit an eight-byte record.
    EXPECT_EQ(Cmd(0x93, f, B("too long!")).err, fsys::kRecordTooLong);
    // Reading a given record returns it whole with its zero padding and moves the position past
    // it, from 2 to 3.
    Reply r = Cmd(0x92, f, BE32(2), 8);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(HexOf(r.data), HexOf(Cat(B("second"), {0, 0})));
    EXPECT_EQ(Pos(f), 3u);
    // Reading five bytes at the current record gives "third" and moves to record 4, past the end,
    // so Eof holds and a further read fails. Asking for nine bytes exceeds the record length.
    EXPECT_EQ(Cmd(0x91, f, {}, 5).Text(), "third");
    EXPECT_EQ(Pos(f), 4u);
    EXPECT_TRUE(Eof(f));
    EXPECT_EQ(Cmd(0x91, f, {}, 1).err, fsys::kReadError);
    EXPECT_EQ(Cmd(0x91, f, {}, 9).err, fsys::kRecordTooLong);
    // Positions start at 1, so 0 and -1 are refused, while a position past the end is accepted.
    struct Case { int32_t pos; uint8_t err; } seeks[] = {{0, fsys::kSeekError}, {-1, fsys::kSeekError}, {100, 0}};
    for (const Case& c : seeks) EXPECT_EQ(Seek(f, c.pos), c.err) << c.pos;
    // A two-byte position gives BadParameter.
    EXPECT_EQ(Cmd(0x8F, f, Bytes{0, 1}).err, fsys::kBadParameter);
    // Sequential forms do not work on records; records do not work on sequential files.
    EXPECT_EQ(Write(f, B("x")), fsys::kInvalidMode);
    EXPECT_EQ(Cmd(0x9C, f).err, fsys::kInvalidMode);
    uint8_t g = OpenOk("seq", kOutput | kW);
    EXPECT_EQ(Cmd(0x93, g, B("x")).err, fsys::kInvalidMode);
    // A record length of 0 means 128.
    uint8_t h = OpenOk("r128", kRandom | kRW);
    EXPECT_EQ(Cmd(0x94, h, Cat(BE32(2), B("x"))).err, 0);
    EXPECT_EQ(Length(h), 256u);
}

// In BINARY files, positions are byte numbers from 1, so an empty file sits at 1, which is already
// the end.
TEST_F(Fs, BinaryPositionsCountFromOne) {
    uint8_t f = OpenOk("bin", kBinary | kRW);
    EXPECT_EQ(Pos(f), 1u);
    EXPECT_TRUE(Eof(f));
    // Writing "hello" at 1 leaves the position at 6.
    EXPECT_EQ(Cmd(0x93, f, B("hello")).err, 0);
    EXPECT_EQ(Pos(f), 6u);
    // Writing "!" at byte 8 zero-fills bytes 6 and 7. Reading four bytes from 5 then gives 'o' 00
    // 00 '!' and moves to 9, the end.
    EXPECT_EQ(Cmd(0x94, f, Cat(BE32(8), B("!"))).err, 0);  // a gap fills with zeros
    EXPECT_EQ(Length(f), 8u);
    EXPECT_EQ(HexOf(Cmd(0x92, f, BE32(5), 4).data), "6F 00 00 21");
    EXPECT_TRUE(Eof(f));
    // From 2, four bytes give "ello" and the position 6; the sequential read of two more reaches
    // 8.
    EXPECT_EQ(Seek(f, 2), 0);
    EXPECT_FALSE(Eof(f));
    EXPECT_EQ(Cmd(0x91, f, {}, 4).Text(), "ello");
    EXPECT_EQ(Cmd(0x97, f, {}, 2).err, 0);  // the sequential read works on BINARY files too
    // At 8 only one byte remains, so a three-byte read fails whole.
    EXPECT_EQ(Cmd(0x91, f, {}, 3).err, fsys::kReadError);  // past the end: nothing read, nothing moved
    EXPECT_EQ(Pos(f), 8u);
    // A zero-length read returns no data.
    EXPECT_EQ(Cmd(0x97, f, {}, 0).data.size(), 0u);
    // Le 255 cannot come back beside the file error byte.
    EXPECT_EQ(Cmd(0x91, f, {}, 255).err, fsys::kBadParameter);
    // Le 254 fits the buffer, but eight bytes cannot supply it from position 1, so the read fails.
    EXPECT_EQ(Cmd(0x92, f, BE32(1), 254).err, fsys::kReadError);
}

// Each written value starts with a tag byte. Tag 1 carries one unsigned byte, tag 2 two signed
// bytes, tag 3 four bytes, tag 4 a four-byte single, and tag 5 a length byte and a string. The
// integer read widens to four bytes: C8 gives 00 00 00 C8 and FF FF gives FF FF FF FF.
TEST_F(Fs, TaggedValuesAndRawBytes) {
    uint8_t f = OpenOk("t", kBinary | kRW);
    // The fixed-size string read zero-fills or cuts to Le, yet still moves past the whole value,
    // since the raw read that follows gets "raw\n".
    struct Value { Bytes written; uint8_t p1; uint8_t le; const char* back; } values[] = {
        {{0x01, 0xC8}, 0x98, 0, "00 00 00 C8"},                              // long 200
        {{0x02, 0x01, 0x2C}, 0x98, 0, "00 00 01 2C"},                        // long 300
        {{0x02, 0xFF, 0xFF}, 0x98, 0, "FF FF FF FF"},                        // long -1
        {{0x03, 0x00, 0x01, 0x11, 0x70}, 0x98, 0, "00 01 11 70"},            // long 70000
        {{0x04, 0x3F, 0x80, 0x00, 0x00}, 0x99, 0, "3F 80 00 00"},            // single 1.0
        {{0x05, 0x02, 'H', 'i'}, 0x9A, 0, "48 69"},                          // string
        {{0x05, 0x00}, 0x9A, 0, ""},                                         // empty string
        {{0x05, 0x03, 1, 2, 3}, 0x9B, 5, "01 02 03 00 00"},                  // fixed size, filled
        {{0x05, 0x03, 1, 2, 3}, 0x9B, 2, "01 02"},                           // fixed size, cut
        {B("raw\n"), 0x97, 4, "72 61 77 0A"},                                // raw bytes
    };
    for (const Value& v : values) ASSERT_EQ(Write(f, v.written), 0);
    ASSERT_EQ(Seek(f, 1), 0);
    for (const Value& v : values) {
        Reply r = Cmd(v.p1, f, {}, v.le);
        EXPECT_EQ(r.err, 0) << HexOf(v.written);
        EXPECT_EQ(HexOf(r.data), v.back) << HexOf(v.written);
    }
    EXPECT_TRUE(Eof(f));
    // A typed read of the wrong kind is refused and leaves the position.
    ASSERT_EQ(Seek(f, 1), 0);
    // At position 1 stands a tag-1 integer, so reading it as a single, a string or a fixed string
    // fails, and the position stays at 1.
    struct Mismatch { uint8_t p1; uint8_t le; } wrong[] = {{0x99, 0}, {0x9A, 0}, {0x9B, 1}};
    for (const Mismatch& m : wrong) EXPECT_EQ(Cmd(m.p1, f, {}, m.le).err, fsys::kReadError) << std::hex << int(m.p1);
    EXPECT_EQ(Pos(f), 1u);
    // Le 0 on the fixed-size read returns nothing and leaves the position.
    EXPECT_EQ(Cmd(0x9B, f, {}, 0).err, 0);  // Le 0 reads nothing
    EXPECT_EQ(Pos(f), 1u);
    // A cut-off value at the end of the file.
    ASSERT_EQ(Seek(f, static_cast<int32_t>(Length(f)) + 1), 0);
    // Appends tag 3 with only one of its four bytes. Seeking to the new length minus 1 lands on
    // that tag byte, so the integer read finds the value cut off and fails.
    ASSERT_EQ(Write(f, {0x03, 0x00}), 0);
    ASSERT_EQ(Seek(f, static_cast<int32_t>(Length(f)) - 1), 0);
    EXPECT_EQ(Cmd(0x98, f).err, fsys::kReadError);
}

// Writes "a\r\n\nb\rc\n", then a 254-character line, a 255-character line, and "last". A lone "\r"
// does not end a line, so the first write yields "a", "" and "b\rc".
TEST_F(Fs, LinesAndTheirLimits) {
    uint8_t f = OpenOk("lines", kOutput | kW);
    std::string longest(254, 'x');
    ASSERT_EQ(Print(f, "a\r\n\nb\rc\n"), 0);
    ASSERT_EQ(Print(f, longest + "\n"), 0);
    ASSERT_EQ(Print(f, longest), 0);
    ASSERT_EQ(Print(f, "y\n"), 0);
    ASSERT_EQ(Print(f, "last"), 0);
    ASSERT_EQ(Close(f), 0);
    f = OpenOk("lines", kInput | kR);
    for (const std::string& line : {std::string("a"), std::string(""), std::string("b\rc"), longest})
        EXPECT_EQ(Cmd(0x9C, f).Text(), line);
    uint32_t before = Pos(f);
    // The 255-character line is refused whole and the position stays at its start.
    EXPECT_EQ(Cmd(0x9C, f).err, fsys::kRecordTooLong);  // 255 characters: not cut, not skipped
    EXPECT_EQ(Pos(f), before);
    // Skipping 255 characters plus "\n" is 256 bytes, landing on "last".
    EXPECT_EQ(Seek(f, static_cast<int32_t>(before) + 256), 0);
    EXPECT_EQ(Cmd(0x9C, f).Text(), "last");
    EXPECT_TRUE(Eof(f));
}

// Positions count from 1, so one byte written at kCapacity makes the file exactly kCapacity long.
// The next byte, or any later position, gives OutOfMemory, and so does a single byte in another
// file, since the capacity is shared by all files.
TEST_F(Fs, CapacityOfTheCard) {
    // Data: 64 KiB in all.
    uint8_t f = OpenOk("big", kBinary | kRW);
    EXPECT_EQ(Cmd(0x94, f, Cat(BE32(static_cast<int32_t>(fsys::kCapacity)), B("x"))).err, 0);
    EXPECT_EQ(Cmd(0x93, f, B("y")).err, fsys::kOutOfMemory);
    EXPECT_EQ(Cmd(0x94, f, Cat(BE32(0x7FFFFFFF), B("y"))).err, fsys::kOutOfMemory);
    EXPECT_EQ(Length(f), fsys::kCapacity);
    uint8_t g = OpenOk("other", kOutput | kW);
    EXPECT_EQ(Print(g, "z"), fsys::kOutOfMemory);
    Cmd(0x8B, 0);
    // Entries: 128 files and directories.
    for (size_t i = 2; i < fsys::kMaxEntries; ++i) ASSERT_EQ(MkDir("d" + std::to_string(i)), 0) << i;
    // "big" and "other" plus the directories d2 up to d(kMaxEntries - 1) make kMaxEntries entries.
    // A new directory or file is then refused, but an existing file still opens.
    EXPECT_EQ(MkDir("one-more"), fsys::kTooManyCardFiles);
    EXPECT_EQ(Open("one-more", kOutput | kW).err, fsys::kTooManyCardFiles);
    EXPECT_EQ(Open("big", kInput | kR).err, 0);  // existing files still open
}

// ---- locks --------------------------------------------------------------------------------

TEST_F(Fs, AKeyedLockRefusesAReadUntilTheKeyIsGiven) {
    // Locking a file under key 7 is refused outside a session on that key and accepted inside one.
    // The record then shows read state 02 with key bytes 07 FF.
    MakeFile("secret", B("xyz"));
    // Locking with a key needs a session under it, so nobody locks with a key they lack.
    EXPECT_EQ(Lock("secret", 0x06, 7, 0xFF), fsys::kAccessDenied);
    ASSERT_EQ(StartSession(7), 0);
    EXPECT_EQ(Lock("secret", 0x06, 7, 0xFF), 0);
    EXPECT_EQ(LockInfo("secret"), "02 00 00 07 FF 00 00");
    EndSession();

    // Outside the session a read open is refused, while APPEND still writes and an unlock is
    // refused.
    EXPECT_EQ(Open("secret", kInput | kR).err, fsys::kAccessDenied);
    uint8_t w = OpenOk("secret", kAppend | kW);  // writing is not locked
    EXPECT_EQ(Print(w, "!"), 0);
    ASSERT_EQ(Close(w), 0);
    EXPECT_EQ(Lock("secret", 0x14), fsys::kAccessDenied);  // nor can it be unlocked

    ASSERT_EQ(StartSession(9), 0);  // the wrong key
    // A session under key 9 does not satisfy a lock on key 7.
    EXPECT_EQ(Open("secret", kInput | kR).err, fsys::kAccessDenied);
    EndSession();
    ASSERT_EQ(StartSession(7), 0);
    uint8_t f = OpenOk("secret", kInput | kR);
    EXPECT_EQ(Cmd(0x97, f, {}, 4).Text(), "xyz!");
    // The lock is checked at every read: without the session the open file reads no more.
    EndSession();
    // The file number is still open, but with the session ended the read is refused; a new session
    // under 7 lets the same number read again. Unlocking under 7 clears the whole record.
    ASSERT_EQ(Seek(f, 1), 0);
    EXPECT_EQ(Cmd(0x97, f, {}, 1).err, fsys::kAccessDenied);
    ASSERT_EQ(StartSession(7), 0);
    EXPECT_EQ(Cmd(0x97, f, {}, 1).Text(), "x");
    EXPECT_EQ(Lock("secret", 0x14), 0);
    EXPECT_EQ(LockInfo("secret"), "00 00 00 00 00 00 00");
}

// Code 0x0A sets a write lock on keys 7 and 9, accepted inside a session on 9. The record shows
// write state 02 and key bytes 07 09.
TEST_F(Fs, TwoKeyLocksOpenWithEitherKey) {
    MakeFile("f", B("1"));
    ASSERT_EQ(StartSession(9), 0);
    EXPECT_EQ(Lock("f", 0x0A, 7, 9), 0);  // write lock, keys 7 and 9
    EXPECT_EQ(LockInfo("f"), "00 02 00 00 00 07 09");
    EndSession();
    // Without a session, writing, erasing and renaming are refused, while reading is allowed; a
    // session under 7, the other key, admits the APPEND open.
    EXPECT_EQ(Open("f", kAppend | kW).err, fsys::kAccessDenied);
    EXPECT_EQ(Erase("f"), fsys::kAccessDenied);
    EXPECT_EQ(Rename("f", "g"), fsys::kAccessDenied);
    EXPECT_EQ(Open("f", kInput | kR).err, 0);
    Cmd(0x8B, 0);
    ASSERT_EQ(StartSession(7), 0);
    EXPECT_EQ(OpenOk("f", kAppend | kW), 1);
}

TEST_F(Fs, LockCodesAndTheLockRecord) {
    MakeFile("f", {});
    ASSERT_EQ(MkDir("d"), 0);
    // Read and write states fill bytes one and two, set by their own codes and cleared by their
    // own unlock codes, and key bytes are ignored by locks without keys. A custom lock sets byte
    // three to 02, refuses further lock changes, and its unlock leaves 01, not 00.
    struct Case { uint8_t code; uint8_t k1, k2; uint8_t err; const char* record; } cases[] = {
        {0x04, 0, 0, 0, "03 00 00 00 00 00 00"},            // read forbidden
        {0x08, 5, 5, 0, "03 03 00 00 00 00 00"},            // write forbidden; the key bytes are not used
        {0x14, 0, 0, 0, "00 03 00 00 00 00 00"},            // read allowed again
        {0x1C, 0, 0, 0, "00 00 00 00 00 00 00"},            // both allowed
        {0x0C, 0, 0, 0, "03 03 00 00 00 00 00"},            // both forbidden
        {0x1C, 0, 0, 0, "00 00 00 00 00 00 00"},
        {0x0E, 7, 0x55, fsys::kBadParameter, ""},           // no key 0x55 on the card
        {0x06, 0x55, 0xFF, fsys::kBadParameter, ""},
        {0x05, 0, 0, fsys::kBadParameter, ""},              // one key: the host sends two
        {0x16, 7, 0xFF, fsys::kBadParameter, ""},           // keys with an unlock
        {0x02, 0, 0, fsys::kBadParameter, ""},              // custom locks have no keys
        {0x24, 0, 0, fsys::kBadParameter, ""},
        {0x00, 0, 0, 0, "00 00 02 00 00 00 00"},            // custom lock
        {0x04, 0, 0, fsys::kAccessDenied, ""},              // a custom-locked file is frozen
        {0x10, 0, 0, 0, "00 00 01 00 00 00 00"},            // custom unlock
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lock("f", c.code, c.k1, c.k2), c.err) << std::hex << int(c.code);
        if (c.err == 0) {
            EXPECT_EQ(LockInfo("f"), c.record) << std::hex << int(c.code);
        }
    }
    // Lock information and locking both refuse a directory, and a missing file answers
    // FileNotFound. A frame with one data byte lacks the two key bytes.
    EXPECT_EQ(Cmd(0xA8, 0, B("d")).err, fsys::kNotDataFile);
    EXPECT_EQ(Cmd(0xA8, 0, B("nope")).err, fsys::kFileNotFound);
    EXPECT_EQ(Lock("d", 0x04), fsys::kNotDataFile);
    EXPECT_EQ(Cmd(0xA7, 0x04, Bytes{0}).err, fsys::kBadParameter);
}

// Under a custom lock, OUTPUT, BINARY read-write, erase and rename are all refused, while an INPUT
// open still reads the data.
TEST_F(Fs, ACustomLockFreezesTheFile) {
    MakeFile("f", B("keep"));
    ASSERT_EQ(Lock("f", 0x00), 0);
    EXPECT_EQ(Open("f", kOutput | kW).err, fsys::kAccessDenied);
    EXPECT_EQ(Open("f", kBinary | kRW).err, fsys::kAccessDenied);
    EXPECT_EQ(Erase("f"), fsys::kAccessDenied);
    EXPECT_EQ(Rename("f", "g"), fsys::kAccessDenied);
    uint8_t r = OpenOk("f", kInput | kR);
    EXPECT_EQ(Cmd(0x97, r, {}, 4).Text(), "keep");
    ASSERT_EQ(Close(r), 0);
    // A file opened for writing before the lock writes no more.
    ASSERT_EQ(Lock("f", 0x10), 0);
    // The APPEND open before the lock stays open, but its write is refused once the lock is back.
    uint8_t w = OpenOk("f", kAppend | kW);
    ASSERT_EQ(Lock("f", 0x00), 0);
    EXPECT_EQ(Print(w, "x"), fsys::kAccessDenied);
    // At most 16 files are custom-locked at one time.
    for (size_t i = 1; i < fsys::kMaxCustomLocks; ++i) {
        // f already holds one custom lock, so kMaxCustomLocks - 1 more files reach the limit and
        // "last" is refused. Locking f again succeeds without taking a new place.
        MakeFile("c" + std::to_string(i), {});
        ASSERT_EQ(Lock("c" + std::to_string(i), 0x00), 0) << i;
    }
    MakeFile("last", {});
    EXPECT_EQ(Lock("last", 0x00), fsys::kTooManyCustomLocks);
    EXPECT_EQ(Lock("f", 0x00), 0);  // locking a locked file again takes no second place
}

// ---- frame and session --------------------------------------------------------------------

TEST_F(Fs, FrameChecksAndUnknownSubCommands) {
    // Unknown sub-commands give NotImplemented. Path, directory, close-all and attribute commands
    // reject a nonzero P2 or data they do not take. None of these changes the image.
    struct Case { uint8_t p1, p2; Bytes data; uint8_t err; } cases[] = {
        {0x88, 0, {}, fsys::kNotImplemented},  {0x95, 1, {}, fsys::kNotImplemented},
        {0xFF, 0, {}, fsys::kNotImplemented},  {0x80, 1, B("x"), fsys::kBadParameter},
        {0x83, 0, B("x"), fsys::kBadParameter}, {0x8B, 2, {}, fsys::kBadParameter},
        {0xA9, 1, B("x"), fsys::kBadParameter},
    };
    for (const Case& c : cases) EXPECT_EQ(Cmd(c.p1, c.p2, c.data).err, c.err) << std::hex << int(c.p1);
    EXPECT_FALSE(changed);
}

// Ending a session leaves the open file and its four bytes in place. A reset closes every file
// number and returns to the root, and the data written before it is still there under a new number
// 1.
TEST_F(Fs, AResetClosesFilesAndReturnsToTheRoot) {
    ASSERT_EQ(MkDir("d"), 0);
    ASSERT_EQ(ChDir("d"), 0);
    uint8_t f = OpenOk("f", kOutput | kW);
    ASSERT_EQ(Print(f, "kept"), 0);
    // Ending an encrypted session is not a reset.
    ASSERT_EQ(StartSession(7), 0);
    EndSession();
    EXPECT_EQ(Length(f), 4u);
    card.Reset();
    EXPECT_EQ(Cmd(0x8D, f).err, fsys::kFileNotOpen);
    EXPECT_EQ(CurDir(), "\\");
    uint8_t g = OpenOk("d\\f", kInput | kR);
    EXPECT_EQ(g, 1);
    EXPECT_EQ(Cmd(0x97, g, {}, 4).Text(), "kept");
}

// The snapshot is taken before the open, and the image still equals it at the end. So the BINARY
// open of an existing file, the refused write at a huge record and the refused read all leave the
// image as it was, and the position stays at 1.
TEST_F(Fs, ARefusedCommandChangesNothing) {
    MakeFile("f", B("abc"));
    CardImage before = card.image();
    uint8_t f = OpenOk("f", kBinary | kRW);
    EXPECT_EQ(Cmd(0x94, f, Cat(BE32(0x7FFFFFFF), B("x"))).err, fsys::kOutOfMemory);
    EXPECT_FALSE(changed);
    EXPECT_EQ(Cmd(0x91, f, {}, 9).err, fsys::kReadError);
    EXPECT_EQ(Pos(f), 1u);
    EXPECT_EQ(card.image(), before);
}

// Random file commands from a small vocabulary of names, modes and sizes: every reply fits
// the host's buffer and carries a file error byte, a refused command changes nothing, and
// the file system in the image always loads again.
TEST(FsRandom, CommandsNeverBreakTheCardOrItsImage) {
    // A fixed seed replays the same 8000 commands on every run, so a failure can be reproduced.
    Card card(ImageWithKeys());
    card.Reset();
    std::mt19937 rng(77);
    // Names, opens and data commands come often, closing everything seldom.
    const uint8_t nameCommands[] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0xA7, 0xA8, 0xA9, 0x88, 0xFF, 0x8A};
    // 0xA2 appears three times and 0x93 twice, so writes come up more often than other data
    // commands.
    const uint8_t dataCommands[] = {0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x92, 0x93, 0x94, 0x97,
                             0x98, 0x99, 0x9A, 0x9B, 0x9C, 0xA2, 0xA2, 0xA2, 0x93};
    const char* names[] = {"a", "B", "c.txt", "d", "..", "*", "?.txt", "x y", "C:"};
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto path = [&] {
        // One path in three is absolute.
        std::string p = pick(3) == 0 ? "\\" : "";
        // Each path has one or two parts; five times in six a part comes from the first four plain
        // names, otherwise from all nine, including "..", wildcards, a space and a drive.
        for (size_t k = 0, n = 1 + pick(2); k < n; ++k) p += (k ? "\\" : "") + std::string(names[pick(pick(6) ? 4 : 9)]);
        return B(p);
    };
    // Writes the low `bytes` bytes of v big-endian: number(2, 3) gives 00 03.
    auto number = [&](int bytes, uint32_t v) {
        Bytes out;
        for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
        return out;
    };
    const uint16_t recordLengths[] = {0, 1, 8, 200, 0x8000};
    const uint8_t keys[] = {7, 9, 0xFF, 0x55};
    for (int i = 0; i < 8000; ++i) {
        size_t kind = pick(100);
        // Out of 100 draws: 25 opens, 45 data commands, 1 close-all, and 29 name commands.
        uint8_t p1 = kind < 25 ? 0x89 : kind < 70 ? dataCommands[pick(sizeof dataCommands)] : kind < 71 ? 0x8B : nameCommands[pick(sizeof nameCommands)];
        // P2 is usually a file number from 1 to 3, and one time in sixteen a random byte.
        uint8_t p2 = static_cast<uint8_t>(pick(16) == 0 ? rng() : 1 + pick(3));
        uint8_t le = static_cast<uint8_t>(pick(8) == 0 ? rng() : pick(12));
        Bytes data;
        switch (p1) {
        case 0x80: case 0x81: case 0x82: case 0x84: case 0x86: case 0xA8: case 0xA9: p2 = 0; data = path(); break;
        case 0x83: case 0x8B: p2 = 0; break;
        case 0x85: p2 = 0; data = Cat(number(2, static_cast<uint32_t>(pick(5))), path()); break;
        case 0x87: {
            p2 = 0;
            Bytes from = path();
            data = Cat(Cat({static_cast<uint8_t>(from.size())}, from), path());
            break;
        }
        case 0x89:
            // Mode nibble 2 to 6, access 4, 8 or 12, and a share value from 0 to 3, so most modes
            // are valid while record lengths and paths still vary.
            p2 = static_cast<uint8_t>((2 + pick(5)) * 0x10 | (1 + pick(3)) * 4 | pick(4));
            data = Cat(number(2, recordLengths[pick(5)]), path());
            break;
        case 0x8F: case 0x92: data = number(4, pick(8) ? static_cast<uint32_t>(pick(40)) : static_cast<uint32_t>(rng())); break;
        case 0x94: data = Cat(number(4, static_cast<uint32_t>(pick(40))), Bytes(pick(12), 0x33)); break;
        case 0x93: data = Bytes(pick(12), 0x44); break;
        case 0xA2: {
            const Bytes forms[] = {{1, 5}, {2, 0x80, 0}, {3, 1, 2, 3, 4}, {4, 0x3F, 0x80, 0, 0}, {5, 2, 'h', 'i'}, B("line\r\n"), {}};
            data = forms[pick(7)];
            break;
        }
        case 0xA7: p2 = static_cast<uint8_t>(pick(0x20)); data = Cat({keys[pick(4)], keys[pick(4)]}, path()); break;
        default: break;
        }
        // One frame in eight gets data of random length, 0 to 255 bytes, filled with a random
        // byte, giving malformed frames for every command.
        if (pick(8) == 0) data.resize(pick(256), static_cast<uint8_t>(rng()));
        Bytes f = Frame(p1, p2, data, le);
        CardImage before = card.image();
        bool changed = false;
        Bytes r = card.Process(f.data(), f.size(), &changed);
        // The error byte, at most 254 data bytes and the status word make at most 257 bytes.
        ASSERT_GE(r.size(), 3u) << HexOf(f);
        ASSERT_LE(r.size(), 257u) << HexOf(f);
        ASSERT_EQ(HexOf(Bytes(r.end() - 2, r.end())), "90 00") << HexOf(f);
        // Any refused command must leave both the changed flag and the image untouched.
        if (r[0] != 0) {
            ASSERT_FALSE(changed) << HexOf(f);
            ASSERT_TRUE(card.image() == before) << HexOf(f);
        }
        // Reloads the stored tree every 500 commands and after each change, so a change that
        // breaks the stored lines is caught at the command that made it.
        if (i % 500 == 0 || changed) {
            fsys::Tree tree;
            std::string error;
            auto lines = card.image().extensions.find(fsys::kModule);
            if (lines != card.image().extensions.end()) {
                ASSERT_TRUE(fsys::LoadTree(lines->second, &tree, &error)) << error << " after " << HexOf(f);
            }
        }
    }
    // At the end, the whole image must serialize and parse back equal.
    CardImage parsed;
    std::string error;
    ASSERT_TRUE(ParseImage(SerializeImage(card.image()), &parsed, &error)) << error;
    EXPECT_EQ(parsed, card.image());
}

// ---- the image ----------------------------------------------------------------------------

TEST(FsImage, TheTreeRoundTripsThroughTheImage) {
    // Node fields in order: name as written, directory flag, data, read lock, write lock, custom
    // state. Each lock is a kind followed by two key bytes.
    fsys::Tree tree;
    tree.nodes["\\DATA"] = fsys::Node{"Data", true, {}, {}, {}, 0};
    tree.nodes["\\DATA\\LOG.TXT"] = fsys::Node{"Log.txt", false, B("a\r\nb"), {fsys::kKeyed, 7, 0xFF},
                                               {fsys::kForbidden, 0, 0}, fsys::kCustomLocked};
    tree.nodes["\\E"] = fsys::Node{"e", false, {}, {}, {}, fsys::kCustomUnlocked};
    // One line per node, in key order. Paths are built from names as written; each lock prints as
    // three hex bytes (keyed 02 with keys 07 FF, forbidden 03); data is upper-case hex, so
    // "a\r\nb" becomes 610D0A62.
    std::vector<std::string> lines = fsys::SaveTree(tree);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "dir \\Data");
    EXPECT_EQ(lines[1], "file \\Data\\Log.txt read=0207FF write=030000 custom=2 data=610D0A62");
    EXPECT_EQ(lines[2], "file \\e read=000000 write=000000 custom=1 data=");
    fsys::Tree back;
    std::string error;
    ASSERT_TRUE(fsys::LoadTree(lines, &back, &error)) << error;
    EXPECT_EQ(back, tree);

    // Through the whole image text as well.
    CardImage img = DefaultImage();
    // The tree's lines are stored under the module's name among the image's extensions, and must
    // survive the full image text.
    img.extensions[fsys::kModule] = lines;
    CardImage parsed;
    ASSERT_TRUE(ParseImage(SerializeImage(img), &parsed, &error)) << error;
    EXPECT_EQ(parsed, img);
}

TEST(FsImage, LinesThatDoNotMakeATreeAreRefused) {
    // Refused lines: a missing path, an unknown word, a relative path, a space in a name, the root
    // as a directory, a missing data field, a read state of 01, custom 3, an odd-length hex
    // string, and a missing parent.
    const char* bad[] = {
        "dir",
        "folder \\x",
        "dir x",
        "dir \\a b",
        "dir \\",
        "file \\f read=000000 write=000000 custom=0",
        "file \\f read=010000 write=000000 custom=0 data=",
        "file \\f read=000000 write=000000 custom=3 data=",
        "file \\f read=000000 write=000000 custom=0 data=ABC",
        "dir \\nope\\x",
    };
    for (const char* line : bad) {
        fsys::Tree t;
        EXPECT_FALSE(fsys::LoadTree({line}, &t, nullptr)) << line;
    }
    fsys::Tree t;
    // Two paths that differ only in case, and a file used as a parent, are refused across lines.
    EXPECT_FALSE(fsys::LoadTree({"dir \\a", "dir \\A"}, &t, nullptr));
    EXPECT_FALSE(fsys::LoadTree({"file \\a read=000000 write=000000 custom=0 data=", "dir \\a\\b"}, &t, nullptr));
}

// The stored line names a directory whose parent is missing. A file command answers error byte 14
// with status 90 00. changed starts true, so reading false proves the command cleared it, and the
// image is kept as it was.
TEST(FsImage, ADamagedFileSystemAnswersBadFileChainAndIsLeftAsItIs) {
    CardImage img = DefaultImage();
    img.extensions[fsys::kModule] = {"dir \\nope\\x"};
    Card card(img);
    card.Reset();
    bool changed = true;
    Bytes cmd = Frame(0x80, 0, B("y"), 0);
    EXPECT_EQ(HexOf(card.Process(cmd.data(), cmd.size(), &changed)), "14 90 00");
    EXPECT_FALSE(changed);
    EXPECT_EQ(card.image(), img);
}

// Files live in the image file: another card object on the same image (another program, or
// the same one later) sees every acknowledged change.
std::string Send(EmulatedCard& c, const Bytes& cmd) {
    // Sends through the emulated card and expects an Ok outcome. The returned hex includes the
    // error byte and the status word.
    std::vector<uint8_t> reply;
    std::string error;
    EXPECT_EQ(c.Transmit(cmd.data(), cmd.size(), &reply, &error), EmulatedCard::Outcome::Ok) << error;
    return HexOf(reply);
}

TEST(FsImage, FilesSurviveTheProcess) {
    nvplibtest::TempDir dir;
    const std::string path = dir.File("card.img");
    // A local copy of the function, used as send within this test.
    auto send = Send;
    {
        EmulatedCard card(path);
        std::vector<uint8_t> atr;
        ASSERT_EQ(card.PowerUp(&atr, nullptr), EmulatedCard::Outcome::Ok);
        EXPECT_EQ(send(card, Frame(0x80, 0, B("Data"), 0)), "00 90 00");
        // "00 00 01" is error 0 followed by file number 1.
        EXPECT_EQ(send(card, Frame(0x89, kOutput | kW, Cat(Word(0), B("Data\\Log.txt")), 0)), "00 00 01 90 00");
        EXPECT_EQ(send(card, Frame(0xA2, 1, B("one\n"), 0)), "00 90 00");
        // Tag 1 with byte 2A writes the integer 42.
        EXPECT_EQ(send(card, Frame(0xA2, 1, {0x01, 0x2A}, 0)), "00 90 00");
        // No close: what was acknowledged is already in the file.
    }
    // Leaving the scope destroyed the card without a close. The stored lines carry the "ext fs"
    // prefix, the serial, and the file with its data "one\n" 01 2A and id 1.
    std::string text = nvplibtest::ReadFile(path);
    EXPECT_NE(text.find("ext fs dir \\Data\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ext fs serial 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ext fs file \\Data\\Log.txt read=000000 write=000000 custom=0 data=6F6E650A012A id=1\n"),
              std::string::npos)
        << text;
    EmulatedCard again(path);
    std::vector<uint8_t> atr;
    ASSERT_EQ(again.PowerUp(&atr, nullptr), EmulatedCard::Outcome::Ok);
    // A new card object on the same file finds the upper-case path, reads the line "one", then
    // widens the tagged 2A to four bytes.
    EXPECT_EQ(send(again, Frame(0x89, kInput | kR, Cat(Word(0), B("\\DATA\\LOG.TXT")), 0)), "00 00 01 90 00");
    EXPECT_EQ(send(again, Frame(0x9C, 1, {}, 0)), "00 6F 6E 65 90 00");
    EXPECT_EQ(send(again, Frame(0x98, 1, {}, 0)), "00 00 00 00 2A 90 00");
}

// Two programs on one image (two readers holding the same card image) share the files but
// each has its own open files and current directory.
TEST(FsImage, TwoProgramsShareTheFilesNotTheSession) {
    // Both objects open the same image file, so files are shared while each keeps its own session.
    nvplibtest::TempDir dir;
    const std::string path = dir.File("card.img");
    EmulatedCard a(path), b(path);
    std::vector<uint8_t> atr;
    ASSERT_EQ(a.PowerUp(&atr, nullptr), EmulatedCard::Outcome::Ok);
    ASSERT_EQ(b.PowerUp(&atr, nullptr), EmulatedCard::Outcome::Ok);
    EXPECT_EQ(Send(a, Frame(0x80, 0, B("d"), 0)), "00 90 00");
    EXPECT_EQ(Send(a, Frame(0x82, 0, B("d"), 0)), "00 90 00");
    EXPECT_EQ(Send(a, Frame(0x89, kOutput | kW | kExclusive, Cat(Word(0), B("f")), 0)), "00 00 01 90 00");
    EXPECT_EQ(Send(a, Frame(0xA2, 1, B("abc"), 0)), "00 90 00");
    // 5C is a backslash, so b is still at the root after a changed directory.
    EXPECT_EQ(Send(b, Frame(0x83, 0, {}, 0)), "00 5C 90 00");  // b is still at the root
    // a's exclusive open does not reach b's session; b sees what a wrote.
    EXPECT_EQ(Send(b, Frame(0x89, kInput | kR, Cat(Word(0), B("d\\f")), 0)), "00 00 01 90 00");
    // b reads what a wrote, though a opened the file exclusively.
    EXPECT_EQ(Send(b, Frame(0x97, 1, {}, 3)), "00 61 62 63 90 00");
    // b may erase a file a holds open (only this session's open files count); a's file
    // number then answers FileNotFound until a closes it.
    EXPECT_EQ(Send(b, Frame(0x8B, 0, {}, 0)), "00 90 00");
    // b has closed all its own files, so nothing in its session blocks the erase. a's write then
    // gets 04 while its close still succeeds.
    EXPECT_EQ(Send(b, Frame(0x86, 0, B("d\\f"), 0)), "00 90 00");
    EXPECT_EQ(Send(a, Frame(0xA2, 1, B("x"), 0)), "04 90 00");
    EXPECT_EQ(Send(a, Frame(0x8A, 1, {}, 0)), "00 90 00");
    // b removes a's current directory: a is back at the root.
    EXPECT_EQ(Send(b, Frame(0x81, 0, B("d"), 0)), "00 90 00");
    // With d removed by b, a's current directory reads as the root.
    EXPECT_EQ(Send(a, Frame(0x83, 0, {}, 0)), "00 5C 90 00");
}

// An open file number stands for the file it opened, not for its path: when another
// program erases the file and creates a new one at the same path, the old number answers
// FileNotFound for reads and writes until it is closed, and the new file is untouched.
// Files of an image written before files had identities behave the same.
TEST(FsImage, AStaleFileNumberNeverReachesAFileCreatedAnewAtItsPath) {
    // Runs once with a fresh image and once with an image whose file line has no id field, and
    // expects the same results.
    for (bool oldImage : {false, true}) {
        SCOPED_TRACE(oldImage ? "image without file identities" : "new image");
        nvplibtest::TempDir dir;
        const std::string path = dir.File("card.img");
        if (oldImage) {
            CardImage img = DefaultImage();
            img.extensions[fsys::kModule] = {"file \\X.TXT read=000000 write=000000 custom=0 data=6F6C64"};
            std::string error;
            ASSERT_TRUE(SaveImageFile(path, img, &error)) << error;
        }
        EmulatedCard a(path), b(path);
        std::vector<uint8_t> atr;
        ASSERT_EQ(a.PowerUp(&atr, nullptr), EmulatedCard::Outcome::Ok);
        ASSERT_EQ(b.PowerUp(&atr, nullptr), EmulatedCard::Outcome::Ok);
        const Bytes openX = Cat(Word(0), B("\\X.TXT"));
        // a holds \X.TXT exclusively as number 1 and writes "old". b then erases it, and a's next
        // write gets 04.
        EXPECT_EQ(Send(a, Frame(0x89, kBinary | kRW | kExclusive, openX, 0)), "00 00 01 90 00");
        EXPECT_EQ(Send(a, Frame(0xA2, 1, B("old"), 0)), "00 90 00");

        EXPECT_EQ(Send(b, Frame(0x86, 0, B("\\X.TXT"), 0)), "00 90 00");
        EXPECT_EQ(Send(a, Frame(0xA2, 1, B("AAAA"), 0)), "04 90 00");
        // b makes a new file at the same path with 13 bytes and closes it.
        EXPECT_EQ(Send(b, Frame(0x89, kOutput | kW, openX, 0)), "00 00 01 90 00");
        EXPECT_EQ(Send(b, Frame(0xA2, 1, B("B-DATA-B-DATA"), 0)), "00 90 00");
        EXPECT_EQ(Send(b, Frame(0x8A, 1, {}, 0)), "00 90 00");

        // Every use of a's number fails, however a reaches the file.
        EXPECT_EQ(Send(a, Frame(0x8F, 1, BE32(1), 0)), "04 90 00");
        // Positioning, writing, reading and length through the stale number all answer 04.
        EXPECT_EQ(Send(a, Frame(0xA2, 1, B("AAAA"), 0)), "04 90 00");
        EXPECT_EQ(Send(a, Frame(0x94, 1, Cat(BE32(1), B("AAAA")), 0)), "04 90 00");
        EXPECT_EQ(Send(a, Frame(0x97, 1, {}, 4)), "04 90 00");
        EXPECT_EQ(Send(a, Frame(0x92, 1, BE32(1), 4)), "04 90 00");
        EXPECT_EQ(Send(a, Frame(0x8D, 1, {}, 0)), "04 90 00");
        // The stale number holds nothing either: a may open the new file (the old open was
        // exclusive) and rename it.
        EXPECT_EQ(Send(a, Frame(0x89, kInput | kR | kExclusive, openX, 0)), "00 00 02 90 00");
        // Number 1 is still held, so a's new open gets 2; the exclusive open succeeds, and it
        // reads b's 13 bytes. The length byte 5 covers "X.TXT", so the two renames move the file
        // away and back.
        EXPECT_EQ(Send(a, Frame(0x97, 2, {}, 13)), "00 " + HexOf(B("B-DATA-B-DATA")) + " 90 00");
        EXPECT_EQ(Send(a, Frame(0x8A, 2, {}, 0)), "00 90 00");
        EXPECT_EQ(Send(a, Frame(0x87, 0, Cat({5}, B("X.TXTY.TXT")), 0)), "00 90 00");
        EXPECT_EQ(Send(a, Frame(0x87, 0, Cat({5}, B("Y.TXTX.TXT")), 0)), "00 90 00");

        // b reads the same 13 bytes and then hits the end, so none of a's "AAAA" writes reached
        // the new file.
        EXPECT_EQ(Send(b, Frame(0x89, kInput | kR, openX, 0)), "00 00 01 90 00");
        EXPECT_EQ(Send(b, Frame(0x97, 1, {}, 13)), "00 " + HexOf(B("B-DATA-B-DATA")) + " 90 00");
        EXPECT_EQ(Send(b, Frame(0x90, 1, {}, 0)), "00 FF FF 90 00");
        EXPECT_EQ(Send(b, Frame(0x8A, 1, {}, 0)), "00 90 00");

        // Until a closes it; then the number is free and the file opens as any other.
        EXPECT_EQ(Send(a, Frame(0x8A, 1, {}, 0)), "00 90 00");
        // Once a closes 1, the number is free again. APPEND writes "!" after the 13 bytes, so the
        // length is 0E, 14.
        EXPECT_EQ(Send(a, Frame(0x89, kAppend | kW, openX, 0)), "00 00 01 90 00");
        EXPECT_EQ(Send(a, Frame(0xA2, 1, B("!"), 0)), "00 90 00");
        EXPECT_EQ(Send(a, Frame(0x8D, 1, {}, 0)), "00 00 00 00 0E 90 00");
    }
}

// The serial is kept when the last file goes, so an identity is never given twice.
TEST(FsImage, FileIdentitiesAreNeverReused) {
    // "serial 7" sets lastId, and a file with id=7 keeps it. A file line without an id loads with
    // id 0 and saves again without the field.
    fsys::Tree t;
    std::string error;
    ASSERT_TRUE(fsys::LoadTree({"serial 7", "file \\a read=000000 write=000000 custom=0 data= id=7",
                                "file \\b read=000000 write=000000 custom=0 data="},
                               &t, &error))
        << error;
    EXPECT_EQ(t.lastId, 7u);
    EXPECT_EQ(t.Find("\\A")->id, 7u);
    EXPECT_EQ(t.Find("\\B")->id, 0u);
    EXPECT_EQ(fsys::SaveTree(t)[2], "file \\b read=000000 write=000000 custom=0 data=");
    // A hand-written id above the serial moves the serial up.
    ASSERT_TRUE(fsys::LoadTree({"file \\a read=000000 write=000000 custom=0 data= id=9"}, &t, &error)) << error;
    // No serial line is given here, so lastId rises to the largest id found, 9.
    EXPECT_EQ(t.lastId, 9u);
    // Refused: a serial that is not a number or is negative, id 0, a field after the id, and an
    // unknown field.
    for (const char* bad : {"serial x", "serial -1", "file \\a read=000000 write=000000 custom=0 data= id=0",
                            "file \\a read=000000 write=000000 custom=0 data= id=1 more",
                            "file \\a read=000000 write=000000 custom=0 data= key=1"})
        EXPECT_FALSE(fsys::LoadTree({bad}, &t, nullptr)) << bad;

    Card card(DefaultImage());
    card.Reset();
    bool changed = false;
    auto run = [&](const Bytes& f) { return HexOf(card.Process(f.data(), f.size(), &changed)); };
    // Creating f gives it id 1 and the serial 1. After close and erase only "serial 1" remains, so
    // the next f gets id 2 and the serial 2; the open itself writes the new file into the image.
    EXPECT_EQ(run(Frame(0x89, kOutput | kW, Cat(Word(0), B("f")), 0)), "00 00 01 90 00");
    EXPECT_EQ(run(Frame(0x8A, 1, {}, 0)), "00 90 00");
    EXPECT_EQ(run(Frame(0x86, 0, B("f"), 0)), "00 90 00");
    EXPECT_EQ(card.image().extensions.at(fsys::kModule), std::vector<std::string>{"serial 1"});
    EXPECT_EQ(run(Frame(0x89, kOutput | kW, Cat(Word(0), B("f")), 0)), "00 00 01 90 00");
    EXPECT_EQ(card.image().extensions.at(fsys::kModule),
              (std::vector<std::string>{"serial 2", "file \\f read=000000 write=000000 custom=0 data= id=2"}));
}

}  // namespace
