/*
 * Keeps a run of elements in an inline array and counts how many of them are in use. All N slots
 * exist from construction on, and size_ alone marks where the live part ends. Growth is checked
 * against N before anything is written. Removal puts T() back into the freed slots, so the methods
 * leave slots from size_ upward at their default value.
 */
#pragma once
// A vector of at most N elements stored inline: no allocation, ever.
// Growing past N throws std::length_error; at() past size() throws
// std::out_of_range; operator[] is unchecked like std::vector's.
#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>

namespace Tz {

// T needs a default constructor and assignment, because unused slots are real objects. Copying a
// vector copies all N slots, however few are in use.
template <std::size_t N, class T>
class StaticVector {
public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    constexpr StaticVector() = default;
    explicit StaticVector(size_type n, const T& v = T()) { resize(n, v); }
    StaticVector(std::initializer_list<T> init)
    {
        // Must come before the copy, which would otherwise write past the end of the array.
        if (init.size() > N)
            throw std::length_error("StaticVector: too many elements");
        std::copy(init.begin(), init.end(), data_.begin());
        size_ = init.size();
    }

    static constexpr size_type capacity() { return N; }
    static constexpr size_type max_size() { return N; }
    constexpr size_type size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr bool full() const { return size_ == N; }

    T& operator[](size_type i) { return data_[i]; }
    const T& operator[](size_type i) const { return data_[i]; }
    T& at(size_type i)
    {
        check(i);
        return data_[i];
    }
    const T& at(size_type i) const
    {
        check(i);
        return data_[i];
    }
    T& front() { return data_[0]; }
    const T& front() const { return data_[0]; }
    // Needs at least one element: with size_ 0 the index wraps around to the largest size_type.
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }
    iterator begin() { return data_.data(); }
    iterator end() { return data_.data() + size_; }
    const_iterator begin() const { return data_.data(); }
    const_iterator end() const { return data_.data() + size_; }

    void push_back(const T& v)
    {
        if (size_ == N)
            throw std::length_error("StaticVector: capacity exceeded");
        data_[size_++] = v;
    }
    void pop_back()
    {
        // On an empty vector this does nothing.
        if (size_ > 0)
            data_[--size_] = T();
    }
    // New elements take v; dropped ones are reset so that equal vectors stay bytewise equal.
    void resize(size_type n, const T& v = T())
    {
        if (n > N)
            throw std::length_error("StaticVector: capacity exceeded");
        // At most one of the two loops runs. Growing from 2 to 4 fills slots 2 and 3; shrinking
        // from 4 to 1 resets slots 1 to 3.
        for (size_type i = size_; i < n; ++i)
            data_[i] = v;
        for (size_type i = n; i < size_; ++i)
            data_[i] = T();
        size_ = n;
    }
    void clear() { resize(0); }

    friend bool operator==(const StaticVector& a, const StaticVector& b)
    {
        // Sizes are compared first because std::equal reads as many elements from b as a has.
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    void check(size_type i) const
    {
        // The limit is size_, not N, so an unused slot counts as out of range.
        if (i >= size_)
            throw std::out_of_range("StaticVector: index out of range");
    }

    std::array<T, N> data_{};
    size_type size_ = 0;
};

} // namespace Tz
