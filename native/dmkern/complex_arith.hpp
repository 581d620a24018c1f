#pragma once

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace zelvane::density {

// Textbook complex product. For finite operands it is bit-identical to
// std::complex multiplication, but it skips the library call that recovers
// infinities from NaN results, which would otherwise keep the kernel loops
// from being vectorised.
template <typename T>
inline std::complex<T> mul(std::complex<T> a, std::complex<T> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// a * conj(b)
template <typename T>
inline std::complex<T> mul_conj(std::complex<T> a, std::complex<T> b) {
    return mul(a, std::conj(b));
}

// dst = src part by part: a whole-struct copy is an aggregate store that keeps
// GCC from vectorising the kernel loops that write it.
template <typename T>
inline void assign(std::complex<T>& dst, std::complex<T> src) {
    dst.real(src.real());
    dst.imag(src.imag());
}

// dst = src as one move of the whole element: a gather or scatter that copies
// the two parts separately spends its time on twice the loads and stores.
template <typename T>
inline void move_element(std::complex<T>* dst, const std::complex<T>* src) {
    std::memcpy(static_cast<void*>(dst), static_cast<const void*>(src), sizeof(std::complex<T>));
}

// Operation records hold double values; a complex64 run rounds them once,
// real and imaginary parts separately.
template <typename T>
std::vector<std::complex<T>> to_precision(const std::vector<std::complex<double>>& values) {
    std::vector<std::complex<T>> converted;
    converted.reserve(values.size());
    for (const std::complex<double>& value : values) {
        converted.emplace_back(static_cast<T>(value.real()), static_cast<T>(value.imag()));
    }
    return converted;
}

inline bool all_finite(const std::vector<std::complex<double>>& values) {
    for (const std::complex<double>& value : values) {
        if (!std::isfinite(value.real()) || !std::isfinite(value.imag())) return false;
    }
    return true;
}

}  // namespace zelvane::density
