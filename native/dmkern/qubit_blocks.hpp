#pragma once

#include <complex>
#include <cstdint>

#include "complex_pack.hpp"
#include "parallel_loop.hpp"
#include "qubit_masks.hpp"

namespace zelvane::density {

// Which elements of a block (a = top left, b = top right, c = bottom left,
// e = bottom right) a rule may change; the packed walk stores only these, so
// a rule that leaves the diagonal alone does not dirty its cache lines.
enum BlockWrites : unsigned { kWritesAll = 0xF, kWritesOffDiagonal = 0x6 };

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

// The same walk a pack of columns at a time: the rule sees the pack's first
// column, so it may only test column bits above the pack.
template <unsigned Writes, typename T, typename Rule>
[[gnu::always_inline]] inline void visit_row_pair_packed(std::complex<T>* top, std::complex<T>* bottom,
                                                         std::int64_t dim, std::int64_t step, std::uint64_t row,
                                                         const Rule& rule) {
    using P = Pack<T>;
    for (std::int64_t h = 0; h < dim; h += 2 * step) {
        for (std::int64_t j = h; j < h + step; j += P::width) {
            P a = P::load(top + j), b = P::load(top + j + step);
            P c = P::load(bottom + j), e = P::load(bottom + j + step);
            rule(row, static_cast<std::uint64_t>(j), a, b, c, e);
            if (Writes & 1) a.store(top + j);
            if (Writes & 2) b.store(top + j + step);
            if (Writes & 4) c.store(bottom + j);
            if (Writes & 8) e.store(bottom + j + step);
        }
    }
}

}  // namespace detail

// Visits every 2x2 block of one qubit exactly once: rows i and i|bit, columns
// j and j|bit, with `bit` clear in i and j. The rule gets the block's base row
// and column and the four elements (in place, or as packs of neighbouring
// blocks); it must compute all new values from the old ones before storing
// any, change only the elements named by `Writes`, and test no column bit
// outside `column_bits`. Each thread owns whole row pairs, so writes never
// overlap.
template <unsigned Writes = kWritesAll, typename T, typename Rule>
void for_each_qubit_block(std::complex<T>* rho, std::int64_t dim, std::uint64_t bit, const Rule& rule,
                          std::uint64_t column_bits = 0) {
    const std::int64_t row_pairs = dim / 2;
    const auto step = static_cast<std::int64_t>(bit);
    const auto lanes = static_cast<std::uint64_t>(Pack<T>::width);
    // Packs need whole runs of columns with the same tested bits.
    const bool packed = bit >= lanes && (column_bits & (lanes - 1)) == 0;
    parallel_for(row_pairs, team_size<T>(row_pairs, dim * dim), [=](std::int64_t pair) ZELVANE_KERNEL_BODY {
        const std::uint64_t row = insert_zero_bit(static_cast<std::uint64_t>(pair), bit);
        std::complex<T>* top = rho + static_cast<std::int64_t>(row) * dim;
        std::complex<T>* bottom = top + step * dim;
        if (packed) {
            detail::visit_row_pair_packed<Writes>(top, bottom, dim, step, row, rule);
        } else if (step == 1) {
            detail::visit_row_pair<1>(top, bottom, dim, step, row, rule);
        } else if (step == 2) {
            detail::visit_row_pair<2>(top, bottom, dim, step, row, rule);
        } else {
            detail::visit_row_pair<0>(top, bottom, dim, step, row, rule);
        }
    });
}

// The same walk for a qubit below the width of a pack: both columns of a
// block lie in one pack, so the rule gets the pack of the top row and the
// pack of the bottom row at the same columns, with the first column; a rule
// reaches a block's other column through partner_lanes<bit>. Columns are
// tested a pack at a time, so the rule may only test column bits above the
// pack. Returns false, doing nothing, when that does not hold.
template <typename T, typename Rule>
bool for_each_narrow_row_pair(std::complex<T>* rho, std::int64_t dim, std::uint64_t bit, const Rule& rule,
                              std::uint64_t column_bits = 0) {
    using P = Pack<T>;
    const auto lanes = static_cast<std::uint64_t>(P::width);
    if (bit >= lanes || static_cast<std::uint64_t>(dim) < lanes || (column_bits & (lanes - 1)) != 0) return false;
    const std::int64_t row_pairs = dim / 2;
    const auto step = static_cast<std::int64_t>(bit);
    parallel_for(row_pairs, team_size<T>(row_pairs, dim * dim), [=](std::int64_t pair) ZELVANE_KERNEL_BODY {
        const std::uint64_t row = insert_zero_bit(static_cast<std::uint64_t>(pair), bit);
        std::complex<T>* top = rho + static_cast<std::int64_t>(row) * dim;
        std::complex<T>* bottom = top + step * dim;
        for (std::int64_t c = 0; c < dim; c += P::width) {
            P upper = P::load(top + c), lower = P::load(bottom + c);
            rule(row, static_cast<std::uint64_t>(c), upper, lower);
            upper.store(top + c);
            lower.store(bottom + c);
        }
    });
    return true;
}

}  // namespace zelvane::density
