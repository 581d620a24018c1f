#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zelvane::packed {

// Marks an absent 32-bit table index (side record, string, resource, block).
inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

inline constexpr std::size_t kRecordPageCapacity = 16384;
inline constexpr std::size_t kExtraPageCapacity = 1024;

// Bits of GateRecord::flags. 0x02 is never set.
namespace record_flag {
inline constexpr std::uint16_t inline_control = 0x01;
inline constexpr std::uint16_t inline_parameter = 0x04;
inline constexpr std::uint16_t empty_parameters = 0x08;
inline constexpr std::uint16_t has_extra = 0x10;
inline constexpr std::uint16_t inline_target1 = 0x20;
inline constexpr std::uint16_t inline_matrix = 0x40;
}  // namespace record_flag

// Bits of PackedExtra::flags.
namespace extra_flag {
inline constexpr std::uint8_t parameter_none = 0x01;
inline constexpr std::uint8_t has_label = 0x02;
inline constexpr std::uint8_t has_resource = 0x04;
inline constexpr std::uint8_t is_block = 0x08;
inline constexpr std::uint8_t has_classical = 0x10;
}  // namespace extra_flag

// One gate in 32 bytes. Most gates need nothing else; the rest spills into a
// PackedExtra side record.
struct GateRecord {
    std::uint16_t opcode = 0;
    std::uint16_t flags = 0;
    std::int32_t target0 = -1;  // negative: no inline first target
    std::int32_t control0 = -1;
    std::uint32_t extra_index = kNoIndex;
    double param0 = 0.0;
    std::uint32_t name_or_resource = kNoIndex;
    std::int32_t target1 = 0;
};
static_assert(sizeof(GateRecord) == 32, "gate records must stay 32 bytes");

struct RecordPage {
    std::vector<GateRecord> records;
};

// A run of consecutive records of one page. Several slices (of one store or of
// copies) may refer to the same page; a page held more than once is never
// written.
struct RecordSlice {
    std::shared_ptr<RecordPage> page;
    std::uint32_t offset = 0;
    std::uint32_t count = 0;
};

// A list in a PagedArena: start in the low 32 bits, length in the high 32.
// The empty list is always 0.
using ArenaRef = std::uint64_t;

inline std::uint32_t arena_start(ArenaRef ref) { return static_cast<std::uint32_t>(ref); }
inline std::uint32_t arena_length(ArenaRef ref) { return static_cast<std::uint32_t>(ref >> 32); }

struct PackedExtra {
    ArenaRef extra_targets = 0;
    ArenaRef extra_controls = 0;
    ArenaRef control_state = 0;  // length 0: every control requires 1
    ArenaRef extra_parameters = 0;
    ArenaRef classical_targets = 0;
    std::uint32_t label = kNoIndex;
    std::uint32_t resource = kNoIndex;
    std::uint32_t block_extra = kNoIndex;
    std::uint8_t flags = 0;
};

struct ExtraPage {
    std::vector<PackedExtra> entries;
};

// Target layouts of a composite gate.
namespace block_mode {
inline constexpr std::uint8_t explicit_list = 0;  // target0, then extra_targets
inline constexpr std::uint8_t from_zero = 1;      // 0, 1, ..., target_count - 1
inline constexpr std::uint8_t from_offset = 2;    // offset, offset + 1, ...
}  // namespace block_mode

struct BlockExtra {
    std::uint32_t block = kNoIndex;  // index into block_resources
    std::uint32_t target_count = 0;
    std::int32_t offset = 0;
    std::uint8_t mode = block_mode::explicit_list;
};

struct BlockExtraPage {
    std::vector<BlockExtra> entries;
};

}  // namespace zelvane::packed
