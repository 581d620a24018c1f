#pragma once

#include <algorithm>
#include <complex>
#include <cstdint>

#include "complex_arith.hpp"

namespace zelvane::density {

// out[r][c] = sum over j = 0, 1, ... of a[r][j] * b[j][c], each sum started
// from zero and taken in ascending j, for r < rows and c < width. `a` is rows
// x inner with rows of `inner` entries; `b` and `out` have rows of `b_stride`
// and `out_stride` entries. Walking c innermost keeps every element's sum order
// while the loads run over contiguous memory.
template <typename T>
[[gnu::always_inline]] inline void multiply_ordered(std::complex<T>* out, std::int64_t out_stride, const std::complex<T>* a, std::int64_t rows,
                      std::int64_t inner, const std::complex<T>* b, std::int64_t b_stride, std::int64_t width) {
    for (std::int64_t r = 0; r < rows; ++r) {
        std::complex<T>* acc = out + r * out_stride;
        std::fill(acc, acc + width, std::complex<T>(0, 0));
        for (std::int64_t j = 0; j < inner; ++j) {
            const std::complex<T> coefficient = a[r * inner + j];
            const std::complex<T>* values = b + j * b_stride;
            for (std::int64_t c = 0; c < width; ++c) acc[c] += mul(coefficient, values[c]);
        }
    }
}

}  // namespace zelvane::density
