#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "complex_arith.hpp"

namespace zelvane::density {

// A pack: 32 bytes of consecutive complex values, real and imaginary parts
// interleaved as in memory. Built on the compiler's generic vectors, so the
// same code becomes AVX2 inside the kernels' AVX2 build and SSE2 pairs
// elsewhere. The alignment is spelled out: without AVX enabled the compiler
// would give these types 16 bytes, while the AVX2 build assumes 32. Every
// operation is a lane-wise IEEE operation (no contraction, no
// reassociation), so a pack lane gets exactly the bits of the scalar code.
template <typename T>
struct PackTraits;

template <>
struct PackTraits<float> {
    typedef float Vector __attribute__((vector_size(32), aligned(32)));
    typedef std::int32_t Index __attribute__((vector_size(32)));
    static constexpr Index swap_parts = {1, 0, 3, 2, 5, 4, 7, 6};
    // Each complex lane exchanged with the lane 1 or 2 away (index XOR 1, XOR 2).
    static constexpr Index partner_1 = {2, 3, 0, 1, 6, 7, 4, 5};
    static constexpr Index partner_2 = {4, 5, 6, 7, 0, 1, 2, 3};
    // Of two packs, the lanes whose index has bit 1 (or 2) set from the second.
    static constexpr Index blend_1 = {0, 1, 10, 11, 4, 5, 14, 15};
    static constexpr Index blend_2 = {0, 1, 2, 3, 12, 13, 14, 15};
};

template <>
struct PackTraits<double> {
    typedef double Vector __attribute__((vector_size(32), aligned(32)));
    typedef std::int64_t Index __attribute__((vector_size(32)));
    static constexpr Index swap_parts = {1, 0, 3, 2};
    static constexpr Index partner_1 = {2, 3, 0, 1};
    static constexpr Index partner_2 = {0, 1, 2, 3};  // no such lane: a pack holds two
    static constexpr Index blend_1 = {0, 1, 6, 7};
    static constexpr Index blend_2 = {0, 1, 2, 3};
};

template <typename T>
struct Pack {
    using Vector = typename PackTraits<T>::Vector;
    static constexpr std::int64_t width = 32 / sizeof(std::complex<T>);

    Vector v;

    [[gnu::always_inline]] static Pack load(const std::complex<T>* source) {
        Pack p;
        std::memcpy(&p.v, source, sizeof(Vector));
        return p;
    }
    [[gnu::always_inline]] void store(std::complex<T>* target) const {
        std::memcpy(static_cast<void*>(target), &v, sizeof(Vector));
    }
    [[gnu::always_inline]] static Pack zero() { return Pack{Vector{}}; }

    [[gnu::always_inline]] friend Pack operator+(const Pack& a, const Pack& b) { return Pack{a.v + b.v}; }
    // A real factor scales both parts, as T * std::complex<T> does.
    [[gnu::always_inline]] friend Pack operator*(T factor, const Pack& a) { return Pack{factor * a.v}; }
};

// The pack with complex lane l moved to lane l XOR Step (Step 1 or 2).
template <std::int64_t Step, typename T>
[[gnu::always_inline]] inline Pack<T> partner_lanes(const Pack<T>& p) {
    return Pack<T>{__builtin_shuffle(p.v, Step == 1 ? PackTraits<T>::partner_1 : PackTraits<T>::partner_2)};
}

// The lanes whose index has bit Step clear from `clear`, the others from `set`:
// a selection, no arithmetic.
template <std::int64_t Step, typename T>
[[gnu::always_inline]] inline Pack<T> blend_lanes(const Pack<T>& clear, const Pack<T>& set) {
    return Pack<T>{__builtin_shuffle(clear.v, set.v, Step == 1 ? PackTraits<T>::blend_1 : PackTraits<T>::blend_2)};
}

// A pack built from the elements base[index[0]], base[index[1]], ... and its
// way back. Each element travels as one whole in registers: going through
// memory instead would make the full-width load wait for the narrow stores.
inline Pack<float> gather_pack(const std::complex<float>* base, const std::uint64_t* index) {
    typedef double Wide __attribute__((vector_size(32), aligned(32)));
    double element[4];
    for (int lane = 0; lane < 4; ++lane) std::memcpy(&element[lane], base + index[lane], sizeof(double));
    const Wide wide = {element[0], element[1], element[2], element[3]};
    Pack<float> p;
    std::memcpy(&p.v, &wide, sizeof(wide));
    return p;
}

inline void scatter_pack(const Pack<float>& p, std::complex<float>* base, const std::uint64_t* index) {
    typedef double Wide __attribute__((vector_size(32), aligned(32)));
    Wide wide;
    std::memcpy(&wide, &p.v, sizeof(wide));
    for (int lane = 0; lane < 4; ++lane) {
        const double element = wide[lane];
        std::memcpy(static_cast<void*>(base + index[lane]), &element, sizeof(double));
    }
}

inline Pack<double> gather_pack(const std::complex<double>* base, const std::uint64_t* index) {
    typedef double Half __attribute__((vector_size(16)));
    Half low, high;
    std::memcpy(&low, base + index[0], sizeof(Half));
    std::memcpy(&high, base + index[1], sizeof(Half));
    return Pack<double>{{low[0], low[1], high[0], high[1]}};
}

inline void scatter_pack(const Pack<double>& p, std::complex<double>* base, const std::uint64_t* index) {
    typedef double Half __attribute__((vector_size(16)));
    const Half low = {p.v[0], p.v[1]}, high = {p.v[2], p.v[3]};
    std::memcpy(static_cast<void*>(base + index[0]), &low, sizeof(Half));
    std::memcpy(static_cast<void*>(base + index[1]), &high, sizeof(Half));
}

// A complex factor prepared for both kinds of operand. For a pack lane x,
// u * x = u.re * (x.re, x.im) + (-u.im, u.im) * (x.im, x.re): the products are
// those of the textbook formula, -(a * b) equals (-a) * b exactly and
// p + (-q) equals p - q exactly, so each lane matches mul(u, x) bit for bit.
template <typename T>
struct Coefficient {
    using Vector = typename PackTraits<T>::Vector;

    std::complex<T> scalar;
    Vector real;
    Vector signed_imag;

    Coefficient() = default;
    explicit Coefficient(std::complex<T> value) : scalar(value) {
        for (std::int64_t lane = 0; lane < Pack<T>::width; ++lane) set_lane(lane, value);
    }

    // A factor per lane, for packs whose lanes play different parts; only
    // for packs (the scalar part is the first lane's).
    template <typename LaneValue>
    static Coefficient per_lane(LaneValue value_of_lane) {
        Coefficient c(value_of_lane(0));
        for (std::int64_t lane = 1; lane < Pack<T>::width; ++lane) c.set_lane(lane, value_of_lane(lane));
        return c;
    }

private:
    void set_lane(std::int64_t lane, std::complex<T> value) {
        real[2 * lane] = value.real();
        real[2 * lane + 1] = value.real();
        signed_imag[2 * lane] = -value.imag();
        signed_imag[2 * lane + 1] = value.imag();
    }
};

template <typename T>
[[gnu::always_inline]] inline std::complex<T> mul(const Coefficient<T>& u, std::complex<T> x) {
    return mul(u.scalar, x);
}

template <typename T>
[[gnu::always_inline]] inline Pack<T> mul(const Coefficient<T>& u, const Pack<T>& x) {
    const auto swapped = __builtin_shuffle(x.v, PackTraits<T>::swap_parts);
    return Pack<T>{u.real * x.v + u.signed_imag * swapped};
}

// The same product from a plain complex factor, broadcast where it is used:
// for large matrices, whose prepared coefficients would take six times the
// memory of the matrix.
template <typename T>
[[gnu::always_inline]] inline Pack<T> mul(std::complex<T> u, const Pack<T>& x) {
    using Vector = typename PackTraits<T>::Vector;
    Vector real, signed_imag;
    for (std::int64_t lane = 0; lane < Pack<T>::width; ++lane) {
        real[2 * lane] = u.real();
        real[2 * lane + 1] = u.real();
        signed_imag[2 * lane] = -u.imag();
        signed_imag[2 * lane + 1] = u.imag();
    }
    const auto swapped = __builtin_shuffle(x.v, PackTraits<T>::swap_parts);
    return Pack<T>{real * x.v + signed_imag * swapped};
}

// Factors for a local matrix of `count` entries, prepared for packs when the
// matrix is small (`Coefficient`) and kept plain when it is large.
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
