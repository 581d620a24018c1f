#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include "packed/gate_view.hpp"

namespace zelvane::packed {

// A list that keeps its first N values in place: the lists of a typical gate
// (one or two qubits, a few parameters) then cost no allocation.
template <class T, std::size_t N>
class small_list {
public:
    using value_type = T;

    void push_back(T value) {
        if (!spilled_ && size_ < N) {
            inline_[size_++] = value;
            return;
        }
        spill(size_ + 1);
        heap_.push_back(value);
        ++size_;
    }
    void reserve(std::size_t n) {
        if (n > N) spill(n);
    }
    const T* data() const { return spilled_ ? heap_.data() : inline_; }
    std::size_t size() const { return size_; }

private:
    void spill(std::size_t capacity) {
        if (!spilled_) {
            heap_.reserve(std::max(capacity, 2 * N));
            heap_.assign(inline_, inline_ + size_);
            spilled_ = true;
        }
    }

    T inline_[N];
    std::vector<T> heap_;
    std::size_t size_ = 0;
    bool spilled_ = false;
};

using qubit_list = small_list<std::int32_t, 4>;
using parameter_list = small_list<double, 4>;

// The nine gate fields converted from Python values, with the identifier
// lowered. Every Python-side read (conversions, attribute look-ups, iteration
// of a plain child sequence) happens while it is built, so the caller writes
// its tables only after all of them have succeeded.
struct ConvertedGate {
    ConvertedGate() = default;
    ConvertedGate(const ConvertedGate&) = delete;  // `id` may view `custom_id`
    ConvertedGate& operator=(const ConvertedGate&) = delete;

    std::uint16_t opcode = 0;
    std::string_view id;  // the lowered identifier: a table text, or custom_id
    std::string custom_id;
    qubit_list targets;
    qubit_list controls;
    qubit_list control_state;
    parameter_list parameters;
    bool parameter_none = true;
    bool has_label = false;
    std::string label;
    pybind11::object stored_matrix;  // null: none
    std::shared_ptr<GateChainPackedNative> block;
    bool has_classical_targets = false;
    qubit_list classical_targets;

    GateView view() const;
};

// The text of an id argument or attribute: a str, or a bytes or bytearray
// value taken as its raw bytes; anything else is the binding layer's cast
// failure. `storage` holds the text when it cannot be viewed in place.
std::string_view id_text(pybind11::handle value, std::string& storage);

// Converts the nine fields given separately. `id` is the identifier as given.
void convert_fields(ConvertedGate& out, std::string_view id, pybind11::handle target, pybind11::handle control,
                    pybind11::handle control_state, pybind11::handle parameter, pybind11::handle name,
                    pybind11::handle stored_matrix, pybind11::handle block_gate_sequence,
                    pybind11::handle classical_target);

// Reads the nine attributes of a gate object (in the order classical_target,
// block_gate_sequence, stored_matrix, name, parameter, control_state, control,
// target, id) and converts them as convert_fields does.
void convert_gate_object(ConvertedGate& out, pybind11::handle gate);

pybind11::tuple i32_tuple(const std::vector<std::int32_t>& values);

}  // namespace zelvane::packed
