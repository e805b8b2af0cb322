/*
 * Thin wrappers give the least-squares code vectors and square matrices indexed by std::size_t,
 * while Eigen does the storage and arithmetic. Each wrapper owns one Eigen object. Element access
 * casts the index to Eigen's signed type, and eigen() hands out the object itself for whole-matrix
 * expressions.
 */
#pragma once
// Vectors and square matrices of the least-squares framework, over Eigen. Matrices are stored
// as rows.
#include <Eigen/Core>

#include <cstddef>

namespace Tz_Linalg {

template <class T>
class SVec {
public:
    using Storage = Eigen::Matrix<T, Eigen::Dynamic, 1>;

    SVec() = default;
    explicit SVec(std::size_t n, T value = T(0)) : v_(Storage::Constant(Eigen::Index(n), value)) {}
    explicit SVec(const Storage& v) : v_(v) {}

    std::size_t size() const noexcept { return std::size_t(v_.size()); }
    // The entries are unspecified after a change of size, so call setZero before accumulating into
    // them.
    void resize(std::size_t n) { v_.resize(Eigen::Index(n)); }
    void setZero() { v_.setZero(); }
    T& operator[](std::size_t i) { return v_[Eigen::Index(i)]; }
    const T& operator[](std::size_t i) const { return v_[Eigen::Index(i)]; }
    T* data() noexcept { return v_.data(); }
    const T* data() const noexcept { return v_.data(); }
    Storage& eigen() noexcept { return v_; }
    const Storage& eigen() const noexcept { return v_; }

private:
    Storage v_;
};

// The constructor and resize take a single n, which keeps the matrix square; a resize through
// eigen() could break that.
template <class T>
class SMat {
public:
    using Storage = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

    SMat() = default;
    explicit SMat(std::size_t n, T value = T(0)) : m_(Storage::Constant(Eigen::Index(n), Eigen::Index(n), value)) {}

    std::size_t rows() const noexcept { return std::size_t(m_.rows()); }
    std::size_t cols() const noexcept { return std::size_t(m_.cols()); }
    void resize(std::size_t n) { m_.resize(Eigen::Index(n), Eigen::Index(n)); }
    void setZero() { m_.setZero(); }
    T& operator()(std::size_t i, std::size_t j) { return m_(Eigen::Index(i), Eigen::Index(j)); }
    const T& operator()(std::size_t i, std::size_t j) const { return m_(Eigen::Index(i), Eigen::Index(j)); }
    // Row i as a plain array.
    T* operator[](std::size_t i) { return m_.data() + i * cols(); }
    // Relies on the RowMajor storage: in a 4 x 4 matrix row 2 starts at element 8.
    const T* operator[](std::size_t i) const { return m_.data() + i * cols(); }
    Storage& eigen() noexcept { return m_; }
    const Storage& eigen() const noexcept { return m_; }

private:
    Storage m_;
};

} // namespace Tz_Linalg
