#pragma once

// The sums behind the result queries, read in place from a density matrix.
// They run serially, call no Python and allocate nothing, so the caller holds
// the interpreter lock throughout and the matrix cannot change under them.
// Every sum is formed in double precision except the masked diagonal sum,
// whose precision is part of its contract.

#include <array>
#include <cstdint>
#include <vector>

#include "matrix_view.hpp"

namespace result {

struct complex_sum {
    double re = 0.0;
    double im = 0.0;
};

// Real parts along a strided line of a matrix or a real vector: element i
// is the float (single) or double at data + i * step.
struct real_line {
    const char* data = nullptr;
    std::ptrdiff_t step = 0;
    std::int64_t length = 0;
    bool single = false;
};

inline real_line diagonal_of(const matrix_view& m) {
    return real_line{m.data, m.row_stride + m.col_stride, m.rows < m.cols ? m.rows : m.cols, m.single};
}

// Sum of the main diagonal.
complex_sum trace_sum(const matrix_view& m);

// Sum of the squared magnitudes of all elements.
double square_sum(const matrix_view& m);

// Entries whose index i satisfies (i & mask) == requested, added one after
// another in increasing index order from zero, in the line's own precision.
// `impossible` marks a request no index can meet (a set bit beyond 63).
double masked_line_sum(const real_line& line, std::uint64_t mask, std::uint64_t requested, bool impossible);

// totals[L] += entry i (in double, increasing i), where bit p of L is bit
// bits[p] of i; a bit position of 64 or more reads as 0.
void marginal_totals(const real_line& line, const std::vector<std::uint64_t>& bits, std::vector<double>& totals);

// A 2×2 operator on one qubit: op[i][j] maps input value j to output i.
struct qubit_operator {
    int qubit = 0;
    std::array<std::array<complex_sum, 2>, 2> op{};
};

// Tr(O·ρ) for O the product of the operators on their qubits (identity on
// the others, at most one operator per qubit), over an n-qubit matrix with
// rows and columns of 2**n. Only the elements that nonzero entries of O
// reach are read: 2**n for a product of Pauli operators.
complex_sum operator_trace(const matrix_view& m, int n, const std::vector<qubit_operator>& ops);

// Whether every element that Tr(O·ρ) multiplies by an entry of O, zero
// entries included, is finite: the ρ[j][i] whose row and column agree on
// every qubit outside `on_ops` (the operators' qubits). operator_trace leaves
// out the products with zero entries, which is exact only when this holds,
// since 0·NaN and 0·inf are NaN.
bool operator_reach_finite(const matrix_view& m, int n, std::uint64_t on_ops);

}  // namespace result
