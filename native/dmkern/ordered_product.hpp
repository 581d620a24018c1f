#pragma once

#include <complex>
#include <cstdint>

#include "complex_arith.hpp"
#include "complex_pack.hpp"

namespace zelvane::density {

namespace detail {

template <std::int64_t FixedRows, typename T, typename Factor>
[[gnu::always_inline]] inline void mix_rows_fixed(std::complex<T>* out, const std::complex<T>* in,
                                                  const std::int64_t* offsets, std::int64_t runtime_rows,
                                                  const Factor* m, std::int64_t width, Pack<T>* values) {
    using P = Pack<T>;
    const std::int64_t rows = FixedRows != 0 ? FixedRows : runtime_rows;
    // With a fixed row count the packs live in registers; otherwise in the
    // caller's scratch (rows packs for the inputs, rows for the results).
    P fixed[FixedRows != 0 ? 2 * FixedRows : 1];
    P* xs = FixedRows != 0 ? fixed : values;
    P* ys = xs + rows;
    std::int64_t c = 0;
    for (; c + P::width <= width; c += P::width) {
        for (std::int64_t j = 0; j < rows; ++j) xs[j] = P::load(in + offsets[j] + c);
        for (std::int64_t r = 0; r < rows; ++r) {
            P sum = P::zero();
            for (std::int64_t j = 0; j < rows; ++j) sum = sum + mul(m[r * rows + j], xs[j]);
            ys[r] = sum;
        }
        for (std::int64_t r = 0; r < rows; ++r) ys[r].store(out + offsets[r] + c);
    }
    auto* xc = reinterpret_cast<std::complex<T>*>(xs);
    auto* yc = reinterpret_cast<std::complex<T>*>(ys);
    for (; c < width; ++c) {
        for (std::int64_t j = 0; j < rows; ++j) xc[j] = in[offsets[j] + c];
        for (std::int64_t r = 0; r < rows; ++r) {
            std::complex<T> sum(0, 0);
            for (std::int64_t j = 0; j < rows; ++j) sum += mul(m[r * rows + j], xc[j]);
            yc[r] = sum;
        }
        for (std::int64_t r = 0; r < rows; ++r) out[offsets[r] + c] = yc[r];
    }
}

}  // namespace detail

// out[offsets[r] + c] = sum over j = 0, 1, ... of m[r][j] * in[offsets[j] + c],
// each sum started from zero and taken in ascending j, for r < rows and
// c < width. Every column is read completely before any of its results is
// stored, so `out` may be `in`. `m` holds Coefficient<T> or plain complex
// factors, row-major; `values` is scratch for 2 * rows packs.
// Columns run innermost over contiguous memory, a pack at a time, while every
// element keeps its own sum order.
template <typename T, typename Factor>
[[gnu::always_inline]] inline void mix_rows(std::complex<T>* out, const std::complex<T>* in,
                                            const std::int64_t* offsets, std::int64_t rows, const Factor* m,
                                            std::int64_t width, Pack<T>* values) {
    switch (rows) {
        case 2: detail::mix_rows_fixed<2>(out, in, offsets, rows, m, width, values); break;
        case 4: detail::mix_rows_fixed<4>(out, in, offsets, rows, m, width, values); break;
        case 8: detail::mix_rows_fixed<8>(out, in, offsets, rows, m, width, values); break;
        default: detail::mix_rows_fixed<0>(out, in, offsets, rows, m, width, values); break;
    }
}

}  // namespace zelvane::density
