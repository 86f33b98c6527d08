/*
 * Tests NVString and its wchar_t instance: capacity steps, shared records that are copied on
 * write, comparison, and number conversion in both directions. It also covers splitting, copying
 * into fixed buffers, substrings, concatenation and upper-casing through the module's
 * CaseMapTable. Further tests cover use from static initialisers, a string whose allocation
 * failed, and reference counts under several threads. Text, used throughout, converts a string by
 * its length, so zero characters inside it take part in comparisons.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NVString.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::string Text(const NVString& s) { return std::string(static_cast<const char*>(s), s.GetLength()); }

// Statics of another file may use the library while the module is still being initialised:
// the case table and the vectors' empty element must already be there for them.
const NVString g_upperAtLoad = NVString("built at load").ToUpper();
// GetAt(3) on an empty vector returns the shared empty element, which must already compare equal
// to "" while this file's statics are being initialised.
const bool g_emptyAtLoad = NVVectorCopy<NVString>().GetAt(3) == "";

TEST(NVString, UsableFromStaticInitialisers) {
    EXPECT_EQ(Text(g_upperAtLoad), "BUILT AT LOAD");
    EXPECT_TRUE(g_emptyAtLoad);
}

TEST(NVString, CapacityGrowsInStepsOf16) {
    struct Case {
        uint32_t length;
        uint32_t capacity;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 48}, {40, 48}, {1024, 1040}};
    for (const Case& c : cases) {
        NVString s(std::string(c.length, 'x').c_str());
        EXPECT_EQ(s.GetLength(), c.length);
        EXPECT_EQ(s.GetCapacity(), c.capacity) << "length " << c.length;
        NVString t;
        t.SetLength(c.length);
        EXPECT_EQ(t.GetCapacity(), c.capacity) << "SetLength " << c.length;
    }
    EXPECT_EQ(NVString().GetCapacity(), 16u);
}

TEST(NVString, SetLengthShrinksAndGrows) {
    NVString s(std::string(40, 'q').c_str());
    s.SetLength(0);
    // Shrinking also shrinks the array: length 0 drops the capacity from 48 back to 16.
    EXPECT_EQ(s.GetCapacity(), 16u);
    EXPECT_EQ(Text(s), "");

    NVString t("abc");
    t.SetLength(40);
    ASSERT_EQ(t.GetLength(), 40u);
    EXPECT_EQ(t.GetCapacity(), 48u);
    EXPECT_EQ(std::string(static_cast<const char*>(t)), "abc");
    // Growing keeps the old characters and fills every new position, up to and including the
    // terminator at 40, with zeros.
    for (uint32_t i = 3; i <= 40; ++i) {
        EXPECT_EQ(static_cast<const char*>(t)[i], '\0') << "position " << i;
    }
    t.SetLength(2);
    EXPECT_EQ(Text(t), "ab");
    EXPECT_EQ(t.GetCapacity(), 16u);
}

// The platform-call pattern: SetLength to the maximum, write into GetBuffer, SetLength to
// the length actually written.
TEST(NVString, FilledThroughGetBuffer) {
    NVString s;
    s.SetLength(1024);
    char* p = s.GetBuffer();
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "filled", 6);
    s.SetLength(6);
    EXPECT_EQ(Text(s), "filled");
    // The final SetLength(6) brings the capacity from 1040 back to 16.
    EXPECT_EQ(s.GetCapacity(), 16u);
}

TEST(NVString, CopiesShareUntilWritten) {
    NVString a("shared text");
    NVString b(a);
    NVString c;
    c = a;
    // a, b and c hold one record, so its count is 3 and all three give the same text pointer.
    EXPECT_EQ(a.GetRefCount(), 3u);
    EXPECT_EQ(static_cast<const char*>(a), static_cast<const char*>(b));

    // GetBuffer on a shared string first gives b a record of its own, so the write reaches b only
    // and the old record's count drops from 3 to 2.
    char* p = b.GetBuffer();
    p[0] = 'S';
    EXPECT_EQ(Text(a), "shared text");
    EXPECT_EQ(Text(c), "shared text");
    EXPECT_EQ(Text(b), "Shared text");
    EXPECT_EQ(a.GetRefCount(), 2u);
    EXPECT_EQ(b.GetRefCount(), 1u);

    // SetLength detaches as well: c gets its own shortened copy, which leaves a as the record's
    // only holder.
    c.SetLength(6);
    EXPECT_EQ(Text(c), "shared");
    EXPECT_EQ(Text(a), "shared text");
    EXPECT_EQ(a.GetRefCount(), 1u);
}

TEST(NVString, AssignmentFromOwnTextAndSelf) {
    NVString s("self");
    // The source pointer points into s's own record, yet the result must still read "self".
    s = static_cast<const char*>(s);
    EXPECT_EQ(Text(s), "self");
    const NVString& alias = s;
    s = alias;
    EXPECT_EQ(Text(s), "self");
    EXPECT_EQ(s.GetRefCount(), 1u);
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(Text(s), "");
}

TEST(NVString, Construction) {
    EXPECT_EQ(Text(NVString(static_cast<const char*>(nullptr))), "");
    // With an explicit length the zero inside is kept; length 0 gives an empty string whatever the
    // text is.
    EXPECT_EQ(Text(NVString("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(NVString("abc", 0).GetLength(), 0u);
}

TEST(NVString, Equality) {
    struct Case {
        NVString a;
        NVString b;
        bool equal;
    } cases[] = {
        {NVString(), NVString(static_cast<const char*>(nullptr)), true},
        {NVString(""), NVString("", 0), true},
        {NVString("ABC"), NVString("abc"), false},
        {NVString("ab"), NVString("abc"), false},
        {NVString("abc"), NVString("abc"), true},
        {NVString("a\0b", 3), NVString("a\0c", 3), false},
        {NVString("a\0b", 3), NVString("a"), false},
        {NVString("\xE9"), NVString("\xE9"), true},
    };
    for (const Case& c : cases) {
        // Comparison is case-sensitive and covers the length and every byte, including bytes after
        // a zero; a null pointer equals the empty string.
        EXPECT_EQ(c.a == c.b, c.equal) << Text(c.a) << " vs " << Text(c.b);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
    EXPECT_TRUE(NVString("abc") == "abc");
    EXPECT_FALSE(NVString("abc") == "ab");
    EXPECT_TRUE(NVString() == static_cast<const char*>(nullptr));
}

TEST(NVString, NumberAsText) {
    struct SignedCase {
        int value;
        bool hex;
        const char* text;
    } signedCases[] = {
        {0, false, "0"},          {0, true, "0"},           {-1, true, "-1"},
        {-255, true, "-FF"},      {255, true, "FF"},        {1234, false, "1234"},
        {-1234, false, "-1234"},  {INT_MAX, false, "2147483647"},
        {INT_MIN, false, "-2147483648"}, {INT_MIN, true, "-80000000"},
    };
    // The second argument selects upper-case hexadecimal; a negative value puts its sign in front
    // of the magnitude, so -255 gives "-FF" and INT_MIN gives "-80000000".
    for (const SignedCase& c : signedCases) {
        EXPECT_EQ(Text(NVString(c.value, c.hex)), c.text) << c.value << (c.hex ? " hex" : "");
    }
    struct UnsignedCase {
        unsigned value;
        bool hex;
        const char* text;
    } unsignedCases[] = {
        {0u, false, "0"}, {4294967295u, true, "FFFFFFFF"}, {4294967295u, false, "4294967295"},
        {0xABCDEFu, true, "ABCDEF"}, {10u, true, "A"},
    };
    // Unsigned values never get a sign: 4294967295 gives "FFFFFFFF" or "4294967295", not -1.
    for (const UnsignedCase& c : unsignedCases) {
        EXPECT_EQ(Text(NVString(c.value, c.hex)), c.text) << c.value << (c.hex ? " hex" : "");
    }
}

#ifdef _WIN32
TEST(NVString, NumberAsTextFromPlatformTypes) {
    // DWORD and LONG are long types rather than unsigned and int, yet they must still convert as
    // unsigned and signed values.
    EXPECT_EQ(Text(NVString(static_cast<DWORD>(0xFFFFFFFFu), true)), "FFFFFFFF");
    EXPECT_EQ(Text(NVString(static_cast<LONG>(-5), false)), "-5");
}
#endif

TEST(NVString, Split) {
    struct Case {
        const char* text;
        const char* separators;
        std::vector<std::string> tokens;
    } cases[] = {
        {":A::B:", ":", {"A", "B"}},
        {"", ":", {}},
        {":::", ":", {}},
        {"x", ":", {"x"}},
        {"a:", ":", {"a"}},
        {":a", ":", {"a"}},
        {"SERIAL:COM1 , SERIAL:COM2", " ,", {"SERIAL:COM1", "SERIAL:COM2"}},
        {"whole text", "", {"whole text"}},
        {"", "", {}},
        {"a;b", nullptr, {"a;b"}},
    };
    // Each character of separators splits on its own. Empty tokens from runs of separators, or
    // from leading and trailing ones, are dropped. An empty or null separator set keeps the whole
    // text as one token, unless that text is empty.
    for (const Case& c : cases) {
        NVVectorCopy<NVString> result = NVString(c.text).Split(c.separators);
        std::vector<std::string> got;
        for (uint32_t i = 0; i < result.GetCount(); ++i) {
            got.push_back(Text(result.GetAt(i)));
        }
        EXPECT_EQ(got, c.tokens) << "text '" << c.text << "'";
    }
}

TEST(NVString, CopyToWithTerminate) {
    std::vector<char> buf(260, 'Z');
    // With terminate set, a zero follows the copied text and another is written at position max,
    // so the buffer needs max + 1 bytes: 257 characters of a 300-character text fill positions 0
    // to 256.
    NVString().CopyTo(buf.data(), 257, true);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'Z');
    EXPECT_EQ(buf[257], '\0');
    EXPECT_EQ(buf[258], 'Z');

    std::string longText(300, 'r');
    std::fill(buf.begin(), buf.end(), 'Z');
    NVString(longText.c_str()).CopyTo(buf.data(), 257, true);
    EXPECT_EQ(std::string(buf.data()), std::string(257, 'r'));
    EXPECT_EQ(buf[258], 'Z');

    std::fill(buf.begin(), buf.end(), 'Z');
    NVString("abc").CopyTo(buf.data(), 257, true);
    EXPECT_EQ(std::string(buf.data()), "abc");
    EXPECT_EQ(buf[4], 'Z');
    EXPECT_EQ(buf[257], '\0');
}

TEST(NVString, CopyToWithoutTerminate) {
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    NVString("abcd").CopyTo(buf, 4, false);  // fills max characters, no terminator
    EXPECT_EQ(std::string(buf, 5), "abcdZ");

    std::memset(buf, 'Z', sizeof buf);
    NVString("abcdef").CopyTo(buf, 4, false);
    EXPECT_EQ(std::string(buf, 5), "abcdZ");

    std::memset(buf, 'Z', sizeof buf);
    // A shorter text is followed by one zero even without terminate, and position 3 is left
    // untouched.
    NVString("ab").CopyTo(buf, 4, false);
    EXPECT_EQ(std::string(buf, 4), std::string("ab\0Z", 4));

    std::memset(buf, 'Z', sizeof buf);
    NVString("ab").CopyTo(buf, 0, true);  // nothing may be written
    EXPECT_EQ(std::string(buf, 2), "ZZ");
}

TEST(NVString, ToInt) {
    struct Case {
        const char* text;
        bool hex;
        int32_t value;
    } cases[] = {
        {"12", false, 12},          {"1 2", false, 12},         {" 12\t", false, 12},
        {"\n\f12", false, 12},      {"-7", false, -7},          {"+7", false, 7},
        {"+-7", false, 0},          {"7-", false, 0},           {"--7", false, 0},
        {"ff", true, 255},          {"FF", true, 255},          {"1A", false, 20},
        {"x", false, 0},            {"12x", false, 0},          {"", false, 0},
        {"-", false, 0},            {"+", false, 0},            {"- 5", false, -5},
        {"0", true, 0},             {"7FFFFFFF", true, INT_MAX}, {"FFFFFFFF", true, -1},
        {"-80000000", true, INT_MIN}, {"-2147483648", false, INT_MIN},
        // Wrapping arithmetic: the value is taken modulo 2^32.
        {"2147483648", false, INT_MIN}, {"4294967296", false, 0}, {"100000001", true, 1},
        {"99999999999", false, static_cast<int32_t>(99999999999LL & 0xFFFFFFFF)},
        {"-99999999999", false, static_cast<int32_t>(-(99999999999LL & 0xFFFFFFFF))},
    };
    // Whitespace anywhere is skipped, and one sign is accepted only before the first digit; any
    // other stray character gives 0. For example, "1 2" gives 12, "- 5" gives -5 and "7-" gives 0.
    // Without hex the letters A to F still count as digit values in base 10, so "1A" is 1 × 10 +
    // 10 = 20.
    for (const Case& c : cases) {
        EXPECT_EQ(NVString(c.text).ToInt(c.hex), c.value) << "'" << c.text << "'" << (c.hex ? " hex" : "");
    }
}

TEST(NVString, Mid) {
    struct Case {
        const char* text;
        uint32_t start;
        uint32_t count;
        const char* result;
    } cases[] = {
        {"abcde", 5, 1, ""},  {"abcde", 2, 100, "cde"}, {"abcde", 1, 2, "bc"},
        {"abcde", 0, 0, ""},  {"abcde", 9, 2, ""},      {"abcde", 0, 0xFFFFFFFFu, "abcde"},
        {"", 0, 3, ""},
    };
    // A start at or past the length gives an empty string, and the count is cut to what remains:
    // start 2 with count 100 of "abcde" gives "cde", and count 0xFFFFFFFF still gives the whole
    // text.
    for (const Case& c : cases) {
        EXPECT_EQ(Text(NVString(c.text).Mid(c.start, c.count)), c.result)
            << c.text << " from " << c.start << " for " << c.count;
    }
}

TEST(NVString, Concatenation) {
    NVString a("ab");
    NVString b("cd");
    NVString sum = a + b;
    EXPECT_EQ(Text(sum), "abcd");
    EXPECT_EQ(Text(a), "ab");
    EXPECT_EQ(Text(b), "cd");
    EXPECT_EQ(Text(NVString() + NVString()), "");
    EXPECT_EQ(Text(NVString("x") + "y"), "xy");
    std::string sixteen(16, 's');
    // The sum of 16 and 1 characters has length 17, so by the same rounding its capacity is 32.
    EXPECT_EQ((NVString(sixteen.c_str()) + NVString("t")).GetCapacity(), 32u);
}

TEST(NVString, ToUpperLeavesTheOriginal) {
    NVString s("Reader com1 a-z");
    NVString shared(s);
    // ToUpper returns a new string, so s, and the copy that shares its record, keep the original
    // text.
    NVString upper = s.ToUpper();
    EXPECT_EQ(Text(upper), "READER COM1 A-Z");
    EXPECT_EQ(Text(s), "Reader com1 a-z");
    EXPECT_EQ(Text(shared), "Reader com1 a-z");
    // Characters after an embedded terminator are converted too.
    EXPECT_EQ(Text(NVString("a\0b", 3).ToUpper()), std::string("A\0B", 3));
    EXPECT_EQ(Text(NVString().ToUpper()), "");
}

TEST(NVString, ToUpperCodePage1252) {
#ifdef _WIN32
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the ANSI code page is " << GetACP();
    }
#endif
    // The expected bytes hold only for the ANSI code page 1252, which is why the test skips on any
    // other page.
    EXPECT_EQ(Text(NVString("\xE9\xE0\xFE\xF7\x9A\xFF").ToUpper()), "\xC9\xC0\xDE\xF7\x8A\x9F");
}

TEST(NVString, WideInstance) {
    NVStringTemplate<wchar_t> w(L"serial:com2");
    EXPECT_EQ(w.GetLength(), 11u);
    // The wchar_t instance offers the same operations; these lines check length, case mapping,
    // splitting and ToInt on wide text.
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(w.ToUpper())), L"SERIAL:COM2");
    EXPECT_EQ(w.Split(L":").GetCount(), 2u);
    EXPECT_EQ(NVStringTemplate<wchar_t>(L" -42 ").ToInt(false), -42);
}

TEST(CaseMapTable, ModuleTableIsBound) {
    // Instance gives this module's table, with both the narrow and the wide functions bound;
    // UpperA converts only the first count characters, here 5 of "mixed Case".
    const CaseMapTable& table = CaseMapTable::Instance();
    EXPECT_TRUE(table.HasUpperA());
    EXPECT_TRUE(table.HasUpperW());
    char text[] = "mixed Case";
    table.UpperA(text, 5);
    EXPECT_STREQ(text, "MIXED Case");
}

#ifdef _WIN32
TEST(CaseMapTable, MissingLibraryBindsNothing) {
    // A table built from a library that cannot be loaded binds no function, and UpperA then leaves
    // the text as it is.
    CaseMapTable table("nvclass-no-such-library.dll");
    EXPECT_FALSE(table.HasUpperA());
    EXPECT_FALSE(table.HasUpperW());
    char text[] = "abc";
    table.UpperA(text, 3);
    EXPECT_STREQ(text, "abc");
}
#endif

// A string whose character array could not be allocated reads as empty, and its text is
// "" rather than a null pointer: that text goes straight into registry and loader calls.
TEST(NVString, FailedAllocationGivesEmptyTextNotNull) {
    NVString s("some text");
    NVString keeper(s);
    s.SetLength(0xFFFFFFF8u);  // no capacity can hold this many characters
    EXPECT_EQ(s.GetLength(), 0u);
    // After the failure the length and capacity are both 0 and GetBuffer gives null, while keeper
    // still holds the record the string shared before.
    EXPECT_EQ(s.GetCapacity(), 0u);
    const char* text = s;
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(s.GetBuffer(), nullptr);
    EXPECT_TRUE(s == "");
    EXPECT_EQ(Text(keeper), "some text");

    // Every operation on such a string stays defined.
    EXPECT_EQ(Text(s + NVString("x")), "x");
    EXPECT_EQ(Text(s.ToUpper()), "");
    EXPECT_EQ(s.Split(":").GetCount(), 0u);
    EXPECT_EQ(s.ToInt(false), 0);
    EXPECT_EQ(Text(s.Mid(0, 3)), "");
    NVString copy(s);
    EXPECT_STREQ(static_cast<const char*>(copy.ToUpper()), "");
    char buf[4] = {'Z', 'Z', 'Z', 'Z'};
    s.CopyTo(buf, 2, true);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[2], '\0');

    // It can be given a text again.
    s.SetLength(3);
    // A later SetLength allocates normally again, with the usual 16 slots for length 3.
    EXPECT_EQ(s.GetCapacity(), 16u);
    s = "back";
    EXPECT_EQ(Text(s), "back");
}

// Strings that share one record are copied, written and released on several threads at
// once: the count must neither lose nor gain a reference.
TEST(NVString, SharedRecordAcrossThreads) {
    // Each thread copies and assigns its own string many times, now and then writing through
    // GetBuffer; after every join, original must be its record's only holder again.
    NVString original("shared by every thread");
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&original, t] {
            NVString mine(original);
            for (int i = 0; i < kRounds; ++i) {
                NVString copy(mine);
                NVString other;
                other = copy;
                if (i % 64 == 0) {
                    // Writing through GetBuffer first detaches other from the shared record, so
                    // original's text never changes.
                    other.GetBuffer()[0] = static_cast<char>('a' + t);
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(original.GetRefCount(), 1u);
    EXPECT_EQ(Text(original), "shared by every thread");
}

}  // namespace
