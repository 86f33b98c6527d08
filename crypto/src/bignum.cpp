/*
 * Unsigned integers of any size, kept as little-endian arrays of 32-bit words in `words_`, with
 * `length_` words in use and `capacity_` allocated. The helpers in the anonymous namespace do the
 * carry, borrow and shift work on plain word arrays, and the BigNumber methods size the storage
 * through Reserve or Grow before calling them. Each method ends with a normalised value: the top
 * word is nonzero, and zero has length 0. Storage is wiped before it is freed, and so is the
 * scratch of the long division. DivMod checks its operands, then passes to a one-word division or
 * to DivideLong.
 */
#include "bignum.h"

#include <cstring>
#include <utility>

#include "wipe.h"

namespace {

// Word-array primitives: the only code that deals with carries and borrows.

uint32_t WordAddCarry(uint32_t* a, uint32_t w) {
    // The sum wraps mod 2^32, and it wrapped only if the result is below `w`. For example,
    // 0xFFFFFFFF + 2 gives 1, which is below 2, so the carry is 1.
    uint32_t s = *a + w;
    *a = s;
    return s < w ? 1u : 0u;
}

uint32_t WordSubtractBorrow(uint32_t* a, uint32_t w) {
    uint32_t old = *a;
    *a = old - w;
    return old < w ? 1u : 0u;
}

// Carry fits in 64 bits: a[i] + b[i] + carry is at most 2^33 - 1, so after the shift it is 0 or 1.
uint32_t WordsAdd(uint32_t* a, const uint32_t* b, int32_t n) {
    uint64_t carry = 0;
    for (int32_t i = 0; i < n; ++i) {
        carry += static_cast<uint64_t>(a[i]) + b[i];
        a[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    return static_cast<uint32_t>(carry);
}

uint32_t WordsSubtract(uint32_t* a, const uint32_t* b, int32_t n) {
    uint32_t borrow = 0;
    for (int32_t i = 0; i < n; ++i) {
        // When a[i] < b[i] + borrow the 64-bit difference wraps and sets bit 63, which becomes the
        // next borrow. For example, 0 - 1 - 0 gives 2^64 - 1, so the borrow is 1.
        uint64_t d = static_cast<uint64_t>(a[i]) - b[i] - borrow;
        a[i] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    return borrow;
}

// k must be 0 to 31, and 0 returns early because shifting a word by 32 is undefined. Bits leaving
// a[n-1] are lost, so callers add a spare top word first. The loop runs top down so that it reads
// a[i-1] before that word changes.
void WordsShiftLeftBits(uint32_t* a, int32_t n, int32_t k) {
    if (k == 0) return;
    for (int32_t i = n - 1; i > 0; --i) a[i] = (a[i] << k) | (a[i - 1] >> (32 - k));
    if (n > 0) a[0] <<= k;
}

void WordsShiftRightBits(uint32_t* a, int32_t n, int32_t k) {
    if (k == 0) return;
    for (int32_t i = 0; i + 1 < n; ++i) a[i] = (a[i] >> k) | (a[i + 1] << (32 - k));
    if (n > 0) a[n - 1] >>= k;
}

// a[0..n) moves to a[k..n+k); the array must hold n + k words.
void WordsShiftUpWords(uint32_t* a, int32_t n, int32_t k) {
    // memmove because the source and destination ranges overlap.
    std::memmove(a + k, a, static_cast<size_t>(n) * sizeof(uint32_t));
    std::memset(a, 0, static_cast<size_t>(k) * sizeof(uint32_t));
}

void WordsShiftDownWords(uint32_t* a, int32_t n, int32_t k) {
    // Shifting by the whole length or more leaves all n words zero.
    if (k >= n) {
        std::memset(a, 0, static_cast<size_t>(n) * sizeof(uint32_t));
        return;
    }
    std::memmove(a, a + k, static_cast<size_t>(n - k) * sizeof(uint32_t));
    std::memset(a + n - k, 0, static_cast<size_t>(k) * sizeof(uint32_t));
}

// The last carry is dropped, so the caller must leave a zero top word to hold it. Per word, a*w +
// carry is at most (2^32-1)^2 + 2^32 - 1, which is below 2^64.
void WordsMultiplyWord(uint32_t* a, int32_t n, uint32_t w) {
    uint64_t carry = 0;
    for (int32_t i = 0; i < n; ++i) {
        carry += static_cast<uint64_t>(a[i]) * w;
        a[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
}

// d[0..n) += w * a[0..n); d[n] receives the final carry word.
void WordsMultiplyAdd(uint32_t* d, const uint32_t* a, int32_t n, uint32_t w) {
    uint64_t carry = 0;
    for (int32_t i = 0; i < n; ++i) {
        // (2^32-1)^2 + 2(2^32-1) = 2^64 - 1, so the product, the carry and d[i] together fit in 64
        // bits.
        carry += static_cast<uint64_t>(a[i]) * w + d[i];
        d[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    d[n] = static_cast<uint32_t>(carry);
}

// d[0..n) -= w * a[0..n); the final borrow is subtracted from d[n]. Returns true when that
// last subtraction went below zero.
bool WordsMultiplySubtract(uint32_t* d, const uint32_t* a, int32_t n, uint32_t w) {
    uint64_t borrow = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint64_t p = static_cast<uint64_t>(a[i]) * w + borrow;
        uint32_t lo = static_cast<uint32_t>(p);
        // The next borrow is the product's high word plus 1 when subtracting the low word wraps
        // d[i].
        borrow = (p >> 32) + (d[i] < lo ? 1 : 0);
        d[i] -= lo;
    }
    uint32_t top = d[n];
    d[n] = top - static_cast<uint32_t>(borrow);
    // DivideLong reads true as the quotient digit being one too large.
    return top < borrow;
}

uint32_t WordsDivideWord(uint32_t* a, int32_t n, uint32_t w) {
    uint64_t rem = 0;
    for (int32_t i = n - 1; i >= 0; --i) {
        // rem < w, so cur < w * 2^32 and the quotient digit fits in 32 bits.
        uint64_t cur = (rem << 32) | a[i];
        a[i] = static_cast<uint32_t>(cur / w);
        rem = cur % w;
    }
    return static_cast<uint32_t>(rem);
}

uint32_t WordsModWord(const uint32_t* a, int32_t n, uint32_t w) {
    uint64_t rem = 0;
    for (int32_t i = n - 1; i >= 0; --i) rem = ((rem << 32) | a[i]) % w;
    return static_cast<uint32_t>(rem);
}

// a[i] becomes a[i]^2 at a[2i], a[2i+1]; from the top down so that it works in place.
void WordsSquareEach(uint32_t* a, int32_t n) {
    // Writing index 2i or 2i+1 never touches a word below i that is still to be read, so the array
    // must hold 2n words.
    for (int32_t i = n - 1; i >= 0; --i) {
        uint64_t sq = static_cast<uint64_t>(a[i]) * a[i];
        a[2 * i] = static_cast<uint32_t>(sq);
        a[2 * i + 1] = static_cast<uint32_t>(sq >> 32);
    }
}

// Compares two arrays of n words from the top down: <0, 0 or >0.
int WordsCompare(const uint32_t* a, const uint32_t* b, int32_t n) {
    for (int32_t i = n - 1; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// The number of significant bits: 0 for 0, 8 for 0x80, 32 when bit 31 is set.
int32_t TopBits(uint32_t w) {
    int32_t bits = 0;
    while (w) {
        ++bits;
        w >>= 1;
    }
    return bits;
}

// Owns a plain word array that is wiped when it goes away: the scratch of the long division.
class ScratchWords {
public:
    // The trailing () zero-fills the array.
    explicit ScratchWords(int32_t n) : n_(n), p_(new uint32_t[static_cast<size_t>(n)]()) {}
    ~ScratchWords() {
        nvcrypt::SecureWipe(p_, static_cast<size_t>(n_) * sizeof(uint32_t));
        delete[] p_;
    }
    ScratchWords(const ScratchWords&) = delete;
    ScratchWords& operator=(const ScratchWords&) = delete;
    uint32_t* get() { return p_; }

private:
    int32_t n_;
    uint32_t* p_;
};

}  // namespace

BigNumber::BigNumber(uint32_t value, int32_t capacity) {
    // A nonzero value needs at least one word. Value 0 with no capacity allocates nothing.
    if (capacity <= 0 && value != 0) capacity = 1;
    if (capacity > 0) {
        words_ = new uint32_t[static_cast<size_t>(capacity)]();
        capacity_ = capacity;
    }
    if (value != 0) {
        words_[0] = value;
        length_ = 1;
    }
}

// The copy gets exactly `length_` words, not the source's capacity. A zero source gives a copy
// with no array.
BigNumber::BigNumber(const BigNumber& other) {
    if (other.length_ > 0) {
        words_ = new uint32_t[static_cast<size_t>(other.length_)];
        capacity_ = other.length_;
        std::memcpy(words_, other.words_, static_cast<size_t>(other.length_) * sizeof(uint32_t));
        length_ = other.length_;
    }
}

BigNumber::BigNumber(BigNumber&& other) noexcept
    : length_(other.length_), words_(other.words_), capacity_(other.capacity_) {
    other.length_ = 0;
    other.words_ = nullptr;
    other.capacity_ = 0;
}

// The swap hands this object's old storage to `other`, whose destructor wipes and frees it.
BigNumber& BigNumber::operator=(BigNumber&& other) noexcept {
    if (this != &other) {
        std::swap(length_, other.length_);
        std::swap(words_, other.words_);
        std::swap(capacity_, other.capacity_);
    }
    return *this;
}

BigNumber::~BigNumber() {
    // capacity_ == 0 marks an object with no array to free.
    if (capacity_ != 0) {
        nvcrypt::SecureWipe(words_, static_cast<size_t>(capacity_) * sizeof(uint32_t));
        delete[] words_;
    }
}

// The new array gets 4 words of slack beyond n, so small growths do not reallocate. With `keep`
// the value is copied over, and without it the length drops to 0. The old array is wiped before it
// is deleted.
void BigNumber::Replace(int32_t n, bool keep) {
    int32_t cap = n + 4;
    uint32_t* fresh = new uint32_t[static_cast<size_t>(cap)]();
    if (keep && length_ > 0) {
        std::memcpy(fresh, words_, static_cast<size_t>(length_) * sizeof(uint32_t));
    }
    if (capacity_ != 0) {
        nvcrypt::SecureWipe(words_, static_cast<size_t>(capacity_) * sizeof(uint32_t));
        delete[] words_;
    }
    words_ = fresh;
    capacity_ = cap;
    if (!keep) length_ = 0;
}

// Reserve may discard the value, so only call it before overwriting. Grow keeps the value.
void BigNumber::Reserve(int32_t n) {
    if (capacity_ < n) Replace(n, false);
}

void BigNumber::Grow(int32_t n) {
    if (capacity_ < n) Replace(n, true);
}

// IsLess and IsEqual compare lengths first, which is right only when no top word is zero.
void BigNumber::Normalize() {
    while (length_ > 0 && words_[length_ - 1] == 0) --length_;
}

void BigNumber::Wipe() {
    if (capacity_ != 0) nvcrypt::SecureWipe(words_, static_cast<size_t>(capacity_) * sizeof(uint32_t));
    length_ = 0;
}

void BigNumber::SetBytes(const uint8_t* data, int32_t count, bool bigEndian) {
    if (count <= 0) {
        length_ = 0;
        return;
    }
    // Word count is ceil(count / 4), done in 64 bits so that counts near INT32_MAX do not
    // overflow. For example, 5 bytes need 2 words.
    int32_t n = static_cast<int32_t>((static_cast<int64_t>(count) + 3) / 4);
    Reserve(n);
    // Reserve may reuse an array that still holds old words, and the loop below only ORs bits in.
    std::memset(words_, 0, static_cast<size_t>(n) * sizeof(uint32_t));
    for (int32_t i = 0; i < count; ++i) {
        // For example, big-endian bytes 01 02 03 04 05 give word 1 = 0x01 and word 0 = 0x02030405.
        int32_t pos = bigEndian ? count - 1 - i : i;  // big-endian: the last byte is the lowest
        words_[pos / 4] |= static_cast<uint32_t>(data[i]) << (8 * (pos % 4));
    }
    length_ = n;
    Normalize();
}

void BigNumber::SetBytesLE(const uint8_t* data, int32_t count) { SetBytes(data, count, false); }

void BigNumber::SetBytesBE(const uint8_t* data, int32_t count) { SetBytes(data, count, true); }

void BigNumber::SetWords(const uint32_t* words, int32_t count) {
    if (count <= 0) {
        length_ = 0;
        return;
    }
    Reserve(count);
    std::memcpy(words_, words, static_cast<size_t>(count) * sizeof(uint32_t));
    length_ = count;
    Normalize();
}

bool BigNumber::GetBytes(uint8_t* out, int32_t count, bool bigEndian) const {
    for (int32_t i = 0; i < count; ++i) {
        int32_t pos = bigEndian ? count - 1 - i : i;
        out[i] = static_cast<uint8_t>(Word(pos / 4) >> (8 * (pos % 4)));
    }
    // Exactly `count` bytes are written either way. The result says whether the whole value fit in
    // them, and a negative count is treated as 0.
    return ByteLength() <= (count > 0 ? count : 0);
}

bool BigNumber::GetBytesLE(uint8_t* out, int32_t count) const { return GetBytes(out, count, false); }

bool BigNumber::GetBytesBE(uint8_t* out, int32_t count) const { return GetBytes(out, count, true); }

void BigNumber::Assign(const BigNumber& other) {
    // Without this guard, Reserve could replace the very array that is about to be copied.
    if (this == &other) return;
    Reserve(other.length_);
    if (other.length_ > 0) {
        std::memcpy(words_, other.words_, static_cast<size_t>(other.length_) * sizeof(uint32_t));
    }
    length_ = other.length_;
}

void BigNumber::AssignWord(uint32_t w) {
    if (w == 0) {
        length_ = 0;
        return;
    }
    Reserve(1);
    words_[0] = w;
    length_ = 1;
}

int32_t BigNumber::ByteLength() const {
    if (length_ == 0) return 0;
    // For example, length 2 with top word 0x1FF: TopBits is 9, so (9 + 7) / 8 = 2 and the result
    // is 4 + 2 = 6 bytes.
    return (length_ - 1) * 4 + (TopBits(words_[length_ - 1]) + 7) / 8;
}

int32_t BigNumber::BitLength() const {
    if (length_ == 0) return 0;
    return (length_ - 1) * 32 + TopBits(words_[length_ - 1]);
}

bool BigNumber::TestBit(int32_t i) const {
    // Bits above the top word, and negative indices, read as 0.
    if (i < 0 || i / 32 >= length_) return false;
    return (words_[i / 32] >> (i % 32)) & 1u;
}

bool BigNumber::EqualsWord(uint32_t w) const {
    if (w == 0) return length_ == 0;
    return length_ == 1 && words_[0] == w;
}

bool BigNumber::IsEqual(const BigNumber& other) const {
    return length_ == other.length_ && WordsCompare(words_, other.words_, length_) == 0;
}

bool BigNumber::IsLess(const BigNumber& other) const {
    if (length_ != other.length_) return length_ < other.length_;
    return WordsCompare(words_, other.words_, length_) < 0;
}

void BigNumber::Add(const BigNumber& other) {
    if (other.length_ == 0) return;
    const int32_t olen = other.length_;
    // Room for the longer operand plus a carry word. When `other` is this number, Grow keeps
    // the value and other.words_ follows the new array.
    Grow((length_ > olen ? length_ : olen) + 1);
    if (length_ < olen) {
        std::memset(words_ + length_, 0, static_cast<size_t>(olen - length_) * sizeof(uint32_t));
        length_ = olen;
    }
    uint32_t carry = WordsAdd(words_, other.words_, olen);
    // The carry moves up word by word, and reaching `length_` appends a 1 in the spare word Grow
    // made. For example, {0xFFFFFFFF} + {1} gives word 0 = 0 and then word 1 = 1, so the length
    // becomes 2.
    for (int32_t i = olen; carry != 0; ++i) {
        if (i == length_) {
            words_[length_++] = 1;
            break;
        }
        carry = WordAddCarry(&words_[i], 1);
    }
}

void BigNumber::AddWord(uint32_t w) {
    if (w == 0) return;
    // An empty number may have no word 0 to add into.
    if (length_ == 0) {
        AssignWord(w);
        return;
    }
    Grow(length_ + 1);
    uint32_t carry = WordAddCarry(&words_[0], w);
    for (int32_t i = 1; carry != 0; ++i) {
        if (i == length_) {
            words_[length_++] = 1;
            break;
        }
        carry = WordAddCarry(&words_[i], 1);
    }
}

void BigNumber::Subtract(const BigNumber& other) {
    if (other.length_ == 0) return;
    // The check comes before any change, so the value is intact when the call throws. Because this
    // >= other, the borrow loop below ends with the borrow cleared.
    if (IsLess(other)) throw BigNumberException(BigNumberException::kNegativeResult);
    uint32_t borrow = WordsSubtract(words_, other.words_, other.length_);
    for (int32_t i = other.length_; borrow != 0 && i < length_; ++i) borrow = WordSubtractBorrow(&words_[i], 1);
    Normalize();
}

void BigNumber::SubtractWord(uint32_t w) {
    if (w == 0) return;
    // A value two or more words long exceeds any single word, so only a length of 0 or 1 can go
    // negative.
    if (length_ == 0 || (length_ == 1 && words_[0] < w)) {
        throw BigNumberException(BigNumberException::kNegativeResult);
    }
    uint32_t borrow = WordSubtractBorrow(&words_[0], w);
    for (int32_t i = 1; borrow != 0 && i < length_; ++i) borrow = WordSubtractBorrow(&words_[i], 1);
    Normalize();
}

void BigNumber::ShiftLeft(int32_t s) {
    if (length_ == 0 || s <= 0) return;
    const int32_t ws = s / 32;
    // A zero word is appended to take the bits shifted out of the top, then whole words move up.
    // For example, s = 40 is 1 word and 8 bits.
    Grow(length_ + 1 + ws);
    words_[length_++] = 0;
    WordsShiftLeftBits(words_, length_, s % 32);
    if (ws > 0) {
        WordsShiftUpWords(words_, length_, ws);
        length_ += ws;
    }
    Normalize();
}

void BigNumber::ShiftRight(int32_t s) {
    if (length_ == 0 || s <= 0) return;
    // Shifting by at least BitLength leaves zero, and returning early also keeps
    // WordsShiftDownWords from clearing past the value.
    if (s >= BitLength()) {
        length_ = 0;
        return;
    }
    const int32_t ws = s / 32;
    WordsShiftRightBits(words_, length_, s % 32);
    if (ws > 0) {
        WordsShiftDownWords(words_, length_, ws);
        length_ -= ws;
    }
    Normalize();
}

void BigNumber::MultiplyWord(uint32_t w) {
    if (length_ == 0 || w == 1) return;
    if (w == 0) {
        length_ = 0;
        return;
    }
    // WordsMultiplyWord drops its last carry, so the appended zero word gives it room.
    Grow(length_ + 1);
    words_[length_++] = 0;
    WordsMultiplyWord(words_, length_, w);
    Normalize();
}

void BigNumber::Square() {
    if (length_ == 0) return;
    const int32_t n = length_;
    // The copy is made before Reserve, which may discard `words_`. It holds 2n words because
    // WordsSquareEach writes that many.
    BigNumber a(0, 2 * n);
    std::memcpy(a.words_, words_, static_cast<size_t>(n) * sizeof(uint32_t));
    a.length_ = n;

    Reserve(2 * n);
    std::memset(words_, 0, static_cast<size_t>(2 * n) * sizeof(uint32_t));
    // Cross products a_i * a_j for j < i, each once; doubling them afterwards is one shift.
    for (int32_t i = 1; i < n; ++i) WordsMultiplyAdd(words_ + i, a.words_, i, a.words_[i]);
    // Doubling cannot lose a bit: the sum of the cross products is below half of the full square,
    // which fits in 2n words.
    WordsShiftLeftBits(words_, 2 * n, 1);
    WordsSquareEach(a.words_, n);
    WordsAdd(words_, a.words_, 2 * n);
    length_ = 2 * n;
    Normalize();
}

uint32_t BigNumber::ModWord(uint32_t w) const {
    if (w == 0) throw BigNumberException(BigNumberException::kDivisionByZero);
    if (length_ == 0) return 0;
    return WordsModWord(words_, length_, w);
}

// The remainder replaces this number, and the quotient goes to *q when q is not null. A divisor
// larger than this number gives quotient 0 and leaves this number as the remainder.
void BigNumber::DivMod(const BigNumber& d, BigNumber* q) {
    if (d.length_ == 0) throw BigNumberException(BigNumberException::kDivisionByZero);
    if (&d == this || q == &d || q == this) {
        // Overlapping operands: work on copies so that no input changes under the division.
        BigNumber divisor(d);
        BigNumber quotient;
        DivMod(divisor, q ? &quotient : nullptr);
        if (q) *q = std::move(quotient);
        return;
    }
    if (IsLess(d)) {
        if (q) q->AssignWord(0);
        return;
    }
    if (d.length_ == 1) {
        const uint32_t w = d.words_[0];
        if (q) {
            q->Assign(*this);
            // WordsDivideWord turns q's copy into the quotient in place and returns the remainder,
            // which then replaces this number.
            uint32_t r = WordsDivideWord(q->words_, q->length_, w);
            q->Normalize();
            AssignWord(r);
        } else {
            AssignWord(ModWord(w));
        }
        return;
    }
    DivideLong(d, q);
}

// Schoolbook long division on normalised 32-bit digits (this >= d, d of two words or more).
void BigNumber::DivideLong(const BigNumber& d, BigNumber* q) {
    const int32_t n = d.length_;
    const int32_t m = length_ - n;  // quotient has m + 1 digits
    // Both operands are shifted so that the divisor's top bit is set, which keeps each digit
    // estimate at most 2 too large. For example, a top word of 0x00010000 has 17 bits, so the
    // shift is 15. A top word that already has bit 31 set gives a shift of 0.
    const int32_t shift = 32 - TopBits(d.words_[n - 1]);

    ScratchWords vbuf(n);
    uint32_t* v = vbuf.get();
    std::memcpy(v, d.words_, static_cast<size_t>(n) * sizeof(uint32_t));
    WordsShiftLeftBits(v, n, shift);

    // One extra word takes the bits the shift moves out of the dividend's top.
    ScratchWords ubuf(length_ + 1);
    uint32_t* u = ubuf.get();
    std::memcpy(u, words_, static_cast<size_t>(length_) * sizeof(uint32_t));
    u[length_] = 0;
    WordsShiftLeftBits(u, length_ + 1, shift);

    if (q) {
        q->Reserve(m + 1);
        std::memset(q->words_, 0, static_cast<size_t>(m + 1) * sizeof(uint32_t));
    }

    const uint64_t vtop = v[n - 1];
    const uint64_t vnext = v[n - 2];
    for (int32_t j = m; j >= 0; --j) {
        const uint64_t num = (static_cast<uint64_t>(u[j + n]) << 32) | u[j + n - 1];
        uint64_t qhat = num / vtop;
        uint64_t rhat = num % vtop;
        // qhat can reach 2^32 when u's top word equals vtop. The vnext test catches most estimates
        // that are too large. Once rhat passes 2^32 - 1 the test can no longer hold, and shifting
        // rhat left would overflow, so the loop stops.
        while (qhat > 0xFFFFFFFFull || qhat * vnext > ((rhat << 32) | u[j + n - 2])) {
            --qhat;
            rhat += vtop;
            if (rhat > 0xFFFFFFFFull) break;
        }
        if (WordsMultiplySubtract(u + j, v, n, static_cast<uint32_t>(qhat))) {
            // The estimate was one too large: add the divisor back once.
            --qhat;
            // The carry out of this add cancels the wrap in u[j + n] made by the subtraction that
            // went negative.
            uint32_t carry = WordsAdd(u + j, v, n);
            u[j + n] += carry;
        }
        if (q) q->words_[j] = static_cast<uint32_t>(qhat);
    }

    // The remainder sits in the low n words of u, still scaled by the normalising shift.
    WordsShiftRightBits(u, n, shift);
    std::memcpy(words_, u, static_cast<size_t>(n) * sizeof(uint32_t));
    length_ = n;
    Normalize();
    if (q) {
        // The quotient has m + 1 digits, and the top one may be 0, which Normalize drops.
        q->length_ = m + 1;
        q->Normalize();
    }
}
