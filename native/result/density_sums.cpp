#include "density_sums.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace result {

namespace {

// Lines of a large matrix read one element per row (the diagonal) miss the
// cache at every element; asking for the element this far ahead keeps
// several misses in flight.
constexpr std::int64_t prefetch_distance = 16;

inline void prefetch(const char* p) { __builtin_prefetch(p, 0, 0); }

template <typename T>
T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
complex_sum trace_sum_of(const matrix_view& m) {
    const real_line d = diagonal_of(m);
    double re = 0.0, im = 0.0;
    const char* p = m.data;
    for (std::int64_t i = 0; i < d.length; ++i, p += d.step) {
        if (i + prefetch_distance < d.length) prefetch(p + prefetch_distance * d.step);
        re += static_cast<double>(load<T>(p));
        im += static_cast<double>(load<T>(p + sizeof(T)));
    }
    return {re, im};
}

// Row by row, four running sums per row: the rounding error grows with the
// row length and the row count instead of with the element count, and the
// independent sums keep the loop from waiting on one addition chain.
template <typename T>
double square_sum_of(const matrix_view& m) {
    double total = 0.0;
    for (std::int64_t r = 0; r < m.rows; ++r) {
        const char* row = m.data + r * m.row_stride;
        double acc[4] = {0.0, 0.0, 0.0, 0.0};
        std::int64_t c = 0;
        for (; c + 4 <= m.cols; c += 4) {
            for (int u = 0; u < 4; ++u) {
                const char* p = row + (c + u) * m.col_stride;
                const double re = load<T>(p), im = load<T>(p + sizeof(T));
                acc[u] += re * re + im * im;
            }
        }
        for (; c < m.cols; ++c) {
            const char* p = row + c * m.col_stride;
            const double re = load<T>(p), im = load<T>(p + sizeof(T));
            acc[0] += re * re + im * im;
        }
        total += (acc[0] + acc[1]) + (acc[2] + acc[3]);
    }
    return total;
}

template <typename T>
double masked_line_sum_of(const real_line& line, std::uint64_t mask, std::uint64_t requested) {
    T sum = 0;
    const auto length = static_cast<std::uint64_t>(line.length);
    // Only the matching indices are visited, in increasing order: the free
    // bits (outside the mask) count up while the masked ones stay at the
    // requested values.
    for (std::uint64_t i = requested; i < length;) {
        sum += load<T>(line.data + static_cast<std::int64_t>(i) * line.step);
        const std::uint64_t next = (((i | mask) + 1) & ~mask) | requested;
        if (next <= i) break;
        i = next;
    }
    return static_cast<double>(sum);
}

template <typename T>
void marginal_totals_of(const real_line& line, const std::vector<std::uint64_t>& bits, std::vector<double>& totals) {
    // The local index of i is assembled from byte-wise tables: entry
    // [byte][v] holds the local bits that value v of that byte of i sets.
    static constexpr int byte_count = 8;
    std::uint64_t table[byte_count][256];
    int bytes = 0;
    for (auto rest = static_cast<std::uint64_t>(line.length > 0 ? line.length - 1 : 0); rest != 0; rest >>= 8) ++bytes;
    for (int byte = 0; byte < bytes; ++byte) {
        std::uint64_t single_bit[8] = {};
        for (std::size_t p = 0; p < bits.size(); ++p) {
            const std::uint64_t q = bits[p];
            if (q >= static_cast<std::uint64_t>(8 * byte) && q < static_cast<std::uint64_t>(8 * byte + 8)) {
                single_bit[q - 8 * byte] |= std::uint64_t{1} << p;
            }
        }
        table[byte][0] = 0;
        for (int v = 1; v < 256; ++v) {
            table[byte][v] = table[byte][v & (v - 1)] | single_bit[__builtin_ctz(static_cast<unsigned>(v))];
        }
    }
    const char* p = line.data;
    for (std::int64_t i = 0; i < line.length; ++i, p += line.step) {
        if (i + prefetch_distance < line.length) prefetch(p + prefetch_distance * line.step);
        std::uint64_t local = 0;
        for (std::uint64_t rest = static_cast<std::uint64_t>(i), byte = 0; rest != 0; rest >>= 8, ++byte) {
            local |= table[byte][rest & 0xff];
        }
        totals[local] += static_cast<double>(load<T>(p));
    }
}

struct choice {
    std::uint64_t out_bit;  // the operator's row value on its qubit
    std::uint64_t in_bit;   // its column value
    complex_sum weight;
};

template <typename T>
complex_sum operator_trace_of(const matrix_view& m, int n, const std::vector<qubit_operator>& ops) {
    // Tr(O·ρ) = Σ_{i,j} O[i][j] ρ[j][i]. O[i][j] is the product of the
    // operators' entries on their qubits and is zero unless i and j agree on
    // every other qubit, so the sum runs over the nonzero entry choices per
    // operator qubit (depth first) and, inside, over the free qubits.
    const std::size_t k = ops.size();
    std::vector<std::vector<choice>> choices(k);
    std::uint64_t on_ops = 0;
    for (std::size_t l = 0; l < k; ++l) {
        const std::uint64_t bit = std::uint64_t{1} << ops[l].qubit;
        on_ops |= bit;
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                const complex_sum w = ops[l].op[i][j];
                if (w.re != 0.0 || w.im != 0.0) choices[l].push_back({i ? bit : 0, j ? bit : 0, w});
            }
        }
        if (choices[l].empty()) return {};
    }
    const std::uint64_t end = std::uint64_t{1} << n;

    complex_sum total;
    std::vector<std::size_t> pick(k + 1, 0);
    std::vector<complex_sum> weight(k + 1);
    std::vector<std::uint64_t> out(k + 1, 0), in(k + 1, 0);
    weight[0] = {1.0, 0.0};
    std::size_t level = 0;
    for (;;) {
        if (level == k) {
            double re = 0.0, im = 0.0;
            for (std::uint64_t b = 0; b < end; b = ((b | on_ops) + 1) & ~on_ops) {
                const char* p = m.at(static_cast<std::int64_t>(b | in[k]), static_cast<std::int64_t>(b | out[k]));
                re += load<T>(p);
                im += load<T>(p + sizeof(T));
            }
            const complex_sum w = weight[k];
            total.re += w.re * re - w.im * im;
            total.im += w.re * im + w.im * re;
            if (k == 0) break;
            --level;
            ++pick[level];
            continue;
        }
        if (pick[level] == choices[level].size()) {
            if (level == 0) break;
            pick[level] = 0;
            --level;
            ++pick[level];
            continue;
        }
        const choice& c = choices[level][pick[level]];
        const complex_sum w = weight[level];
        weight[level + 1] = {w.re * c.weight.re - w.im * c.weight.im, w.re * c.weight.im + w.im * c.weight.re};
        out[level + 1] = out[level] | c.out_bit;
        in[level + 1] = in[level] | c.in_bit;
        ++level;
    }
    return total;
}

// The bits of a float or double. NaN and inf have every exponent bit set,
// and then adding one unit of the exponent carries into the top bit, which
// no finite number reaches: an OR of such sums over many numbers tells
// whether any of them was not finite, in a loop without branches.
template <typename T>
struct float_bits {
    using type = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    static constexpr type exponent = static_cast<type>(sizeof(T) == 4 ? 0x7f800000u : 0x7ff0000000000000u);
    static constexpr type unit = exponent & (~exponent + 1);
    static constexpr type top = type{1} << (8 * sizeof(type) - 1);
};

// The OR of the marks of `count` numbers of type T, `step` bytes apart.
template <typename T>
typename float_bits<T>::type nonfinite_marks(const char* p, std::int64_t count, std::ptrdiff_t step) {
    using bits = float_bits<T>;
    typename bits::type seen = 0;
    if (step == static_cast<std::ptrdiff_t>(sizeof(T))) {
        // Neighbouring numbers: a loop the compiler vectorises.
        for (std::int64_t i = 0; i < count; ++i) {
            seen |= (load<typename bits::type>(p + i * static_cast<std::int64_t>(sizeof(T))) & bits::exponent) +
                    bits::unit;
        }
    } else {
        for (std::int64_t i = 0; i < count; ++i, p += step) {
            seen |= (load<typename bits::type>(p) & bits::exponent) + bits::unit;
        }
    }
    return seen;
}

template <typename T>
bool operator_reach_finite_of(const matrix_view& m, int n, std::uint64_t on_ops) {
    using bits = float_bits<T>;
    const std::uint64_t end = std::uint64_t{1} << n;
    on_ops &= end - 1;
    // Operator qubits from qubit 0 up give each row runs of neighbouring
    // columns; the higher ones choose where each run starts.
    const std::uint64_t run = std::min(std::uint64_t{1} << __builtin_ctzll(~on_ops), end);
    const std::uint64_t high = on_ops & ~(run - 1);
    const bool packed = m.col_stride == static_cast<std::ptrdiff_t>(2 * sizeof(T));
    // Short runs lie far from each other and from the last row's: the runs
    // of a row ahead are asked for before a row is read, some sixteen in
    // flight. Long runs are left to the processor's own prefetching, which
    // asking far ahead only disturbs.
    const std::uint64_t runs_per_row = std::uint64_t{1} << __builtin_popcountll(high);
    const std::uint64_t ahead = std::max<std::uint64_t>(1, 16 / runs_per_row);
    const bool short_runs = run * 2 * sizeof(T) < 4096;
    const auto run_start = [&](std::uint64_t r, std::uint64_t h) {
        return m.data + static_cast<std::int64_t>(r) * m.row_stride +
               static_cast<std::int64_t>((r & ~on_ops) | h) * m.col_stride;
    };
    for (std::uint64_t r = 0; r < end; ++r) {
        if (short_runs && r + ahead < end) {
            std::uint64_t h = 0;
            do {
                prefetch(run_start(r + ahead, h));
                h = (h - high) & high;
            } while (h != 0);
        }
        typename bits::type seen = 0;
        std::uint64_t h = 0;
        do {
            const char* p = run_start(r, h);
            if (packed) {
                seen |= nonfinite_marks<T>(p, static_cast<std::int64_t>(2 * run), sizeof(T));
            } else {
                seen |= nonfinite_marks<T>(p, static_cast<std::int64_t>(run), m.col_stride) |
                        nonfinite_marks<T>(p + sizeof(T), static_cast<std::int64_t>(run), m.col_stride);
            }
            h = (h - high) & high;
        } while (h != 0);
        if (seen & bits::top) return false;
    }
    return true;
}

}  // namespace

complex_sum trace_sum(const matrix_view& m) {
    return m.single ? trace_sum_of<float>(m) : trace_sum_of<double>(m);
}

double square_sum(const matrix_view& m) {
    return m.single ? square_sum_of<float>(m) : square_sum_of<double>(m);
}

double masked_line_sum(const real_line& line, std::uint64_t mask, std::uint64_t requested, bool impossible) {
    if (impossible) return 0.0;
    return line.single ? masked_line_sum_of<float>(line, mask, requested)
                       : masked_line_sum_of<double>(line, mask, requested);
}

void marginal_totals(const real_line& line, const std::vector<std::uint64_t>& bits, std::vector<double>& totals) {
    if (line.single) {
        marginal_totals_of<float>(line, bits, totals);
    } else {
        marginal_totals_of<double>(line, bits, totals);
    }
}

complex_sum operator_trace(const matrix_view& m, int n, const std::vector<qubit_operator>& ops) {
    return m.single ? operator_trace_of<float>(m, n, ops) : operator_trace_of<double>(m, n, ops);
}

bool operator_reach_finite(const matrix_view& m, int n, std::uint64_t on_ops) {
    return m.single ? operator_reach_finite_of<float>(m, n, on_ops) : operator_reach_finite_of<double>(m, n, on_ops);
}

}  // namespace result
