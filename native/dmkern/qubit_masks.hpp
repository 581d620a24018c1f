#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "density_operation.hpp"

namespace zelvane::density {

// An index (row or column) matches the controls when (x & mask) == value.
struct ControlWord {
    std::uint64_t mask = 0;
    std::uint64_t value = 0;
    bool matches(std::uint64_t x) const { return (x & mask) == value; }
};

inline ControlWord control_word(const DensityOperation& op) {
    ControlWord word;
    for (std::size_t i = 0; i < op.controls.size(); ++i) {
        const std::uint64_t bit = std::uint64_t{1} << op.controls[i];
        word.mask |= bit;
        if (op.control_state[i] == 1) word.value |= bit;
    }
    return word;
}

inline std::uint64_t target_mask(const std::vector<std::int64_t>& targets) {
    std::uint64_t mask = 0;
    for (std::int64_t t : targets) mask |= std::uint64_t{1} << t;
    return mask;
}

// spread[u] = OR of 2**targets[m] over the bits m set in the local index u.
inline std::vector<std::uint64_t> local_index_spread(const std::vector<std::int64_t>& targets) {
    const std::size_t local = std::size_t{1} << targets.size();
    std::vector<std::uint64_t> spread(local, 0);
    for (std::size_t m = 0; m < targets.size(); ++m) {
        const std::size_t half = std::size_t{1} << m;
        const std::uint64_t bit = std::uint64_t{1} << targets[m];
        for (std::size_t u = half; u < 2 * half; ++u) spread[u] = spread[u - half] | bit;
    }
    return spread;
}

// Ascending indices below dim with every bit of `clear` unset that match the
// controls: the bases of the element groups a multi-qubit kernel visits.
inline std::vector<std::uint64_t> group_bases(std::int64_t dim, std::uint64_t clear, ControlWord controls) {
    std::vector<std::uint64_t> bases;
    const auto udim = static_cast<std::uint64_t>(dim);
    std::uint64_t count = udim;
    for (std::uint64_t rest = clear; rest != 0; rest &= rest - 1) count >>= 1;
    bases.reserve(count);
    // Counting with the cleared bits forced to one carries straight past them.
    for (std::uint64_t x = 0; x < udim; x = ((x | clear) + 1) & ~clear) {
        if (controls.matches(x)) bases.push_back(x);
    }
    return bases;
}

// The value of `compact` with a zero inserted at `bit` (a power of two).
inline std::uint64_t insert_zero_bit(std::uint64_t compact, std::uint64_t bit) {
    const std::uint64_t low = compact & (bit - 1);
    return ((compact ^ low) << 1) | low;
}

}  // namespace zelvane::density
