#pragma once

#include <complex>
#include <cstdint>

#include "complex_arith.hpp"
#include "complex_pack.hpp"

namespace zelvane::density {

// Where the values of a mix live. Row j, column c of the input is
// in[offsets[j] + c] and the result for row r, column c goes to
// out[offsets[r] + c]: rows of a matrix, or runs of columns inside one row.
template <typename T>
struct StridedRows {
    std::complex<T>* out;
    const std::complex<T>* in;
    const std::int64_t* offsets;

    [[gnu::always_inline]] Pack<T> load(std::int64_t j, std::int64_t c) const {
        return Pack<T>::load(in + offsets[j] + c);
    }
    [[gnu::always_inline]] void store(std::int64_t r, std::int64_t c, const Pack<T>& p) const {
        p.store(out + offsets[r] + c);
    }
    [[gnu::always_inline]] std::complex<T> load_one(std::int64_t j, std::int64_t c) const {
        return in[offsets[j] + c];
    }
    [[gnu::always_inline]] void store_one(std::int64_t r, std::int64_t c, std::complex<T> value) const {
        out[offsets[r] + c] = value;
    }
};

// Row j, column c at origin[offsets[j] + columns[c]], in place: the columns
// of column groups whose bases are not consecutive, picked an element at a
// time into packs held in registers.
template <typename T>
struct ScatteredColumns {
    std::complex<T>* origin;
    const std::int64_t* offsets;
    const std::uint64_t* columns;

    [[gnu::always_inline]] Pack<T> load(std::int64_t j, std::int64_t c) const {
        return gather_pack(origin + offsets[j], columns + c);
    }
    [[gnu::always_inline]] void store(std::int64_t r, std::int64_t c, const Pack<T>& p) const {
        scatter_pack(p, origin + offsets[r], columns + c);
    }
    [[gnu::always_inline]] std::complex<T> load_one(std::int64_t j, std::int64_t c) const {
        return origin[offsets[j] + static_cast<std::int64_t>(columns[c])];
    }
    [[gnu::always_inline]] void store_one(std::int64_t r, std::int64_t c, std::complex<T> value) const {
        origin[offsets[r] + static_cast<std::int64_t>(columns[c])] = value;
    }
};

// Reads from one place and writes to another.
template <typename Source, typename Target>
struct Split {
    Source source;
    Target target;

    [[gnu::always_inline]] auto load(std::int64_t j, std::int64_t c) const { return source.load(j, c); }
    [[gnu::always_inline]] auto load_one(std::int64_t j, std::int64_t c) const { return source.load_one(j, c); }
    template <typename Value>
    [[gnu::always_inline]] void store(std::int64_t r, std::int64_t c, const Value& p) const {
        target.store(r, c, p);
    }
    template <typename Value>
    [[gnu::always_inline]] void store_one(std::int64_t r, std::int64_t c, Value value) const {
        target.store_one(r, c, value);
    }
};

// Adds each result to out[offsets[r] + c] instead of replacing it.
template <typename T>
struct AddedRows {
    std::complex<T>* out;
    const std::int64_t* offsets;

    [[gnu::always_inline]] void store(std::int64_t r, std::int64_t c, const Pack<T>& p) const {
        std::complex<T>* at = out + offsets[r] + c;
        (Pack<T>::load(at) + p).store(at);
    }
    [[gnu::always_inline]] void store_one(std::int64_t r, std::int64_t c, std::complex<T> value) const {
        out[offsets[r] + c] += value;
    }
};

namespace detail {

template <std::int64_t FixedRows, typename T, typename Factor, typename Access>
[[gnu::always_inline]] inline void mix_fixed(const Access& access, std::int64_t runtime_rows, const Factor* m,
                                             std::int64_t width, Pack<T>* values) {
    using P = Pack<T>;
    const std::int64_t rows = FixedRows != 0 ? FixedRows : runtime_rows;
    // With a fixed row count the packs live in registers; otherwise in the
    // caller's scratch (rows packs for the inputs, rows for the results).
    P fixed[FixedRows != 0 ? 2 * FixedRows : 1];
    P* xs = FixedRows != 0 ? fixed : values;
    P* ys = xs + rows;
    std::int64_t c = 0;
    for (; c + P::width <= width; c += P::width) {
        // every input of the column is held before the first result is stored
        for (std::int64_t j = 0; j < rows; ++j) xs[j] = access.load(j, c);
        for (std::int64_t r = 0; r < rows; ++r) {
            P sum = P::zero();
            for (std::int64_t j = 0; j < rows; ++j) sum = sum + mul(m[r * rows + j], xs[j]);
            access.store(r, c, sum);
        }
    }
    auto* xc = reinterpret_cast<std::complex<T>*>(xs);
    auto* yc = reinterpret_cast<std::complex<T>*>(ys);
    for (; c < width; ++c) {
        for (std::int64_t j = 0; j < rows; ++j) xc[j] = access.load_one(j, c);
        for (std::int64_t r = 0; r < rows; ++r) {
            std::complex<T> sum(0, 0);
            for (std::int64_t j = 0; j < rows; ++j) sum += mul(m[r * rows + j], xc[j]);
            yc[r] = sum;
        }
        for (std::int64_t r = 0; r < rows; ++r) access.store_one(r, c, yc[r]);
    }
}

}  // namespace detail

// Row r of the result, column c = sum over j = 0, 1, ... of m[r][j] times
// row j of the input, column c; each sum started from zero and taken in
// ascending j, for r < rows and c < width. Every column is read completely
// before any of its results is stored, so the output may be the input. `m`
// holds Coefficient<T> or plain complex factors, row-major; `values` is
// scratch for 2 * rows packs. Columns run innermost, a pack at a time, while
// every element keeps its own sum order.
template <typename T, typename Factor, typename Access>
[[gnu::always_inline]] inline void mix(const Access& access, std::int64_t rows, const Factor* m,
                                       std::int64_t width, Pack<T>* values) {
    switch (rows) {
        case 2: detail::mix_fixed<2>(access, rows, m, width, values); break;
        case 4: detail::mix_fixed<4>(access, rows, m, width, values); break;
        case 8: detail::mix_fixed<8>(access, rows, m, width, values); break;
        default: detail::mix_fixed<0>(access, rows, m, width, values); break;
    }
}

template <typename T, typename Factor>
[[gnu::always_inline]] inline void mix_rows(std::complex<T>* out, const std::complex<T>* in,
                                            const std::int64_t* offsets, std::int64_t rows, const Factor* m,
                                            std::int64_t width, Pack<T>* values) {
    mix(StridedRows<T>{out, in, offsets}, rows, m, width, values);
}

}  // namespace zelvane::density
