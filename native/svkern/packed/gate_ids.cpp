/*
 * Maps lowered gate identifiers to small integer opcodes and back, and applies the default
 * display-name rule. One fixed list drives both directions: an opcode is a position in it, and the
 * lookup table is built from it on first use. Lookups match exact bytes, so callers lower the
 * identifier first.
 */
#include "packed/gate_ids.hpp"

#include <array>

namespace zelvane::packed {

// Position is the opcode, so inserting or reordering entries renumbers gates, and "unitary" must
// stay at kUnitaryOpcode. convert_fields looks up only identifiers of up to 16 characters; a
// longer entry would be treated there as custom.
const std::vector<std::string>& known_gate_ids() {
    // Function-local statics give the thread-safe one-time build.
    static const std::vector<std::string> ids = {
        "",          "i",     "x",       "y",        "z",     "h",       "s",        "s_dag",
        "t",         "t_dag", "sqrtx",   "sqrtx_dag", "sqrty", "sqrty_dag", "p",     "gp",
        "gphase",    "global_phase", "rx", "ry",     "rz",    "u",       "unitary",  "swap",
        "cx",        "cnot",  "cy",      "cz",       "ch",    "cs",      "ct",       "cp",
        "crx",       "cry",   "crz",     "mcx",      "mcy",   "mcz",     "mch",      "mcs",
        "mct",       "mcp",   "mcrx",    "mcry",     "mcrz",  "measure", "barrier",  "block",
        "rxy",       "xyarb", "x2p",     "x2m",      "y2p",   "y2m",     "b",        "rzz",
    };
    return ids;
}

namespace {

std::uint32_t text_hash(std::string_view text) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (const char c : text) {
        // The cast keeps bytes above 127 from sign-extending into the high bits; the product wraps
        // modulo 2^32.
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return h;
}

}  // namespace

std::uint16_t opcode_for(std::string_view id) {
    // Looked up once per gate added: an open-addressed table of the known
    // identifiers, a quarter full, answers without building or hashing a
    // std::string.
    constexpr std::size_t kSlots = 256;
    static const std::array<std::uint16_t, kSlots> slots = [] {
        std::array<std::uint16_t, kSlots> table{};
        const auto& ids = known_gate_ids();
        // Starts at 1 because 0 marks a free slot.
        for (std::size_t opcode = 1; opcode < ids.size(); ++opcode) {
            std::size_t slot = text_hash(ids[opcode]) % kSlots;
            while (table[slot] != 0) {
                slot = (slot + 1) % kSlots;
            }
            table[slot] = static_cast<std::uint16_t>(opcode);
        }
        return table;
    }();
    const auto& ids = known_gate_ids();
    // Probing wraps from slot 255 to 0 and ends at the first free slot, which exists while the
    // list stays shorter than the table.
    for (std::size_t slot = text_hash(id) % kSlots; slots[slot] != 0; slot = (slot + 1) % kSlots) {
        if (ids[slots[slot]] == id) {
            return slots[slot];
        }
    }
    return 0;
}

std::string packed_default_gate_name(const std::string& id) {
    if (id == "unitary") {
        return "U";
    }
    return ascii_upper(id);
}

// Expects a lowered id: for "cx", the name "CX" matches but "cx" does not.
bool is_default_gate_name(std::string_view name, std::string_view id) {
    if (id == "unitary") {
        return name == "U";
    }
    // Equal lengths also keep name[i] in range below.
    if (name.size() != id.size()) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (name[i] != (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c)) {
            return false;
        }
    }
    return true;
}

std::string ascii_upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace zelvane::packed
