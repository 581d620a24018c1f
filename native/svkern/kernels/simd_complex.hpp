#pragma once

// Complex numbers in SSE2 registers (part of every x86-64 processor, so no
// runtime check is needed): Lanes<double> holds one complex<double>,
// Lanes<float> two consecutive complex<float>, real part first as in memory.
//
// The product is (ac - bd, ad + bc), each part formed by the same operation on
// the same operands as the scalar product, so zeros and NaNs come out alike.
// It leaves out the standard product's recovery step, which only runs when
// both parts come out NaN; callers detect that case with any_both_nan and redo
// those amplitudes with std::complex.

#include <emmintrin.h>

#include <complex>
#include <utility>

namespace quantumgate::simd {

template <typename T>
struct Lanes;

template <>
struct Lanes<double> {
    static constexpr long width = 1;
    __m128d v;

    Lanes(__m128d x) : v(x) {}
    // A constant, the same in every lane.
    Lanes(const std::complex<double>& z) : v(_mm_set_pd(z.imag(), z.real())) {}

    // The lanes hold p[0], p[step], ... (one complex here, so step is unused).
    static Lanes load(const std::complex<double>* p, long = 1) {
        return _mm_loadu_pd(reinterpret_cast<const double*>(p));
    }
    void store(std::complex<double>* p, long = 1) const { _mm_storeu_pd(reinterpret_cast<double*>(p), v); }
    // Stores the complex of lane group w on its own.
    void store_one(long, std::complex<double>* p) const { store(p); }

    friend Lanes operator+(Lanes a, Lanes b) { return _mm_add_pd(a.v, b.v); }
    friend Lanes operator-(Lanes a, Lanes b) { return _mm_sub_pd(a.v, b.v); }
    // Flips the sign bits, as the scalar negation does.
    friend Lanes operator-(Lanes a) { return _mm_xor_pd(a.v, _mm_set1_pd(-0.0)); }
    friend Lanes operator*(Lanes a, Lanes b) {
        const __m128d a_re = _mm_unpacklo_pd(a.v, a.v);
        const __m128d a_im = _mm_unpackhi_pd(a.v, a.v);
        const __m128d b_swapped = _mm_shuffle_pd(b.v, b.v, 1);
        const __m128d ac_ad = _mm_mul_pd(a_re, b.v);
        const __m128d bd_bc = _mm_mul_pd(a_im, b_swapped);
        // real part from the difference, imaginary part from the sum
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
    __m128 v;

    Lanes(__m128 x) : v(x) {}
    Lanes(const std::complex<float>& z) : v(_mm_set_ps(z.imag(), z.real(), z.imag(), z.real())) {}

    static Lanes load(const std::complex<float>* p, long step = 1) {
        if (step == 1) return _mm_loadu_ps(reinterpret_cast<const float*>(p));
        const __m128 first = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
        return _mm_loadh_pi(first, reinterpret_cast<const __m64*>(p + step));
    }
    void store(std::complex<float>* p, long step = 1) const {
        if (step == 1) return _mm_storeu_ps(reinterpret_cast<float*>(p), v);
        store_one(0, p);
        store_one(1, p + step);
    }
    void store_one(long w, std::complex<float>* p) const {
        if (w == 0) {
            _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
        } else {
            _mm_storeh_pi(reinterpret_cast<__m64*>(p), v);
        }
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

    // The pairs (p[0], p[1]) and (p[2], p[3]) as their lower amplitudes
    // [p0, p2] and their upper ones [p1, p3], and back.
    static std::pair<Lanes, Lanes> load_neighbour_pairs(const std::complex<float>* p) {
        const __m128 first = _mm_loadu_ps(reinterpret_cast<const float*>(p));
        const __m128 second = _mm_loadu_ps(reinterpret_cast<const float*>(p + 2));
        return {_mm_movelh_ps(first, second), _mm_movehl_ps(second, first)};
    }
    static void store_neighbour_pairs(std::complex<float>* p, Lanes lo, Lanes hi) {
        _mm_storeu_ps(reinterpret_cast<float*>(p), _mm_movelh_ps(lo.v, hi.v));
        _mm_storeu_ps(reinterpret_cast<float*>(p + 2), _mm_movehl_ps(hi.v, lo.v));
    }

    // Bits 0-1 are the first complex, bits 2-3 the second.
    friend bool any_both_nan(Lanes a) {
        const int nan = _mm_movemask_ps(_mm_cmpunord_ps(a.v, a.v));
        return (nan & 3) == 3 || (nan & 12) == 12;
    }
};

}  // namespace quantumgate::simd
