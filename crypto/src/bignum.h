// Unsigned integers of any length in 32-bit words, with the operations the elliptic-curve
// code needs for group orders, cofactors, private keys, scalars and signature halves.
//
// Values are never negative: a subtraction that would go below zero and a division by zero
// throw BigNumberException. Storage failures throw std::bad_alloc. Every array a number
// releases or replaces is overwritten with zeros first, because numbers routinely hold
// private keys and scalars.
#pragma once

#include <cstddef>
#include <cstdint>

class BigNumberException {
public:
    static constexpr int32_t kDivisionByZero = 0;
    static constexpr int32_t kNegativeResult = 1;

    explicit BigNumberException(int32_t code) : code_(code) {}
    int32_t Code() const { return code_; }

private:
    int32_t code_;
};

class BigNumber {
public:
    // Allocates exactly `capacity` words (one when capacity is 0 and value is not).
    explicit BigNumber(uint32_t value = 0, int32_t capacity = 8);
    // Deep copy with exactly as many words as the value uses.
    BigNumber(const BigNumber& other);
    BigNumber(BigNumber&& other) noexcept;
    BigNumber& operator=(const BigNumber& other) {
        Assign(other);
        return *this;
    }
    BigNumber& operator=(BigNumber&& other) noexcept;
    ~BigNumber();

    // Conversions. A count of 0 or below gives zero; leading zero bytes are accepted.
    void SetBytesBE(const uint8_t* data, int32_t count);
    void SetBytesLE(const uint8_t* data, int32_t count);
    void SetWords(const uint32_t* words, int32_t count);
    // Writes the low `count` bytes of the value, big-endian (or little-endian), padded with
    // zeros on the high side. Returns false when the value needs more than `count` bytes
    // (the low bytes are written all the same).
    bool GetBytesBE(uint8_t* out, int32_t count) const;
    bool GetBytesLE(uint8_t* out, int32_t count) const;

    void Assign(const BigNumber& other);
    void AssignWord(uint32_t w);
    // Overwrites the whole array with zeros and makes the value zero; storage is kept.
    void Wipe();

    int32_t ByteLength() const;
    int32_t BitLength() const;
    bool TestBit(int32_t i) const;
    bool IsZero() const { return length_ == 0; }
    bool EqualsWord(uint32_t w) const;
    bool IsEqual(const BigNumber& other) const;
    bool IsLess(const BigNumber& other) const;

    void Add(const BigNumber& other);
    void AddWord(uint32_t w);
    void Subtract(const BigNumber& other);  // throws kNegativeResult when other > this
    void SubtractWord(uint32_t w);          // throws kNegativeResult when w > this
    // Shifts by s bits; a negative s is taken as 0.
    void ShiftLeft(int32_t s);
    void ShiftRight(int32_t s);
    void MultiplyWord(uint32_t w);
    void Square();
    uint32_t ModWord(uint32_t w) const;  // throws kDivisionByZero when w is 0
    // this = this mod d; when q is given, *q = floor(this / d). Throws kDivisionByZero.
    void DivMod(const BigNumber& d, BigNumber* q);
    void Mod(const BigNumber& d) { DivMod(d, nullptr); }

    // Room for n words: n + 4 words are allocated whenever the capacity is below n.
    // Reserve does not keep the value (it becomes zero when storage is replaced); Grow does.
    void Reserve(int32_t n);
    void Grow(int32_t n);
    void Normalize();

    int32_t Length() const { return length_; }
    int32_t Capacity() const { return capacity_; }
    const uint32_t* Words() const { return words_; }
    uint32_t Word(int32_t i) const { return (i >= 0 && i < length_) ? words_[i] : 0; }

private:
    void Replace(int32_t n, bool keep);
    void SetBytes(const uint8_t* data, int32_t count, bool bigEndian);
    bool GetBytes(uint8_t* out, int32_t count, bool bigEndian) const;
    void DivideLong(const BigNumber& d, BigNumber* q);

    int32_t length_ = 0;
    uint32_t* words_ = nullptr;
    int32_t capacity_ = 0;
};
