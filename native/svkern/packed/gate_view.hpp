#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <pybind11/pybind11.h>

#include "packed/stored_gate.hpp"

namespace zelvane::packed {

// A read-only run of values owned by someone else.
template <class T>
class value_span {
public:
    value_span() = default;
    value_span(const T* data, std::size_t size) : data_(data), size_(size) {}

    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    const T* data_ = nullptr;
    std::size_t size_ = 0;
};

template <class Container>
auto span_of(const Container& values) {
    return value_span<typename Container::value_type>(values.data(), values.size());
}

// What the encoder reads of one gate: a decoded StoredGate and a gate
// converted from Python both present themselves this way, so there is one
// encoding rule and neither has to be copied into the other's shape.
struct GateView {
    std::uint16_t opcode = 0;  // 0: custom identifier, `id` holds its text
    std::string_view id;
    value_span<std::int32_t> targets;
    value_span<std::int32_t> controls;
    value_span<std::int32_t> control_state;
    value_span<double> parameters;
    bool parameter_none = true;
    bool has_label = false;
    std::string_view label;
    pybind11::handle stored_matrix;  // null: none
    const std::shared_ptr<GateChainPackedNative>* block = nullptr;  // null: not composite
    bool has_classical_targets = false;
    value_span<std::int32_t> classical_targets;
};

GateView view_of(const StoredGate& gate);

}  // namespace zelvane::packed
