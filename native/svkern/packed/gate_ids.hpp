#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvane::packed {

// The 56 identifiers a record can name by opcode; opcode 0 (the empty string)
// means a custom identifier kept as text in the store's string table.
const std::vector<std::string>& known_gate_ids();

// Opcode of "unitary", whose default display name is "U".
inline constexpr std::uint16_t kUnitaryOpcode = 22;

// Opcode of an identifier, 0 when it is not a known one.
std::uint16_t opcode_for(std::string_view id);

// "U" for "unitary", otherwise the identifier with ASCII a-z upper-cased.
// A display name equal to this is never stored.
std::string packed_default_gate_name(const std::string& id);

// Whether name equals packed_default_gate_name(id), without building it.
bool is_default_gate_name(std::string_view name, std::string_view id);

// ASCII letters lowered or upper-cased, other bytes kept.
std::string ascii_lower(std::string text);
std::string ascii_upper(std::string text);

}  // namespace zelvane::packed
