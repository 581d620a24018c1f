#pragma once

#include <complex>
#include <cstdint>

#include "parallel_loop.hpp"
#include "qubit_masks.hpp"
#include "thread_team.hpp"

namespace zelvane::density {

namespace detail {

// The columns of one row pair. A compile-time step (the low qubits) makes the
// inner loop disappear, so the compiler can vectorise across blocks instead.
template <std::int64_t FixedStep, typename T, typename Rule>
[[gnu::always_inline]] inline void visit_row_pair(std::complex<T>* top, std::complex<T>* bottom, std::int64_t dim,
                                                  std::int64_t runtime_step, std::uint64_t row, const Rule& rule) {
    const std::int64_t step = FixedStep != 0 ? FixedStep : runtime_step;
    for (std::int64_t h = 0; h < dim; h += 2 * step) {
        for (std::int64_t j = h; j < h + step; ++j) {
            rule(row, static_cast<std::uint64_t>(j), top[j], top[j + step], bottom[j], bottom[j + step]);
        }
    }
}

}  // namespace detail

// Visits every 2x2 block of one qubit exactly once: rows i and i|bit, columns
// j and j|bit, with `bit` clear in i and j. The rule gets the block's base row
// and column and the four elements in place; it must compute all new values
// from the old ones before storing any. Each thread owns whole row pairs, so
// writes never overlap.
template <typename T, typename Rule>
void for_each_qubit_block(std::complex<T>* rho, std::int64_t dim, std::uint64_t bit, const Rule& rule) {
    const std::int64_t row_pairs = dim / 2;
    const auto step = static_cast<std::int64_t>(bit);
    parallel_for(row_pairs, team_size(row_pairs), [=](std::int64_t pair) ZELVANE_KERNEL_BODY {
        const std::uint64_t row = insert_zero_bit(static_cast<std::uint64_t>(pair), bit);
        std::complex<T>* top = rho + static_cast<std::int64_t>(row) * dim;
        std::complex<T>* bottom = top + step * dim;
        if (step == 1) {
            detail::visit_row_pair<1>(top, bottom, dim, step, row, rule);
        } else if (step == 2) {
            detail::visit_row_pair<2>(top, bottom, dim, step, row, rule);
        } else {
            detail::visit_row_pair<0>(top, bottom, dim, step, row, rule);
        }
    });
}

}  // namespace zelvane::density
