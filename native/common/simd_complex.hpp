#pragma once

// Complex numbers in vector registers: the one vector layer of the kernels.
//
// A pack is 32 bytes of consecutive complex values, real and imaginary parts
// interleaved as in memory: two complex<double> or four complex<float>. It is
// built on the compiler's generic vectors, so the same source becomes AVX2
// inside a body run through run_for_cpu (cpu_dispatch.hpp) on a processor
// that has it, and pairs of SSE2 operations everywhere else; the width is the
// same either way, and so is every loop that walks packs. The alignment is
// spelled out: without AVX enabled the compiler would give these types 16
// bytes, while the AVX2 code assumes 32.
//
// Every operation is a lane-wise IEEE operation, never contracted or
// reassociated, so a lane gets exactly the bits of the same scalar steps. The
// complex product is (ac - bd, ad + bc), each part formed by the same
// operation on the same operands as the scalar product. It leaves out the
// standard product's recovery step, which only runs when both parts come out
// NaN; callers that must match the standard product detect that case with
// any_both_nan and redo those values.
//
// Everything here is always inlined: a body built for AVX2 must not call an
// out-of-line copy built for the baseline, nor the other way round. Packs are
// passed by reference: by value, a 32-byte aligned type has a calling
// convention of its own (GCC's psabi note), although inlined it makes no
// difference.
//
// Besides whole packs of consecutive values, packs load and store two shapes
// for values that come in runs shorter than a pack (Run values, then Run that
// are not part of the run):
//   load_runs<Run>(p)    width values taken as runs p[0 .. Run), p[2 Run ..
//                        3 Run), ...; store_runs writes exactly those back;
//   load_halves<Run>(p, lower, upper)
//                        2 width values holding blocks of Run lower then Run
//                        upper values, as the pack of lower ones and the pack
//                        of upper ones, lane for lane partners; store_halves
//                        puts them back. The packs come back through
//                        references: GCC keeps a returned pair of packs on
//                        the stack and copies it in 16-byte pieces.
// Loads and stores move bits unchanged; loads read nothing before the first or
// after the last value of their shape, stores write only the shape's values.

#include <complex>
#include <cstdint>
#include <cstring>

#define ZELVANE_SIMD [[gnu::always_inline]] inline

namespace zelvane::simd {

template <typename T>
struct PackTraits;

template <>
struct PackTraits<float> {
    typedef float Vector __attribute__((vector_size(32), aligned(32)));
    typedef std::int32_t Index __attribute__((vector_size(32)));
    static constexpr Index swap_parts = {1, 0, 3, 2, 5, 4, 7, 6};
    static constexpr Index real_parts = {0, 0, 2, 2, 4, 4, 6, 6};
    static constexpr Index imag_parts = {1, 1, 3, 3, 5, 5, 7, 7};
    // Of two vectors, the real parts of the first and the imaginary parts of the second.
    static constexpr Index real_then_imag = {0, 9, 2, 11, 4, 13, 6, 15};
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
    static constexpr Index real_parts = {0, 0, 2, 2};
    static constexpr Index imag_parts = {1, 1, 3, 3};
    static constexpr Index real_then_imag = {0, 5, 2, 7};
    static constexpr Index partner_1 = {2, 3, 0, 1};
    static constexpr Index partner_2 = {0, 1, 2, 3};  // no such lane: a pack holds two
    static constexpr Index blend_1 = {0, 1, 6, 7};
    static constexpr Index blend_2 = {0, 1, 2, 3};
};

namespace detail {

// A pack seen as four 64-bit words (one complex<float>, or half a
// complex<double>): the shapes are cut along these.
typedef double Words __attribute__((vector_size(32), aligned(32)));
typedef std::int64_t WordIndex __attribute__((vector_size(32)));
typedef double Half __attribute__((vector_size(16)));
typedef float Quarter __attribute__((vector_size(16)));

// The two 16-byte halves of a pack's vector, as x86-64's baseline registers
// hold them.
template <typename V, typename H>
ZELVANE_SIMD void halves_of(const V& v, H& low, H& high) {
    std::memcpy(&low, &v, sizeof(low));
    std::memcpy(&high, reinterpret_cast<const char*>(&v) + sizeof(low), sizeof(high));
}

ZELVANE_SIMD Half load_half(const void* p) {
    Half h;
    std::memcpy(&h, p, sizeof(h));
    return h;
}

ZELVANE_SIMD void store_half(void* p, Half h) { std::memcpy(p, &h, sizeof(h)); }

ZELVANE_SIMD double load_word(const void* p) {
    double w;
    std::memcpy(&w, p, sizeof(w));
    return w;
}

ZELVANE_SIMD void store_word(void* p, double w) { std::memcpy(p, &w, sizeof(w)); }

}  // namespace detail

template <typename T>
struct Pack {
    using Traits = PackTraits<T>;
    using Vector = typename Traits::Vector;
    using C = std::complex<T>;
    static constexpr std::int64_t width = 32 / sizeof(C);

    Vector v;

    Pack() = default;
    ZELVANE_SIMD Pack(const Vector& x) : v(x) {}
    // The same complex value in every lane.
    // Broadcast as one whole value (a single load-and-broadcast where the
    // compiler cannot keep the constant in a register).
    ZELVANE_SIMD explicit Pack(const C& z) {
        if constexpr (width == 2) {
            const detail::Half h = detail::load_half(&z);
            v = Vector{h[0], h[1], h[0], h[1]};
        } else {
            const double word = detail::load_word(&z);
            const detail::Words w = {word, word, word, word};
            std::memcpy(&v, &w, sizeof(v));
        }
    }

    ZELVANE_SIMD static Pack load(const C* source) {
        Pack p;
        std::memcpy(&p.v, source, sizeof(Vector));
        return p;
    }
    ZELVANE_SIMD void store(C* target) const { std::memcpy(static_cast<void*>(target), &v, sizeof(Vector)); }
    ZELVANE_SIMD static Pack zero() { return Pack{Vector{}}; }

    // The same bits seen as words, and back (taken by reference: a 32-byte
    // vector passed by value would change the calling convention).
    ZELVANE_SIMD void to_words(detail::Words& w) const { std::memcpy(&w, &v, sizeof(w)); }
    ZELVANE_SIMD static Pack of_words(const detail::Words& w) {
        Pack p;
        std::memcpy(&p.v, &w, sizeof(Vector));
        return p;
    }

    // Lane w on its own.
    ZELVANE_SIMD void store_one(std::int64_t w, C* target) const {
        std::memcpy(static_cast<void*>(target), reinterpret_cast<const char*>(&v) + w * sizeof(C), sizeof(C));
    }

    template <std::int64_t Run>
    ZELVANE_SIMD static Pack load_runs(const C* p) {
        using detail::Words;
        if constexpr (sizeof(C) == 16) {
            static_assert(Run == 1);
            const detail::Half first = detail::load_half(p), second = detail::load_half(p + 2);
            return Pack{Vector{first[0], first[1], second[0], second[1]}};
        } else if constexpr (Run == 2) {
            const detail::Half first = detail::load_half(p), second = detail::load_half(p + 4);
            return of_words(Words{first[0], first[1], second[0], second[1]});
        } else {
            // Two whole packs, p[0 .. 4) and p[3 .. 7), and one selection, not
            // four narrow loads: the values in between share the cache lines
            // anyway, and nothing past the last run is read.
            static_assert(Run == 1);
            Words first, second;
            load(p).to_words(first);
            load(p + 3).to_words(second);
            return of_words(__builtin_shuffle(first, second, detail::WordIndex{0, 2, 5, 7}));
        }
    }

    template <std::int64_t Run>
    ZELVANE_SIMD void store_runs(C* p) const {
        detail::Words w;
        to_words(w);
        if constexpr (sizeof(C) == 16 || Run == 2) {
            static_assert(Run == 16 / sizeof(C));
            detail::store_half(p, detail::Half{w[0], w[1]});
            detail::store_half(p + 2 * Run, detail::Half{w[2], w[3]});
        } else {
            static_assert(Run == 1);
            for (int lane = 0; lane < 4; ++lane) detail::store_word(p + 2 * lane, w[lane]);
        }
    }

    // Blocks of Run lower and Run upper values: one pack's worth of words
    // from each of two packs, as the lower and the upper pack.
    template <std::int64_t Run>
    ZELVANE_SIMD static void load_halves(const C* p, Pack& lower, Pack& upper) {
        static_assert(Run * sizeof(C) == 8 || Run * sizeof(C) == 16);
        detail::Words first, second;
        load(p).to_words(first);
        load(p + width).to_words(second);
        if constexpr (Run * sizeof(C) == 16) {
            // [l0 u0] [l1 u1] in 128-bit halves
            lower = of_words(__builtin_shuffle(first, second, detail::WordIndex{0, 1, 4, 5}));
            upper = of_words(__builtin_shuffle(first, second, detail::WordIndex{2, 3, 6, 7}));
        } else {
            // [l0 u0 l1 u1] [l2 u2 l3 u3] in words: the lower ones come out as
            // [l0 l2 l1 l3], the upper ones alike, still partners lane for lane.
            lower = of_words(__builtin_shuffle(first, second, detail::WordIndex{0, 4, 2, 6}));
            upper = of_words(__builtin_shuffle(first, second, detail::WordIndex{1, 5, 3, 7}));
        }
    }

    template <std::int64_t Run>
    ZELVANE_SIMD static void store_halves(C* p, const Pack& lower, const Pack& upper) {
        if constexpr (Run * sizeof(C) == 16) {
            // a 128-bit store of each half: no move across the halves of a
            // register (the halves are at hand from the NaN test)
            detail::Half l_low, l_high, u_low, u_high;
            detail::halves_of(lower.v, l_low, l_high);
            detail::halves_of(upper.v, u_low, u_high);
            detail::store_half(p, l_low);
            detail::store_half(p + Run, u_low);
            detail::store_half(p + 2 * Run, l_high);
            detail::store_half(p + 3 * Run, u_high);
        } else {
            detail::Words l, u;
            lower.to_words(l);
            upper.to_words(u);
            of_words(__builtin_shuffle(l, u, detail::WordIndex{0, 4, 2, 6})).store(p);
            of_words(__builtin_shuffle(l, u, detail::WordIndex{1, 5, 3, 7})).store(p + width);
        }
    }

    ZELVANE_SIMD friend Pack operator+(const Pack& a, const Pack& b) { return Pack{a.v + b.v}; }
    ZELVANE_SIMD friend Pack operator-(const Pack& a, const Pack& b) { return Pack{a.v - b.v}; }
    // Flips the sign bits, as the scalar negation does.
    ZELVANE_SIMD friend Pack operator-(const Pack& a) { return Pack{-a.v}; }
    // A real factor scales both parts, as T * std::complex<T> does.
    ZELVANE_SIMD friend Pack operator*(T factor, const Pack& a) { return Pack{factor * a.v}; }
    ZELVANE_SIMD friend Pack operator*(const Pack& a, const Pack& b) {
        const Vector a_re = __builtin_shuffle(a.v, Traits::real_parts);
        const Vector a_im = __builtin_shuffle(a.v, Traits::imag_parts);
        const Vector b_swapped = __builtin_shuffle(b.v, Traits::swap_parts);
        // (ac, ad) and (bd, bc): real parts from the difference, imaginary from the sum
        const Vector first = a_re * b.v, second = a_im * b_swapped;
        return Pack{__builtin_shuffle(first - second, first + second, Traits::real_then_imag)};
    }

    // Nonzero where some lane is NaN in both parts. Tested a 16-byte half at
    // a time with the x86-64 baseline's own compare and sign-mask
    // instructions, which the AVX2 build encodes as its own; bits 2k and
    // 2k + 1 of a half's mask are its lane k.
    ZELVANE_SIMD friend int both_nan_lanes(const Pack& a) {
        if constexpr (width == 2) {
            detail::Half low, high;
            detail::halves_of(a.v, low, high);
            const int nan = __builtin_ia32_movmskpd(__builtin_ia32_cmpunordpd(low, low)) |
                            __builtin_ia32_movmskpd(__builtin_ia32_cmpunordpd(high, high)) << 2;
            return nan & (nan >> 1) & 0x5;
        } else {
            detail::Quarter low, high;
            detail::halves_of(a.v, low, high);
            const int nan = __builtin_ia32_movmskps(__builtin_ia32_cmpunordps(low, low)) |
                            __builtin_ia32_movmskps(__builtin_ia32_cmpunordps(high, high)) << 4;
            return nan & (nan >> 1) & 0x55;
        }
    }

    // Whether any part of a or b is NaN: one unordered comparison of the two,
    // the cheap test that rules out the rare case below.
    ZELVANE_SIMD friend bool any_nan(const Pack& a, const Pack& b) {
        if constexpr (width == 2) {
            detail::Half a_low, a_high, b_low, b_high;
            detail::halves_of(a.v, a_low, a_high);
            detail::halves_of(b.v, b_low, b_high);
            return (__builtin_ia32_movmskpd(__builtin_ia32_cmpunordpd(a_low, b_low)) |
                    __builtin_ia32_movmskpd(__builtin_ia32_cmpunordpd(a_high, b_high))) != 0;
        } else {
            detail::Quarter a_low, a_high, b_low, b_high;
            detail::halves_of(a.v, a_low, a_high);
            detail::halves_of(b.v, b_low, b_high);
            return (__builtin_ia32_movmskps(__builtin_ia32_cmpunordps(a_low, b_low)) |
                    __builtin_ia32_movmskps(__builtin_ia32_cmpunordps(a_high, b_high))) != 0;
        }
    }

    // Whether some lane of a (or of a or b) is NaN in both parts.
    ZELVANE_SIMD friend bool any_both_nan(const Pack& a) { return any_both_nan(a, a); }
    ZELVANE_SIMD friend bool any_both_nan(const Pack& a, const Pack& b) {
        return any_nan(a, b) && (both_nan_lanes(a) | both_nan_lanes(b)) != 0;
    }
};

// The pack with complex lane l moved to lane l XOR Step (Step 1 or 2).
template <std::int64_t Step, typename T>
ZELVANE_SIMD Pack<T> partner_lanes(const Pack<T>& p) {
    return Pack<T>{__builtin_shuffle(p.v, Step == 1 ? PackTraits<T>::partner_1 : PackTraits<T>::partner_2)};
}

// The lanes whose index has bit Step clear from `clear`, the others from `set`:
// a selection, no arithmetic.
template <std::int64_t Step, typename T>
ZELVANE_SIMD Pack<T> blend_lanes(const Pack<T>& clear, const Pack<T>& set) {
    return Pack<T>{__builtin_shuffle(clear.v, set.v, Step == 1 ? PackTraits<T>::blend_1 : PackTraits<T>::blend_2)};
}

// A pack built from the values base[index[0]], base[index[1]], ... and its
// way back. Each value travels as one whole in registers: going through
// memory instead would make the full-width load wait for the narrow stores.
ZELVANE_SIMD Pack<float> gather_pack(const std::complex<float>* base, const std::uint64_t* index) {
    using detail::load_word;
    return Pack<float>::of_words(detail::Words{load_word(base + index[0]), load_word(base + index[1]),
                                               load_word(base + index[2]), load_word(base + index[3])});
}

ZELVANE_SIMD void scatter_pack(const Pack<float>& p, std::complex<float>* base, const std::uint64_t* index) {
    detail::Words w;
    p.to_words(w);
    for (int lane = 0; lane < 4; ++lane) detail::store_word(base + index[lane], w[lane]);
}

ZELVANE_SIMD Pack<double> gather_pack(const std::complex<double>* base, const std::uint64_t* index) {
    const detail::Half low = detail::load_half(base + index[0]), high = detail::load_half(base + index[1]);
    return Pack<double>{Pack<double>::Vector{low[0], low[1], high[0], high[1]}};
}

ZELVANE_SIMD void scatter_pack(const Pack<double>& p, std::complex<double>* base, const std::uint64_t* index) {
    detail::store_half(base + index[0], detail::Half{p.v[0], p.v[1]});
    detail::store_half(base + index[1], detail::Half{p.v[2], p.v[3]});
}

// A complex factor prepared for repeated products with packs. For a lane x,
// u * x = u.re * (x.re, x.im) + (-u.im, u.im) * (x.im, x.re): the products are
// those of the textbook formula, -(a * b) equals (-a) * b exactly and
// p + (-q) equals p - q exactly, so for finite values each lane matches the
// textbook product bit for bit.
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
ZELVANE_SIMD Pack<T> mul(const Coefficient<T>& u, const Pack<T>& x) {
    const auto swapped = __builtin_shuffle(x.v, PackTraits<T>::swap_parts);
    return Pack<T>{u.real * x.v + u.signed_imag * swapped};
}

// The same product from a plain complex factor, broadcast where it is used.
template <typename T>
ZELVANE_SIMD Pack<T> mul(std::complex<T> u, const Pack<T>& x) {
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

}  // namespace zelvane::simd
