#pragma once

#include <complex>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "complex_arith.hpp"
#include "simd_complex.hpp"

namespace zelvane::density {

// The kernels' packs and prepared factors are the shared vector layer's.
using simd::blend_lanes;
using simd::Coefficient;
using simd::gather_pack;
using simd::mul;
using simd::Pack;
using simd::partner_lanes;
using simd::scatter_pack;

// A prepared factor applied to one value: the textbook product of its scalar.
template <typename T>
[[gnu::always_inline]] inline std::complex<T> mul(const Coefficient<T>& u, std::complex<T> x) {
    return mul(u.scalar, x);
}

// Factors for a local matrix of `count` entries, prepared for packs when the
// matrix is small (`Coefficient`) and kept plain when it is large, whose
// prepared coefficients would take six times the memory of the matrix.
constexpr std::size_t kPreparedCoefficientLimit = 4096;

template <typename Factor, typename T>
std::vector<Factor> factors(const std::complex<T>* values, std::size_t count, bool conjugate) {
    std::vector<Factor> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(conjugate ? std::conj(values[i]) : values[i]);
    return out;
}

// A matrix's factors as the kernels read them: a prepared copy, or for plain
// factors the matrix itself, so that a large matrix is not held twice.
template <typename Factor, typename T>
class FactorTable {
public:
    FactorTable(const std::complex<T>* values, std::size_t count) {
        if constexpr (std::is_same_v<Factor, std::complex<T>>) {
            data_ = values;
        } else {
            copy_ = factors<Factor>(values, count, false);
            data_ = copy_.data();
        }
    }
    const Factor* data() const { return data_; }

private:
    std::vector<Factor> copy_;
    const Factor* data_ = nullptr;
};

template <typename T>
[[gnu::always_inline]] inline void assign(Pack<T>& dst, const Pack<T>& src) {
    dst = src;
}

}  // namespace zelvane::density
