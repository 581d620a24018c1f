#pragma once

// Qubit reversal and adjoint of single records, for the transformations that
// rewrite a whole store. Most gates of a circuit fit their 32-byte record
// alone; these are transformed record to record, with no decoding into a
// heap-backed gate. A record
// that the rules below do not cover is left to the caller (apply() returns
// false), which decodes it and applies the full rules.

#include <array>
#include <cstdint>

#include "packed/records.hpp"
#include "packed/store.hpp"

namespace zelvane::packed {

// a - b in 32-bit two's complement, without overflow.
inline std::int32_t wrapped_difference(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Targets and controls q renumbered as last - q (32-bit wrapping).
class ReversedRecords {
public:
    // Records come from `source` and go to `result`, which starts empty: a
    // custom identifier or stored matrix that a record names is interned in
    // `result` as the record is taken over.
    ReversedRecords(std::int32_t last, const GateChainPackedNative& source, GateChainPackedNative& result)
        : last_(last), source_(source), result_(result) {}

    // For a record without a side record whose new first target is not
    // negative (a negative first target cannot ride inline).
    bool apply(const GateRecord& in, GateRecord& out);

private:
    std::int32_t last_;
    const GateChainPackedNative& source_;
    GateChainPackedNative& result_;
};

// The adjoint of records without side records, stored matrix or custom
// identifier. The adjoint's display name is the same text for every record
// of an identifier, so each identifier's name is interned once, in one side
// record that all its adjoint records share.
class InvertedRecords {
public:
    // `result` receives the records. The records taken name nothing in the
    // source's tables, so `result` needs none of them.
    explicit InvertedRecords(GateChainPackedNative& result) : result_(result) {}

    bool apply(const GateRecord& in, GateRecord& out);

private:
    struct Adjoint {
        bool known = false;      // worked out for this opcode
        bool covered = false;    // the record rule applies
        bool same = false;       // self-adjoint: the record stays
        bool negate = false;     // the parameter changes sign
        std::uint16_t opcode = 0;
        bool labelled = false;   // the new name is not the new id's default
        std::uint32_t extra[2] = {kNoIndex, kNoIndex};  // shared side record, by parameter presence
    };

    Adjoint& adjoint_of(std::uint16_t opcode);

    GateChainPackedNative& result_;
    std::array<Adjoint, 256> adjoints_{};
};

}  // namespace zelvane::packed
