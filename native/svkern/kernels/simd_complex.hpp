#pragma once

// Complex numbers in vector registers, real part first as in memory.
//
// Built plainly, Lanes<double> holds one complex<double> and Lanes<float> two
// complex<float> in SSE2 registers (part of every x86-64 processor). The
// translation unit built for AVX2 gets 256-bit lanes instead: two
// complex<double> or four complex<float>; the kernels pick that build at run
// time only on processors that have AVX2.
//
// The product is (ac - bd, ad + bc), each part formed by the same operation on
// the same operands as the scalar product (multiplications, then one
// subtraction and one addition, never fused), so zeros and NaNs come out
// alike. It leaves out the standard product's recovery step, which only runs
// when both parts come out NaN; callers detect that case with any_both_nan and
// redo those amplitudes with std::complex.
//
// Besides plain loads of `width` consecutive amplitudes, the lanes offer two
// shapes for gates whose lower amplitudes come in runs shorter than a vector
// (Run amplitudes, then Run that are not part of the run):
//   load_runs<Run>(p)    width amplitudes taken as runs p[0 .. Run), p[2 Run ..
//                        3 Run), ...; store_runs writes exactly those back;
//   load_halves<Run>(p)  2 width amplitudes holding blocks of Run lower then Run
//                        upper amplitudes, as the vector of lower ones and the
//                        vector of upper ones, lane for lane partners.
// Loads and stores move bits unchanged and touch no amplitude outside the
// shape.

#include <complex>
#include <utility>

#ifdef __AVX2__
#include <immintrin.h>
#else
#include <emmintrin.h>
#endif

namespace quantumgate::simd {

template <typename T>
struct Lanes;

// One complex with exactly the arithmetic of std::complex<T> (which keeps a
// GCC complex number and applies the compiler's own operations to it: the
// product with its recovery step, parts added and negated one by one), but
// as a type of this header. The exact forms of the loops use it, so the AVX2
// build emits no std::complex operator of its own that the linker could
// mistake for the plain one.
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

    Scalar(Value x) : v(x) {}
    Scalar(const std::complex<T>& z) : v(z.__rep()) {}
    operator std::complex<T>() const { return std::complex<T>(v); }

    friend Scalar operator+(Scalar a, Scalar b) { return a.v + b.v; }
    friend Scalar operator-(Scalar a, Scalar b) { return a.v - b.v; }
    friend Scalar operator-(Scalar a) { return -a.v; }
    friend Scalar operator*(Scalar a, Scalar b) { return a.v * b.v; }
};

inline float* floats(std::complex<float>* p) { return reinterpret_cast<float*>(p); }
inline const float* floats(const std::complex<float>* p) { return reinterpret_cast<const float*>(p); }
inline double* doubles(std::complex<double>* p) { return reinterpret_cast<double*>(p); }
inline const double* doubles(const std::complex<double>* p) { return reinterpret_cast<const double*>(p); }
inline __m64* words(std::complex<float>* p) { return reinterpret_cast<__m64*>(p); }
inline const __m64* words(const std::complex<float>* p) { return reinterpret_cast<const __m64*>(p); }

// Two complex<float> p[0], p[step] in one SSE register, and back.
inline __m128 load_two(const std::complex<float>* p, long step) {
    return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), words(p)), words(p + step));
}
inline void store_two(std::complex<float>* p, long step, __m128 v) {
    _mm_storel_pi(words(p), v);
    _mm_storeh_pi(words(p + step), v);
}

#ifdef __AVX2__

template <>
struct Lanes<double> {
    static constexpr long width = 2;
    using C = std::complex<double>;
    __m256d v;

    Lanes() = default;
    Lanes(__m256d x) : v(x) {}
    // A constant, the same in every lane.
    Lanes(const C& z) : v(_mm256_setr_pd(z.real(), z.imag(), z.real(), z.imag())) {}

    static Lanes load(const C* p) { return _mm256_loadu_pd(doubles(p)); }
    void store(C* p) const { _mm256_storeu_pd(doubles(p), v); }
    // Stores lane w on its own.
    void store_one(long w, C* p) const {
        _mm_storeu_pd(doubles(p), w == 0 ? _mm256_castpd256_pd128(v) : _mm256_extractf128_pd(v, 1));
    }

    template <long Run>
    static Lanes load_runs(const C* p) {
        static_assert(Run == 1);
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(doubles(p))),
                                    _mm_loadu_pd(doubles(p + 2)), 1);
    }
    template <long Run>
    void store_runs(C* p) const {
        store_one(0, p);
        store_one(1, p + 2);
    }
    template <long Run>
    static std::pair<Lanes, Lanes> load_halves(const C* p) {
        static_assert(Run == 1);
        const __m256d first = _mm256_loadu_pd(doubles(p));
        const __m256d second = _mm256_loadu_pd(doubles(p + 2));
        return {_mm256_permute2f128_pd(first, second, 0x20), _mm256_permute2f128_pd(first, second, 0x31)};
    }
    template <long Run>
    static void store_halves(C* p, Lanes lo, Lanes hi) {
        _mm256_storeu_pd(doubles(p), _mm256_permute2f128_pd(lo.v, hi.v, 0x20));
        _mm256_storeu_pd(doubles(p + 2), _mm256_permute2f128_pd(lo.v, hi.v, 0x31));
    }

    friend Lanes operator+(Lanes a, Lanes b) { return _mm256_add_pd(a.v, b.v); }
    friend Lanes operator-(Lanes a, Lanes b) { return _mm256_sub_pd(a.v, b.v); }
    // Flips the sign bits, as the scalar negation does.
    friend Lanes operator-(Lanes a) { return _mm256_xor_pd(a.v, _mm256_set1_pd(-0.0)); }
    friend Lanes operator*(Lanes a, Lanes b) {
        const __m256d a_re = _mm256_movedup_pd(a.v);
        const __m256d a_im = _mm256_permute_pd(a.v, 0xF);
        const __m256d b_swapped = _mm256_permute_pd(b.v, 0x5);
        // (ac, ad) and (bd, bc); real parts from the difference, imaginary from the sum
        return _mm256_addsub_pd(_mm256_mul_pd(a_re, b.v), _mm256_mul_pd(a_im, b_swapped));
    }

    // Bits 0-1 are the first complex, bits 2-3 the second.
    friend bool any_both_nan(Lanes a) {
        const int nan = _mm256_movemask_pd(_mm256_cmp_pd(a.v, a.v, _CMP_UNORD_Q));
        return (nan & (nan >> 1) & 0x5) != 0;
    }
};

template <>
struct Lanes<float> {
    static constexpr long width = 4;
    using C = std::complex<float>;
    __m256 v;

    Lanes() = default;
    Lanes(__m256 x) : v(x) {}
    Lanes(const C& z) : v(_mm256_setr_ps(z.real(), z.imag(), z.real(), z.imag(), z.real(), z.imag(), z.real(), z.imag())) {}

    static Lanes load(const C* p) { return _mm256_loadu_ps(floats(p)); }
    void store(C* p) const { _mm256_storeu_ps(floats(p), v); }
    void store_one(long w, C* p) const {
        const __m128 half = w < 2 ? _mm256_castps256_ps128(v) : _mm256_extractf128_ps(v, 1);
        if (w % 2 == 0) {
            _mm_storel_pi(words(p), half);
        } else {
            _mm_storeh_pi(words(p), half);
        }
    }

    template <long Run>
    static Lanes load_runs(const C* p) {
        static_assert(Run == 1 || Run == 2);
        // Either half holds two amplitudes: one run of two, or two runs of one
        // two apart. Lane 2 starts at p[4] for both.
        const __m128 first = Run == 2 ? _mm_loadu_ps(floats(p)) : load_two(p, 2);
        const __m128 second = Run == 2 ? _mm_loadu_ps(floats(p + 4)) : load_two(p + 4, 2);
        return _mm256_insertf128_ps(_mm256_castps128_ps256(first), second, 1);
    }
    template <long Run>
    void store_runs(C* p) const {
        const __m128 first = _mm256_castps256_ps128(v);
        const __m128 second = _mm256_extractf128_ps(v, 1);
        if constexpr (Run == 2) {
            _mm_storeu_ps(floats(p), first);
            _mm_storeu_ps(floats(p + 4), second);
        } else {
            store_two(p, 2, first);
            store_two(p + 4, 2, second);
        }
    }
    template <long Run>
    static std::pair<Lanes, Lanes> load_halves(const C* p) {
        static_assert(Run == 1 || Run == 2);
        if constexpr (Run == 2) {
            // [l0 l1 u0 u1] [l2 l3 u2 u3]
            const __m256 first = _mm256_loadu_ps(floats(p));
            const __m256 second = _mm256_loadu_ps(floats(p + 4));
            return {_mm256_permute2f128_ps(first, second, 0x20), _mm256_permute2f128_ps(first, second, 0x31)};
        } else {
            // [l0 u0 l1 u1] [l2 u2 l3 u3], each complex one 64-bit word: the
            // lower ones come out as [l0 l2 l1 l3], the upper ones alike.
            const __m256d first = _mm256_loadu_pd(reinterpret_cast<const double*>(p));
            const __m256d second = _mm256_loadu_pd(reinterpret_cast<const double*>(p + 4));
            return {_mm256_castpd_ps(_mm256_unpacklo_pd(first, second)),
                    _mm256_castpd_ps(_mm256_unpackhi_pd(first, second))};
        }
    }
    template <long Run>
    static void store_halves(C* p, Lanes lo, Lanes hi) {
        if constexpr (Run == 2) {
            _mm256_storeu_ps(floats(p), _mm256_permute2f128_ps(lo.v, hi.v, 0x20));
            _mm256_storeu_ps(floats(p + 4), _mm256_permute2f128_ps(lo.v, hi.v, 0x31));
        } else {
            const __m256d l = _mm256_castps_pd(lo.v), h = _mm256_castps_pd(hi.v);
            _mm256_storeu_pd(reinterpret_cast<double*>(p), _mm256_unpacklo_pd(l, h));
            _mm256_storeu_pd(reinterpret_cast<double*>(p + 4), _mm256_unpackhi_pd(l, h));
        }
    }

    friend Lanes operator+(Lanes a, Lanes b) { return _mm256_add_ps(a.v, b.v); }
    friend Lanes operator-(Lanes a, Lanes b) { return _mm256_sub_ps(a.v, b.v); }
    friend Lanes operator-(Lanes a) { return _mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f)); }
    friend Lanes operator*(Lanes a, Lanes b) {
        const __m256 a_re = _mm256_moveldup_ps(a.v);
        const __m256 a_im = _mm256_movehdup_ps(a.v);
        const __m256 b_swapped = _mm256_permute_ps(b.v, 0xB1);
        return _mm256_addsub_ps(_mm256_mul_ps(a_re, b.v), _mm256_mul_ps(a_im, b_swapped));
    }

    // Bits 2k and 2k+1 are complex k.
    friend bool any_both_nan(Lanes a) {
        const int nan = _mm256_movemask_ps(_mm256_cmp_ps(a.v, a.v, _CMP_UNORD_Q));
        return (nan & (nan >> 1) & 0x55) != 0;
    }
};

#else  // SSE2

template <>
struct Lanes<double> {
    static constexpr long width = 1;
    using C = std::complex<double>;
    __m128d v;

    Lanes() = default;
    Lanes(__m128d x) : v(x) {}
    Lanes(const C& z) : v(_mm_set_pd(z.imag(), z.real())) {}

    static Lanes load(const C* p) { return _mm_loadu_pd(doubles(p)); }
    void store(C* p) const { _mm_storeu_pd(doubles(p), v); }
    void store_one(long, C* p) const { store(p); }

    friend Lanes operator+(Lanes a, Lanes b) { return _mm_add_pd(a.v, b.v); }
    friend Lanes operator-(Lanes a, Lanes b) { return _mm_sub_pd(a.v, b.v); }
    friend Lanes operator-(Lanes a) { return _mm_xor_pd(a.v, _mm_set1_pd(-0.0)); }
    friend Lanes operator*(Lanes a, Lanes b) {
        const __m128d a_re = _mm_unpacklo_pd(a.v, a.v);
        const __m128d a_im = _mm_unpackhi_pd(a.v, a.v);
        const __m128d b_swapped = _mm_shuffle_pd(b.v, b.v, 1);
        const __m128d ac_ad = _mm_mul_pd(a_re, b.v);
        const __m128d bd_bc = _mm_mul_pd(a_im, b_swapped);
        return _mm_move_sd(_mm_add_pd(ac_ad, bd_bc), _mm_sub_pd(ac_ad, bd_bc));
    }

    friend bool any_both_nan(Lanes a) {
        const __m128d nan = _mm_cmpunord_pd(a.v, a.v);
        return (_mm_movemask_pd(nan) & 3) == 3;
    }
};

template <>
struct Lanes<float> {
    static constexpr long width = 2;
    using C = std::complex<float>;
    __m128 v;

    Lanes() = default;
    Lanes(__m128 x) : v(x) {}
    Lanes(const C& z) : v(_mm_set_ps(z.imag(), z.real(), z.imag(), z.real())) {}

    static Lanes load(const C* p) { return _mm_loadu_ps(floats(p)); }
    void store(C* p) const { _mm_storeu_ps(floats(p), v); }
    void store_one(long w, C* p) const {
        if (w == 0) {
            _mm_storel_pi(words(p), v);
        } else {
            _mm_storeh_pi(words(p), v);
        }
    }

    template <long Run>
    static Lanes load_runs(const C* p) {
        static_assert(Run == 1);
        return load_two(p, 2);
    }
    template <long Run>
    void store_runs(C* p) const {
        store_two(p, 2, v);
    }
    // [l0 u0] [l1 u1] as [l0 l1] and [u0 u1]
    template <long Run>
    static std::pair<Lanes, Lanes> load_halves(const C* p) {
        static_assert(Run == 1);
        const __m128 first = _mm_loadu_ps(floats(p));
        const __m128 second = _mm_loadu_ps(floats(p + 2));
        return {_mm_movelh_ps(first, second), _mm_movehl_ps(second, first)};
    }
    template <long Run>
    static void store_halves(C* p, Lanes lo, Lanes hi) {
        _mm_storeu_ps(floats(p), _mm_movelh_ps(lo.v, hi.v));
        _mm_storeu_ps(floats(p + 2), _mm_movehl_ps(hi.v, lo.v));
    }

    friend Lanes operator+(Lanes a, Lanes b) { return _mm_add_ps(a.v, b.v); }
    friend Lanes operator-(Lanes a, Lanes b) { return _mm_sub_ps(a.v, b.v); }
    friend Lanes operator-(Lanes a) { return _mm_xor_ps(a.v, _mm_set1_ps(-0.0f)); }
    friend Lanes operator*(Lanes a, Lanes b) {
        const __m128 a_re = _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 a_im = _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 b_swapped = _mm_shuffle_ps(b.v, b.v, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 ac_ad = _mm_mul_ps(a_re, b.v);
        const __m128 bd_bc = _mm_mul_ps(a_im, b_swapped);
        const __m128 real_lanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1));
        return _mm_or_ps(_mm_and_ps(real_lanes, _mm_sub_ps(ac_ad, bd_bc)),
                         _mm_andnot_ps(real_lanes, _mm_add_ps(ac_ad, bd_bc)));
    }

    // Bits 0-1 are the first complex, bits 2-3 the second.
    friend bool any_both_nan(Lanes a) {
        const int nan = _mm_movemask_ps(_mm_cmpunord_ps(a.v, a.v));
        return (nan & (nan >> 1) & 0x5) != 0;
    }
};

#endif

}  // namespace quantumgate::simd
