/*
 * Packs many short lists end to end into pages of 16384 values and returns for each a 64-bit
 * reference that read and append_to turn back into values. Since append fills a page before
 * opening the next, a position alone gives page and slot, and a list may run across pages.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "packed/records.hpp"

namespace zelvane::packed {

inline constexpr std::size_t kArenaPageCapacity = 16384;

template <class T>
struct ArenaPage {
    std::vector<T> values;
};

// Append-only value lists in shared pages. A copy of the arena shares the
// pages; a page held by more than one arena is replaced by a private copy
// before this arena writes to it.
template <class T>
struct PagedArena {
    std::vector<std::shared_ptr<ArenaPage<T>>> pages;
    std::uint64_t value_count = 0;

    template <class It>
    ArenaRef append(It first, It last) {
        const auto n = static_cast<std::uint64_t>(std::distance(first, last));
        if (n == 0) {
            return 0;
        }
        // Start and length each get 32 bits of the reference, so the total may not pass
        // 0xFFFFFFFF. Checked before the first write, so a refused list leaves the arena as it
        // was.
        if (value_count + n > 0xFFFFFFFFull) {
            throw std::overflow_error("packed auxiliary arena exceeds uint32 range");
        }
        const std::uint64_t start = value_count;
        while (first != last) {
            if (pages.empty() || pages.back()->values.size() >= kArenaPageCapacity) {
                pages.push_back(std::make_shared<ArenaPage<T>>());
            } else if (pages.back().use_count() > 1) {
                pages.back() = std::make_shared<ArenaPage<T>>(*pages.back());
            }
            auto& values = pages.back()->values;
            while (first != last && values.size() < kArenaPageCapacity) {
                values.push_back(static_cast<T>(*first));
                ++first;
                ++value_count;
            }
        }
        // With 5 values stored, a list of 3 returns 5 | (3 << 32).
        return start | (n << 32);
    }

    ArenaRef append(const std::vector<T>& values) { return append(values.begin(), values.end()); }

    // Shift and mask assume pages of 2^14 values and must change with kArenaPageCapacity: position
    // 20000 is slot 3616 of page 1.
    const T& at(std::uint64_t position) const {
        return pages.at(static_cast<std::size_t>(position >> 14))->values.at(position & 0x3FFF);
    }

    void append_to(std::vector<T>& out, ArenaRef ref) const {
        const std::uint64_t start = arena_start(ref);
        const std::uint64_t end = start + arena_length(ref);
        out.reserve(out.size() + arena_length(ref));
        for (std::uint64_t p = start; p < end; ++p) {
            out.push_back(at(p));
        }
    }

    std::vector<T> read(ArenaRef ref) const {
        std::vector<T> out;
        append_to(out, ref);
        return out;
    }
};

}  // namespace zelvane::packed
