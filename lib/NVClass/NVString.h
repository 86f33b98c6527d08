// Reference-counted strings with copy-on-write: NVStringBuffer, NVStringTemplate (NVString
// over 8-bit characters) and CaseMapTable, the binding to the platform's upper-case functions.
//
// A string is a handle to a shared NVStringBuffer record. Copies share the record; every
// operation that writes first gives the string a record of its own. The reference count is
// atomic, so strings that share a record may be copied, written and released on different
// threads; one string object is still used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

#include "NVVector.h"

// One heap record per distinct text.
template <class T>
struct NVStringBuffer {
    uint32_t length;                  // characters in use, the terminator not counted
    uint32_t capacity;                // characters allocated for data
    std::atomic<uint32_t> refCount;   // strings sharing this record
    T* data;                          // capacity characters, zero-filled; data[length] == 0
};

// The upper-case functions of the platform's user-interface library. One object per module,
// built when the module is loaded (and in any case before its first use).
class CaseMapTable {
public:
    // The module's table.
    static const CaseMapTable& Instance();

    // Upper-cases count characters in place; does nothing when the function is not bound.
    void UpperA(char* text, uint32_t count) const;
    void UpperW(wchar_t* text, uint32_t count) const;

    bool HasUpperA() const { return upperA_ != nullptr; }
    bool HasUpperW() const { return upperW_ != nullptr; }

    // Loads library (on Windows) and binds its upper-case functions; a function that cannot
    // be bound stays absent. The native build has no such library and always binds its own
    // code-page 1252 table, whatever the name.
    explicit CaseMapTable(const char* library);
    ~CaseMapTable();
    CaseMapTable(const CaseMapTable&) = delete;
    CaseMapTable& operator=(const CaseMapTable&) = delete;

private:
    void* module_ = nullptr;
    void* upperA_ = nullptr;
    void* upperW_ = nullptr;
};

template <class T>
class NVStringTemplate {
public:
    using Buffer = NVStringBuffer<T>;

    // An empty string: length 0, capacity 16.
    NVStringTemplate() { buf_ = NewBuffer(0); }

    // A copy of text up to its terminator; a null pointer gives an empty string.
    NVStringTemplate(const T* text) { buf_ = FromText(text); }

    // A copy of exactly n characters (terminators among them included) and a terminator.
    NVStringTemplate(const T* text, uint32_t n) {
        buf_ = NewBuffer(n);
        if (buf_ != nullptr && buf_->data != nullptr && text != nullptr) {
            for (uint32_t i = 0; i < n; ++i) {
                buf_->data[i] = text[i];
            }
        }
    }

    // The number as text: decimal, or upper-case hexadecimal when hex is set; no prefix, no
    // padding. A negative signed value gets a minus sign in either base.
    NVStringTemplate(int value, bool hex) {
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        buf_ = FromNumber(magnitude, value < 0, hex);
    }
    NVStringTemplate(unsigned value, bool hex) { buf_ = FromNumber(value, false, hex); }
#ifdef _WIN32
    // LONG and DWORD are 32-bit long types here; without these they would be ambiguous.
    NVStringTemplate(long value, bool hex) : NVStringTemplate(static_cast<int>(value), hex) {}
    NVStringTemplate(unsigned long value, bool hex) : NVStringTemplate(static_cast<unsigned>(value), hex) {}
#endif

    // Shares the other's record.
    NVStringTemplate(const NVStringTemplate& other) : buf_(other.buf_) { AddRef(buf_); }

    ~NVStringTemplate() { Release(buf_); }

    NVStringTemplate& operator=(const NVStringTemplate& other) {
        if (buf_ != other.buf_) {
            AddRef(other.buf_);
            Release(buf_);
            buf_ = other.buf_;
        }
        return *this;
    }

    // Builds the new record before the old one goes, so a string's own text may be assigned.
    NVStringTemplate& operator=(const T* text) {
        Buffer* fresh = FromText(text);
        Release(buf_);
        buf_ = fresh;
        return *this;
    }

    // Binary, case-sensitive comparison of length and characters.
    bool operator==(const NVStringTemplate& other) const {
        return Equal(Chars(), GetLength(), other.Chars(), other.GetLength());
    }
    bool operator==(const T* text) const {
        uint32_t n = 0;
        if (text != nullptr) {
            while (text[n] != 0) {
                ++n;
            }
        }
        return Equal(Chars(), GetLength(), text, n);
    }

    // This string's characters followed by the other's; an empty string when memory fails.
    NVStringTemplate operator+(const NVStringTemplate& other) const {
        uint32_t a = GetLength();
        uint32_t b = other.GetLength();
        NVStringTemplate result;
        if (a + b < a) {
            return result;  // too long to hold
        }
        result.SetLength(a + b);
        if (result.GetLength() == a + b) {
            T* out = result.buf_->data;
            for (uint32_t i = 0; i < a; ++i) {
                out[i] = buf_->data[i];
            }
            for (uint32_t i = 0; i < b; ++i) {
                out[a + i] = other.buf_->data[i];
            }
        }
        return result;
    }

    uint32_t GetLength() const { return buf_ != nullptr ? buf_->length : 0; }

    // Characters allocated for the record (0 when its array could not be allocated).
    uint32_t GetCapacity() const { return buf_ != nullptr ? buf_->capacity : 0; }

    // Number of strings sharing this string's record (0 without a record); for diagnostics.
    uint32_t GetRefCount() const { return buf_ != nullptr ? buf_->refCount.load(std::memory_order_relaxed) : 0; }

    // The terminated characters, never null: a string without characters gives "". Valid until
    // this string or one sharing its record changes or goes; nothing may be written through it.
    operator const T*() const { return Chars(); }

    // Detaches and returns the string's own writable array of GetCapacity() characters; null
    // when the string has no array (its allocation failed).
    T* GetBuffer() {
        MakeUnique();
        return buf_ != nullptr ? buf_->data : nullptr;
    }

    // Detaches, then resizes to n characters with capacity (n + 16) & ~15. When the array
    // cannot be allocated the string is left empty with capacity 0.
    void SetLength(uint32_t n) {
        MakeUnique();
        if (buf_ == nullptr) {
            buf_ = NewBuffer(n);
            return;
        }
        uint32_t cap = CapacityFor(n);
        if (cap == 0) {
            Empty(buf_);
            return;
        }
        if (cap != buf_->capacity) {
            T* fresh = new (std::nothrow) T[cap]();
            if (fresh == nullptr) {
                Empty(buf_);
                return;
            }
            uint32_t keep = cap < buf_->capacity ? cap : buf_->capacity;
            for (uint32_t i = 0; i < keep; ++i) {
                fresh[i] = buf_->data[i];
            }
            delete[] buf_->data;
            buf_->data = fresh;
            buf_->capacity = cap;
        }
        buf_->length = n;
        buf_->data[n] = 0;
    }

    // The non-empty runs between any of the separator characters, in order.
    NVVectorCopy<NVStringTemplate> Split(const T* separators) const {
        NVVectorCopy<NVStringTemplate> result;
        const T* text = Chars();
        uint32_t n = GetLength();
        uint32_t start = 0;  // first character after the last separator
        for (uint32_t i = 0; i < n; ++i) {
            if (IsOneOf(text[i], separators)) {
                if (i > start) {
                    result.Add(NVStringTemplate(text + start, i - start));
                }
                start = i + 1;
            } else if (i == n - 1) {
                result.Add(NVStringTemplate(text + start, n - start));
            }
        }
        return result;
    }

    // An upper-cased copy, through the module's case table (unchanged when it has no function
    // for this character type). Characters after an embedded terminator are converted too.
    NVStringTemplate ToUpper() const {
        NVStringTemplate copy(*this);
        copy.MakeUnique();
        if (copy.buf_ != nullptr && copy.buf_->data != nullptr) {
            if constexpr (std::is_same_v<T, char>) {
                CaseMapTable::Instance().UpperA(copy.buf_->data, copy.buf_->length);
            } else if constexpr (std::is_same_v<T, wchar_t>) {
                CaseMapTable::Instance().UpperW(copy.buf_->data, copy.buf_->length);
            }
        }
        return copy;
    }

    // Copies min(length, max) characters to dest and terminates them when fewer than max;
    // with terminate (and max > 0) also writes a terminator at dest[max], so dest must hold
    // max + 1 characters.
    void CopyTo(T* dest, uint32_t max, bool terminate) const {
        if (dest == nullptr) {
            return;
        }
        const T* text = Chars();
        uint32_t n = GetLength() < max ? GetLength() : max;
        for (uint32_t i = 0; i < n; ++i) {
            dest[i] = text[i];
        }
        if (n < max) {
            dest[n] = 0;
        }
        if (terminate && max > 0) {
            dest[max] = 0;
        }
    }

    // The text's value; malformed text gives 0. Digits 0-9, a-f and A-F count in either base;
    // blanks (space, tab, line feed, form feed) are skipped anywhere; one sign may come first.
    // The arithmetic wraps modulo 2^32.
    int32_t ToInt(bool hex) const {
        const uint32_t base = hex ? 16u : 10u;
        const T* text = Chars();
        uint32_t n = GetLength();
        uint32_t value = 0;
        bool started = false;
        bool negative = false;
        for (uint32_t i = 0; i < n; ++i) {
            T c = text[i];
            uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<uint32_t>(c - '0');
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<uint32_t>(c - 'A') + 10u;
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<uint32_t>(c - 'a') + 10u;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\f') {
                continue;
            } else if (c == '+' || c == '-') {
                if (started) {
                    return 0;
                }
                negative = (c == '-');
                started = true;
                continue;
            } else {
                return 0;
            }
            value = value * base + digit;
            started = true;
        }
        if (negative) {
            value = 0u - value;
        }
        return static_cast<int32_t>(value);
    }

    // count characters from start (clipped to the text); empty when start is not less than
    // the length.
    NVStringTemplate Mid(uint32_t start, uint32_t count) const {
        uint32_t n = GetLength();
        if (buf_ == nullptr || start >= n) {
            return NVStringTemplate();
        }
        if (count > n - start) {
            count = n - start;
        }
        return NVStringTemplate(Chars() + start, count);
    }

private:
    static constexpr uint32_t CapacityFor(uint32_t n) { return (n + 16u) & ~15u; }  // 0: too long

    static const T* EmptyText() {
        static const T empty[1] = {0};
        return empty;
    }

    const T* Chars() const {
        return buf_ != nullptr && buf_->data != nullptr ? buf_->data : EmptyText();
    }

    static bool Equal(const T* a, uint32_t na, const T* b, uint32_t nb) {
        if (na != nb) {
            return false;
        }
        for (uint32_t i = 0; i < na; ++i) {
            if (a[i] != b[i]) {
                return false;
            }
        }
        return true;
    }

    static bool IsOneOf(T c, const T* set) {
        if (set == nullptr) {
            return false;
        }
        for (; *set != 0; ++set) {
            if (*set == c) {
                return true;
            }
        }
        return false;
    }

    // A record of n characters (zero-filled); a record with no array when the array cannot be
    // allocated; null when the record itself cannot be, which reads as an empty string.
    static Buffer* NewBuffer(uint32_t n) {
        Buffer* b = new (std::nothrow) Buffer{0, 0, {1}, nullptr};
        if (b == nullptr) {
            return nullptr;
        }
        uint32_t cap = CapacityFor(n);
        if (cap != 0) {
            b->data = new (std::nothrow) T[cap]();
        }
        if (b->data != nullptr) {
            b->length = n;
            b->capacity = cap;
        }
        return b;
    }

    static Buffer* FromText(const T* text) {
        uint32_t n = 0;
        if (text != nullptr) {
            while (text[n] != 0) {
                ++n;
            }
        }
        Buffer* b = NewBuffer(n);
        if (b != nullptr && b->data != nullptr) {
            for (uint32_t i = 0; i < n; ++i) {
                b->data[i] = text[i];
            }
        }
        return b;
    }

    static Buffer* FromNumber(uint32_t magnitude, bool negative, bool hex) {
        static const char digits[] = "0123456789ABCDEF";
        const uint32_t base = hex ? 16u : 10u;
        T tmp[34];
        uint32_t pos = sizeof(tmp) / sizeof(tmp[0]);
        tmp[--pos] = 0;
        do {
            tmp[--pos] = static_cast<T>(digits[magnitude % base]);
            magnitude /= base;
        } while (magnitude != 0);
        if (negative) {
            tmp[--pos] = static_cast<T>('-');
        }
        return FromText(tmp + pos);
    }

    static void Empty(Buffer* b) {
        delete[] b->data;
        b->data = nullptr;
        b->length = 0;
        b->capacity = 0;
    }

    static void AddRef(Buffer* b) {
        if (b != nullptr) {
            b->refCount.fetch_add(1, std::memory_order_relaxed);
        }
    }

    static void Release(Buffer* b) {
        if (b != nullptr && b->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete[] b->data;
            delete b;
        }
    }

    // Gives the string a record of its own before a write.
    void MakeUnique() {
        if (buf_ == nullptr || buf_->refCount.load(std::memory_order_acquire) <= 1) {
            return;
        }
        Buffer* fresh = new (std::nothrow) Buffer{0, 0, {1}, nullptr};
        if (fresh != nullptr && buf_->data != nullptr) {
            fresh->data = new (std::nothrow) T[buf_->capacity];
            if (fresh->data != nullptr) {
                for (uint32_t i = 0; i < buf_->capacity; ++i) {
                    fresh->data[i] = buf_->data[i];
                }
                fresh->length = buf_->length;
                fresh->capacity = buf_->capacity;
            }
        }
        Release(buf_);
        buf_ = fresh;
    }

    Buffer* buf_ = nullptr;
};

using NVString = NVStringTemplate<char>;
