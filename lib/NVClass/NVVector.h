// Owning vectors: NVBase, the abstract NVVector and its one implementation NVVectorCopy.
//
// NVVectorCopy keeps a heap copy ("box") of every element behind an array of pointers that
// grows in steps of 16 slots. Reads outside the vector never fail: they give the element
// type's shared empty element.
#pragma once

#include <cstdint>
#include <new>

// The library's empty root class: no fields and no virtual operations.
class NVBase {};

// The shared default element of one element type, returned for every index that holds no
// element. One per element type and per module; built on first use, so no static of another
// file can see it unconstructed. Nothing may write to it.
template <class T>
inline const T& NVVectorEmptyElement() {
    static const T empty{};
    return empty;
}

template <class T>
class NVVector : public NVBase {
public:
    // Virtual operations in this order (the order is part of the class's design).
    virtual NVVector& operator=(const NVVector& other) = 0;
    virtual void Add(const T& element) = 0;
    virtual void RemoveAt(uint32_t index) = 0;
    virtual const T& GetAt(uint32_t index) const = 0;
    virtual T& operator[](uint32_t index) = 0;
    virtual uint32_t GetCount() const = 0;
    virtual void RemoveAll() = 0;
    virtual ~NVVector() {}

    // Read-only indexing on a const vector reads like GetAt.
    const T& operator[](uint32_t index) const { return GetAt(index); }

protected:
    NVVector() = default;
    NVVector(const NVVector&) = default;
};

template <class T>
class NVVectorCopy : public NVVector<T> {
public:
    NVVectorCopy() = default;

    // A copy holds a new box for each of the other's elements, in (count + 16) & ~15 slots.
    NVVectorCopy(const NVVectorCopy& other) : NVVector<T>() { CopyFrom(other); }
    explicit NVVectorCopy(const NVVector<T>& other) : NVVector<T>() { CopyFrom(other); }

    NVVectorCopy& operator=(const NVVectorCopy& other) {
        Assign(other);
        return *this;
    }
    NVVector<T>& operator=(const NVVector<T>& other) override {
        Assign(other);
        return *this;
    }

    ~NVVectorCopy() override { DeleteAll(); }

    // Appends a box holding a copy of element. When the box cannot be allocated the slot
    // stays empty (it reads as the empty element) but still counts. When the pointer array
    // cannot grow, the vector is left unchanged.
    void Add(const T& element) override {
        if (count_ == capacity_) {
            if (count_ >= kMaxCount || !SetCapacity(SlotsFor(count_))) {
                return;
            }
        }
        items_[count_] = new (std::nothrow) T(element);
        ++count_;
    }

    // Deletes the element at index and closes the gap; an index not less than the count is
    // ignored. The pointer array is then resized to (count + 17) & ~15 slots of the new count.
    void RemoveAt(uint32_t index) override {
        if (index >= count_) {
            return;
        }
        delete items_[index];
        for (uint32_t i = index + 1; i < capacity_; ++i) {
            items_[i - 1] = items_[i];
        }
        items_[capacity_ - 1] = nullptr;
        --count_;
        uint32_t wanted = SlotsFor(count_);
        if (wanted != capacity_) {
            // On failure the old array, which has room for every element, is kept.
            SetCapacity(wanted);
        }
    }

    const T& GetAt(uint32_t index) const override {
        if (index < count_ && items_[index] != nullptr) {
            return *items_[index];
        }
        return NVVectorEmptyElement<T>();
    }

    // A modifiable reference. For an index outside the vector (or a slot without a box) the
    // caller gets this vector's own scratch element, reset to the empty element on every such
    // call: it reads as the empty element, and a write through it reaches no other reader.
    T& operator[](uint32_t index) override {
        if (index < count_ && items_[index] != nullptr) {
            return *items_[index];
        }
        scratch_ = NVVectorEmptyElement<T>();
        return scratch_;
    }
    using NVVector<T>::operator[];

    uint32_t GetCount() const override { return count_; }

    void RemoveAll() override {
        DeleteAll();
        count_ = 0;
        capacity_ = 0;
    }

    // Number of pointer slots allocated.
    uint32_t GetCapacity() const { return capacity_; }

    // Replaces the pointer array by one of n slots (none for 0), keeping the first
    // min(n, capacity) pointers; new slots are null and the count is unchanged. Callers give
    // n of at least the count. False (and nothing changed) when the array cannot be allocated.
    bool SetCapacity(uint32_t n) {
        T** fresh = nullptr;
        if (n > 0) {
            fresh = new (std::nothrow) T*[n]();
            if (fresh == nullptr) {
                return false;
            }
            uint32_t keep = n < capacity_ ? n : capacity_;
            for (uint32_t i = 0; i < keep; ++i) {
                fresh[i] = items_[i];
            }
        }
        delete[] items_;
        items_ = fresh;
        capacity_ = n;
        return true;
    }

private:
    static constexpr uint32_t kMaxCount = 0xFFFFFFEFu;  // (count + 17) must not wrap

    static uint32_t SlotsFor(uint32_t count) { return (count + 17u) & ~15u; }

    void CopyFrom(const NVVector<T>& other) {
        uint32_t n = other.GetCount();
        if (n > kMaxCount || !SetCapacity((n + 16u) & ~15u)) {
            return;  // nothing could be held: the copy is empty
        }
        for (uint32_t i = 0; i < n; ++i) {
            items_[i] = new (std::nothrow) T(other.GetAt(i));
        }
        count_ = n;
    }

    void Assign(const NVVector<T>& other) {
        if (&other == this) {
            return;
        }
        if (count_ > 0) {
            RemoveAll();
        }
        CopyFrom(other);
    }

    void DeleteAll() {
        for (uint32_t i = 0; i < count_; ++i) {
            delete items_[i];
        }
        delete[] items_;
        items_ = nullptr;
    }

    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    T** items_ = nullptr;
    T scratch_{};
};
