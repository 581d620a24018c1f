#pragma once

#include <cmath>
#include <complex>

#include "simd_complex.hpp"

// What each one-qubit gate does to one amplitude pair (a0 with the target bit
// clear, a1 with it set). The constants are built once per call, in the state's
// own precision, and only read inside the loops. Products are the standard
// complex product with its NaN recovery; sums and differences are written the
// way the gate's matrix reads, never fused or reordered, so every loop shape
// yields the same bits.
//
// Rules are written once over a complex type C: Scalar<T> (the arithmetic of
// std::complex<T>) gives the exact result, zelvane::simd::Pack<T> the same
// arithmetic on a pack of amplitudes without the recovery step. The loops use
// the pack form and redo amplitudes exactly whenever a new one comes out NaN
// in both parts, the only case where a recovery step can have changed
// anything.
//
// A rule that declares moves_only (x, z) does no arithmetic but moves and sign
// flips, which the pack form does exactly, so its loops skip the NaN test.
//
// apply<Serial> lets a gate form its result differently on the serial path,
// which only sqrty and sqrtydag do (they reuse the two products of the new a0,
// which may change the sign of a zero part); such a rule declares serial_form,
// and every other rule's serial and OpenMP loops share one compiled body. An upper-only rule never reads or
// writes a0. A rule that does not declare a vector form always runs exactly.
//
// The loops run as an AVX2 build where the processor has it, and a rule's
// forms become part of it only when inlined: they always are.
#define QUANTUMGATE_RULE [[gnu::always_inline]] inline

namespace quantumgate::rules {

// One complex with exactly the arithmetic of std::complex<T> (which keeps a
// GCC complex number and applies the compiler's own operations to it: the
// product with its recovery step, parts added and negated one by one), with
// operators that are always inlined like the pack's.
template <typename T>
struct gnu_complex;
template <>
struct gnu_complex<float> {
    using type = __complex__ float;
};
template <>
struct gnu_complex<double> {
    using type = __complex__ double;
};

template <typename T>
struct Scalar {
    using Value = typename gnu_complex<T>::type;
    Value v;

    QUANTUMGATE_RULE Scalar(Value x) : v(x) {}
    QUANTUMGATE_RULE Scalar(const std::complex<T>& z) : v(z.__rep()) {}
    QUANTUMGATE_RULE operator std::complex<T>() const { return std::complex<T>(v); }

    QUANTUMGATE_RULE friend Scalar operator+(Scalar a, Scalar b) { return a.v + b.v; }
    QUANTUMGATE_RULE friend Scalar operator-(Scalar a, Scalar b) { return a.v - b.v; }
    QUANTUMGATE_RULE friend Scalar operator-(Scalar a) { return -a.v; }
    QUANTUMGATE_RULE friend Scalar operator*(Scalar a, Scalar b) { return a.v * b.v; }
};

template <typename T>
using cplx = std::complex<T>;

// A gate constant in both forms, the pack built once with the rule: a loop
// that takes C(constant) then copies it instead of broadcasting it anew for
// every pack.
template <typename T>
struct Constant {
    cplx<T> value;
    zelvane::simd::Pack<T> pack;

    Constant(cplx<T> z) : value(z), pack(z) {}
    Constant(T re, T im) : Constant(cplx<T>(re, im)) {}
    QUANTUMGATE_RULE operator zelvane::simd::Pack<T>() const { return pack; }
    QUANTUMGATE_RULE operator Scalar<T>() const { return Scalar<T>(value); }
};

template <typename C>
struct PairOf {
    C a0, a1;
};

template <typename T>
using Pair = PairOf<cplx<T>>;

template <typename T>
struct X {
    static constexpr bool upper_only = false;
    static constexpr bool vector_form = true;
    static constexpr bool moves_only = true;
    template <bool Serial, typename C>
    QUANTUMGATE_RULE PairOf<C> apply(const C& a0, const C& a1) const {
        return {a1, a0};
    }
};

template <typename T>
struct Y {
    static constexpr bool upper_only = false;
    static constexpr bool vector_form = true;
    Constant<T> minus_i{T(0), T(-1)};
    Constant<T> plus_i{T(0), T(1)};
    template <bool Serial, typename C>
    QUANTUMGATE_RULE PairOf<C> apply(const C& a0, const C& a1) const {
        return {a1 * C(minus_i), a0 * C(plus_i)};
    }
};

template <typename T>
struct H {
    static constexpr bool upper_only = false;
    static constexpr bool vector_form = true;
    Constant<T> k{static_cast<T>(0.7071067811865476), T(0)};
    template <bool Serial, typename C>
    QUANTUMGATE_RULE PairOf<C> apply(const C& a0, const C& a1) const {
        return {C(k) * (a0 + a1), C(k) * (a0 - a1)};
    }
};

// Negation flips the sign bits of both parts, zeros and NaNs included.
template <typename T>
struct Z {
    static constexpr bool upper_only = true;
    static constexpr bool vector_form = true;
    static constexpr bool moves_only = true;
    template <typename C>
    QUANTUMGATE_RULE C apply_upper(const C& a1) const {
        return -a1;
    }
};

// s, sdag and phase multiply the upper amplitude by one factor.
template <typename T>
struct UpperPhase {
    static constexpr bool upper_only = true;
    static constexpr bool vector_form = true;
    Constant<T> e;
    static UpperPhase s() { return {cplx<T>(T(0), T(1))}; }
    static UpperPhase sdag() { return {cplx<T>(T(0), T(-1))}; }
    static UpperPhase phase(T lambda) { return {cplx<T>(std::cos(lambda), std::sin(lambda))}; }
    template <typename C>
    QUANTUMGATE_RULE C apply_upper(const C& a1) const {
        return C(e) * a1;
    }
};

// rz: each amplitude of the pair gets its own factor.
template <typename T>
struct Diagonal {
    static constexpr bool upper_only = false;
    static constexpr bool vector_form = true;
    Constant<T> d0, d1;
    static Diagonal rz(T theta) {
        const T half = theta * T(0.5);
        const T c = std::cos(half);
        return {cplx<T>(c, std::sin(-half)), cplx<T>(c, std::sin(half))};
    }
    template <bool Serial, typename C>
    QUANTUMGATE_RULE PairOf<C> apply(const C& a0, const C& a1) const {
        return {C(d0) * a0, C(d1) * a1};
    }
};

// new a0 = m00 a0 + m01 a1, new a1 = m10 a0 + m11 a1.
template <typename T>
struct Dense {
    static constexpr bool upper_only = false;
    static constexpr bool vector_form = true;
    Constant<T> m00, m01, m10, m11;

    static Dense sqrtx() {
        const T h = T(0.5);
        return {{h, h}, {h, -h}, {h, -h}, {h, h}};
    }
    static Dense sqrtxdag() {
        const T h = T(0.5);
        return {{h, -h}, {h, h}, {h, h}, {h, -h}};
    }
    static Dense rx(T theta) {
        const T half = theta * T(0.5);
        const T c = std::cos(half);
        const T s = std::sin(half);
        return {{c, T(0)}, {T(0), -s}, {T(0), -s}, {c, T(0)}};
    }
    // e^{i phi} e^{i lambda} is multiplied out by hand, not taken as the
    // cosine and sine of phi + lambda.
    static Dense u(T theta, T phi, T lambda) {
        const T half = theta * T(0.5);
        const T c = std::cos(half);
        const T s = std::sin(half);
        const T cp = std::cos(phi);
        const T sp = std::sin(phi);
        const T cl = std::cos(lambda);
        const T sl = std::sin(lambda);
        return {{c, T(0)},
                {-s * cl, -s * sl},
                {s * cp, s * sp},
                {(cp * cl - sp * sl) * c, (sp * cl + cp * sl) * c}};
    }

    template <bool Serial, typename C>
    QUANTUMGATE_RULE PairOf<C> apply(const C& a0, const C& a1) const {
        return {C(m00) * a0 + C(m01) * a1, C(m10) * a0 + C(m11) * a1};
    }
};

// ry keeps its minus sign as a subtraction of products.
template <typename T>
struct Ry {
    static constexpr bool upper_only = false;
    static constexpr bool vector_form = true;
    Constant<T> c, s;
    static Ry make(T theta) {
        const T half = theta * T(0.5);
        return {cplx<T>(std::cos(half), T(0)), cplx<T>(std::sin(half), T(0))};
    }
    template <bool Serial, typename C>
    QUANTUMGATE_RULE PairOf<C> apply(const C& a0, const C& a1) const {
        return {C(c) * a0 - C(s) * a1, C(s) * a0 + C(c) * a1};
    }
};

// sqrty = (1+i)/2 [[1, -1], [1, 1]].
template <typename T>
struct Sqrty {
    static constexpr bool upper_only = false;
    static constexpr bool vector_form = true;
    static constexpr bool serial_form = true;
    Constant<T> p{T(0.5), T(0.5)};
    Constant<T> m{T(-0.5), T(-0.5)};
    template <bool Serial, typename C>
    QUANTUMGATE_RULE PairOf<C> apply(const C& a0, const C& a1) const {
        const C first = C(p) * a0;
        const C second = C(m) * a1;
        if constexpr (Serial) return {first + second, first - second};
        return {first + second, C(p) * a0 + C(p) * a1};
    }
};

// sqrtydag = (1-i)/2 [[1, 1], [-1, 1]].
template <typename T>
struct Sqrtydag {
    static constexpr bool upper_only = false;
    static constexpr bool vector_form = true;
    static constexpr bool serial_form = true;
    Constant<T> q{T(0.5), T(-0.5)};
    Constant<T> r{T(-0.5), T(0.5)};
    template <bool Serial, typename C>
    QUANTUMGATE_RULE PairOf<C> apply(const C& a0, const C& a1) const {
        const C first = C(q) * a0;
        const C second = C(q) * a1;
        if constexpr (Serial) return {first + second, second - first};
        return {first + second, C(r) * a0 + C(q) * a1};
    }
};

// Big-endian u: [[C, -e^{i lambda} S], [e^{i phi} S, e^{i (phi + lambda)} C]].
// The minus sign stays a subtraction of products.
template <typename T>
struct BigEndianU {
    static constexpr bool upper_only = false;
    static constexpr bool vector_form = true;
    Constant<T> m00, m01, m10, m11;

    template <bool Serial, typename C>
    QUANTUMGATE_RULE PairOf<C> apply(const C& a0, const C& a1) const {
        return {C(m00) * a0 - C(m01) * a1, C(m10) * a0 + C(m11) * a1};
    }
};

}  // namespace quantumgate::rules
