/*
 * Checks NVVectorCopy's observable rules through its public calls: capacity growing in blocks of
 * 16, reads past the end returning one shared empty element per element type, writes past the end
 * never reaching later reads, RemoveAt and RemoveAll with their capacities, assignment and copy
 * construction through both the derived and base types, and reference-counted string records that
 * copies share until one of them writes. Text, Strings and Contents turn vectors into plain
 * strings so that every test compares ordinary std::string values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NVString.h"
#include "NVVector.h"

namespace {

// Copies exactly GetLength() characters, so the comparison does not depend on where a terminator
// sits.
std::string Text(const NVString& s) { return std::string(static_cast<const char*>(s), s.GetLength()); }

// Element i is built as NVString(i, false), which the expectations below read as the decimal text
// of i; for example Strings(3) holds "0", "1", "2".
NVVectorCopy<NVString> Strings(uint32_t n) {
    NVVectorCopy<NVString> v;
    for (uint32_t i = 0; i < n; ++i) {
        v.Add(NVString(static_cast<int>(i), false));
    }
    return v;
}

// Takes the base NVVector type, so it reads any derived vector in index order.
std::vector<std::string> Contents(const NVVector<NVString>& v) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < v.GetCount(); ++i) {
        out.push_back(Text(v.GetAt(i)));
    }
    return out;
}

TEST(NVVectorCopy, AddGrowsInStepsOf16) {
    NVVectorCopy<NVString> v;
    EXPECT_EQ(v.GetCapacity(), 0u);
    for (uint32_t i = 1; i <= 33; ++i) {
        v.Add(NVString("x"));
        // Worked steps: adds 1 to 16 give capacity 16, adds 17 to 32 give 32, and the 33rd gives
        // 48; before any add the capacity is 0.
        uint32_t expected = i <= 16 ? 16u : i <= 32 ? 32u : 48u;
        EXPECT_EQ(v.GetCapacity(), expected) << "after " << i << " adds";
        EXPECT_EQ(v.GetCount(), i);
    }
}

TEST(NVVectorCopy, ReadsOutsideGiveTheEmptyElement) {
    NVVectorCopy<NVString> v = Strings(3);
    EXPECT_EQ(Text(v.GetAt(5)), "");
    EXPECT_EQ(Text(v.GetAt(3)), "");
    // The largest uint32_t index also reads as empty rather than wrapping to a valid slot.
    EXPECT_EQ(Text(v[0xFFFFFFFFu]), "");
    const NVVectorCopy<NVString>& cv = v;
    EXPECT_EQ(Text(cv[7]), "");
    // Compares addresses: an out-of-range read returns a reference to the single shared empty
    // element, not a fresh temporary.
    EXPECT_EQ(&v.GetAt(5), &NVVectorEmptyElement<NVString>());

    // For a pointer element type the empty element is nullptr.
    struct Service {};
    NVVectorCopy<Service*> services;
    Service s;
    services.Add(&s);
    EXPECT_EQ(services.GetAt(0), &s);
    EXPECT_EQ(services.GetAt(5), nullptr);
    EXPECT_EQ(services[5], nullptr);
}

// A write through an out-of-range operator[] must not reach any later read, of this vector
// or of any other.
TEST(NVVectorCopy, OutOfRangeWriteDoesNotLeak) {
    NVVectorCopy<NVString> v = Strings(3);
    NVVectorCopy<NVString> other = Strings(1);
    v[10] = "leaked";
    // GetBuffer on an out-of-range element must not make its later reads non-empty either.
    v[4].GetBuffer();
    EXPECT_EQ(Text(v[10]), "");
    EXPECT_EQ(Text(v.GetAt(10)), "");
    EXPECT_EQ(Text(other.GetAt(3)), "");
    EXPECT_EQ(Text(other[3]), "");
    EXPECT_EQ(Text(NVVectorEmptyElement<NVString>()), "");
    // operator[] past the end neither grows the vector nor changes its count.
    EXPECT_EQ(v.GetCount(), 3u);
    EXPECT_EQ(Contents(v), (std::vector<std::string>{"0", "1", "2"}));

    int target = 0;
    NVVectorCopy<int*> pointers;
    // The vector has never been added to and has capacity 0, yet the write must still not be seen
    // by later reads of this vector or of another one.
    pointers[2] = &target;
    EXPECT_EQ(pointers[2], nullptr);
    EXPECT_EQ(pointers.GetAt(2), nullptr);
    NVVectorCopy<int*> more;
    EXPECT_EQ(more[0], nullptr);
}

TEST(NVVectorCopy, InRangeWriteChangesTheElement) {
    NVVectorCopy<NVString> v = Strings(3);
    v[1] = "one";
    EXPECT_EQ(Contents(v), (std::vector<std::string>{"0", "one", "2"}));
}

TEST(NVVectorCopy, RemoveAt) {
    struct Case {
        uint32_t count;
        uint32_t index;
        uint32_t countAfter;
        uint32_t capacityAfter;
    } cases[] = {
        {3, 3, 3, 16},     // index equal to the count: nothing changes
        {3, 99, 3, 16},
        {16, 0, 15, 32},   // a full array of 16 is reallocated to 32 slots
        {17, 0, 16, 32},
        {3, 1, 2, 16},
        {33, 32, 32, 48},
        {1, 0, 0, 16},
    };
    for (const Case& c : cases) {
        NVVectorCopy<NVString> v = Strings(c.count);
        std::vector<std::string> expected = Contents(v);
        // The mirror loses an element only when the index is in range, matching the cases that
        // leave the count unchanged.
        if (c.index < c.count) {
            expected.erase(expected.begin() + c.index);
        }
        v.RemoveAt(c.index);
        EXPECT_EQ(v.GetCount(), c.countAfter) << c.count << " remove " << c.index;
        EXPECT_EQ(v.GetCapacity(), c.capacityAfter) << c.count << " remove " << c.index;
        EXPECT_EQ(Contents(v), expected);
        // The slot just past the new last element reads as empty, so the removed tail is not left
        // visible.
        EXPECT_EQ(Text(v.GetAt(c.countAfter)), "");
    }
}

TEST(NVVectorCopy, RemoveAllReleasesEveryBox) {
    NVString a("a"), b("b"), c("c");
    NVVectorCopy<NVString> v;
    v.Add(a);
    v.Add(b);
    v.Add(c);
    // A count of 2 shows that the vector's element shares a's record instead of copying the
    // characters.
    EXPECT_EQ(a.GetRefCount(), 2u);
    v.RemoveAll();
    EXPECT_EQ(v.GetCount(), 0u);
    // RemoveAll frees the storage entirely, so the next Add has to allocate 16 slots again.
    EXPECT_EQ(v.GetCapacity(), 0u);
    EXPECT_EQ(a.GetRefCount(), 1u);
    EXPECT_EQ(b.GetRefCount(), 1u);
    EXPECT_EQ(c.GetRefCount(), 1u);
    v.Add(a);
    EXPECT_EQ(v.GetCapacity(), 16u);
}

TEST(NVVectorCopy, Assignment) {
    NVVectorCopy<NVString> v = Strings(20);
    NVVector<NVString>& base = v;
    base = v;  // to itself, through the interface
    v = v;
    EXPECT_EQ(v.GetCount(), 20u);
    EXPECT_EQ(v.GetCapacity(), 32u);

    NVVectorCopy<NVString> empty;
    v = empty;
    EXPECT_EQ(v.GetCount(), 0u);
    // Assigning an empty vector leaves 16 slots, unlike a freshly constructed vector, which has 0.
    EXPECT_EQ(v.GetCapacity(), 16u);

    NVVectorCopy<NVString> source = Strings(5);
    // Assigning through the base reference with a base-typed source takes the same path as an
    // assignment between two derived vectors.
    base = static_cast<const NVVector<NVString>&>(source);
    EXPECT_EQ(Contents(v), Contents(source));
    EXPECT_EQ(v.GetCapacity(), 16u);
}

TEST(NVVectorCopy, CopyConstruction) {
    NVVectorCopy<NVString> empty;
    NVVectorCopy<NVString> emptyCopy(empty);
    EXPECT_EQ(emptyCopy.GetCount(), 0u);
    // A copy of an empty vector gets 16 slots, as the assignment above does.
    EXPECT_EQ(emptyCopy.GetCapacity(), 16u);

    NVVectorCopy<NVString> v = Strings(20);
    const NVVector<NVString>& base = v;
    NVVectorCopy<NVString> fromBase(base);
    EXPECT_EQ(fromBase.GetCapacity(), 32u);
    EXPECT_EQ(Contents(fromBase), Contents(v));
}

// Copies own boxes of their own: changing or destroying one vector leaves the other whole,
// while the strings inside still share their records until written.
TEST(NVVectorCopy, CopiesAreIndependentAndShareRecords) {
    auto original = std::make_unique<NVVectorCopy<NVString>>(Strings(3));
    NVVectorCopy<NVString> copy(*original);
    NVVectorCopy<NVString> assigned;
    assigned = *original;
    // A count of 3 means original, copy and assigned all share element 1's record.
    EXPECT_EQ(original->GetAt(1).GetRefCount(), 3u);

    // Writing through GetBuffer gives copy its own record, so the original's count falls from 3 to
    // 2.
    copy[1].GetBuffer()[0] = 'X';
    EXPECT_EQ(Text(original->GetAt(1)), "1");
    EXPECT_EQ(Text(copy.GetAt(1)), "X");
    EXPECT_EQ(original->GetAt(1).GetRefCount(), 2u);

    original->RemoveAt(0);
    original->Add(NVString("new"));
    EXPECT_EQ(Contents(assigned), (std::vector<std::string>{"0", "1", "2"}));
    original.reset();
    EXPECT_EQ(Contents(assigned), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(Contents(copy), (std::vector<std::string>{"0", "X", "2"}));
    // After original is destroyed, only assigned still holds this record.
    EXPECT_EQ(assigned.GetAt(1).GetRefCount(), 1u);
}

TEST(NVVectorCopy, PointerBoxesDoNotOwnThePointee) {
    int values[3] = {1, 2, 3};
    {
        NVVectorCopy<int*> v;
        for (int& x : values) {
            v.Add(&x);
        }
        v.RemoveAt(1);
        // RemoveAt shifts the later pointer down one slot and does not delete the pointee, whose
        // storage is a stack array.
        EXPECT_EQ(v.GetAt(1), &values[2]);
    }
    EXPECT_EQ(values[1], 2);  // ASan would report a delete of a stack object
}

}  // namespace
