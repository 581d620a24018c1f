#include "packed/transform.hpp"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gate_adjoint.hpp"
#include "packed/gate_ids.hpp"
#include "packed/record_pass.hpp"

namespace py = pybind11;

namespace zelvane::packed {

namespace {

// Working state of the inversion of one store. Children are inverted with
// fresh caches of their own, on an explicit stack so that the nesting depth of
// composite gates is bounded by memory only.
struct InverseFrame {
    const GateChainPackedNative* source;  // the receiver, or a child it holds
    StoreHandle result;  // starts with the tables of source, so records carry over
    InvertedRecords records;
    std::size_t remaining = 0;  // gates of source still to invert, from the back
    std::unordered_map<PyObject*, py::object> matrices;
    std::unordered_map<const GateChainPackedNative*, StoreHandle> children;
    StoredGate waiting;  // a composite gate whose child is being inverted

    explicit InverseFrame(const GateChainPackedNative& store)
        : source(&store), result(store.empty_with_tables()), records(*result), remaining(store.size()) {
        ensure_records_fit(remaining);
    }
};

// Applies the adjoint rules to everything of one gate but its child store.
// Returns false when the gate is its own adjoint and must stay as it is.
bool dagger_fields(StoredGate& gate, InverseFrame& frame) {
    if (adjoint::is_self_adjoint(gate.id)) {
        return false;
    }
    const std::string name = gate.has_label ? gate.label : packed_default_gate_name(gate.id);
    gate.id = std::string(adjoint::adjoint_id(gate.id));
    gate.label = adjoint::adjoint_name(name);
    gate.has_label = gate.label != packed_default_gate_name(gate.id);
    switch (adjoint::parameter_rule_for(adjoint::without_first_dag(gate.id))) {
        case adjoint::parameter_rule::negate:
            for (double& value : gate.parameters) {
                value = -value;
            }
            break;
        case adjoint::parameter_rule::u_swap:
            if (gate.parameters.size() == 3) {
                const double theta = gate.parameters[0];
                const double phi = gate.parameters[1];
                const double lambda = gate.parameters[2];
                gate.parameters = {-theta, -lambda, -phi};
            }
            break;
        case adjoint::parameter_rule::keep:
            break;
    }
    if (gate.has_stored_matrix) {
        auto& cached = frame.matrices[gate.stored_matrix.ptr()];
        if (!cached) {
            cached = py::module_::import("numpy").attr("asarray")(gate.stored_matrix).attr("conj")().attr("T");
        }
        gate.stored_matrix = cached;
    }
    return true;
}

}  // namespace

StoreHandle reverse_qubits(const GateChainPackedNative& store, std::int64_t num_qubits) {
    if (num_qubits < 0) {
        throw py::value_error("num_qubits must be non-negative");
    }
    const auto last = static_cast<std::int32_t>(num_qubits - 1);
    const std::size_t size = store.size();
    ensure_records_fit(size);
    auto result = store.empty_with_tables();
    const ReversedRecords records(last);
    for (std::size_t i = 0; i < size; ++i) {
        GateRecord record;
        if (records.apply(store.record_at(i), record)) {
            result->append_encoded(record);
            continue;
        }
        StoredGate gate = store.stored_at(i);
        for (std::int32_t& target : gate.targets) {
            target = wrapped_difference(last, target);
        }
        for (std::int32_t& control : gate.controls) {
            control = wrapped_difference(last, control);
        }
        result->append_stored(gate);
    }
    return result;
}

StoreHandle inverse(const GateChainPackedNative& store) {
    // NumPy runs Python code for every stored matrix, which may edit the
    // receiver: walk a private copy, which also keeps every child alive.
    const GateChainPackedNative walked(store);
    std::vector<InverseFrame> stack;
    stack.emplace_back(walked);
    while (true) {
        InverseFrame& frame = stack.back();
        if (frame.remaining == 0) {
            StoreHandle done = std::move(frame.result);
            stack.pop_back();
            if (stack.empty()) {
                return done;
            }
            InverseFrame& parent = stack.back();
            parent.children.emplace(parent.waiting.block.get(), done);
            parent.waiting.block = std::move(done);
            parent.result->append_stored(parent.waiting);
            parent.waiting = StoredGate{};
            --parent.remaining;
            continue;
        }
        GateRecord record;
        if (frame.records.apply(frame.source->record_at(frame.remaining - 1), record)) {
            frame.result->append_encoded(record);
            --frame.remaining;
            continue;
        }
        StoredGate gate = frame.source->stored_at(frame.remaining - 1);
        if (dagger_fields(gate, frame) && gate.block) {
            const auto cached = frame.children.find(gate.block.get());
            if (cached == frame.children.end()) {
                const GateChainPackedNative& child = *gate.block;
                frame.waiting = std::move(gate);
                stack.emplace_back(child);  // invalidates frame
                continue;
            }
            gate.block = cached->second;
        }
        frame.result->append_stored(gate);
        --frame.remaining;
    }
}

StoreHandle decompose(const GateChainPackedNative& store, std::uint64_t levels,
                      const py::object& selected_names) {
    const bool filtered = !selected_names.is_none();
    std::unordered_set<std::string> selected;
    if (filtered) {
        for (py::handle name : py::iter(selected_names)) {
            selected.insert(py::cast<std::string>(name));
        }
    }
    const auto expandable = [&](const GateChainPackedNative& owner, const GateRecord& record) {
        return owner.block_of(record) != nullptr &&
               (!filtered || selected.count(owner.display_name(record)) != 0);
    };

    StoreHandle current = std::make_shared<GateChainPackedNative>(store);
    for (std::uint64_t level = 0; level < levels; ++level) {
        // Every repetition of a view holds the records of its innermost base.
        const GateChainPackedNative* base = current.get();
        while (base->is_repeat_view()) {
            base = base->repeat_base().get();
        }
        bool found = false;
        for (std::size_t i = 0; !found && i < base->size(); ++i) {
            found = expandable(*base, base->record_at(i));
        }
        if (!found) {
            break;
        }

        auto next = std::make_shared<GateChainPackedNative>(*current);
        next->materialize_repeat();
        next->clear_records();
        const std::size_t size = current->size();
        std::size_t run_start = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (!expandable(*base, current->record_at(i))) {
                continue;
            }
            next->append_shared_range(*current, run_start, i);
            const StoredGate parent = current->stored_at(i);
            const auto parent_qubit = [&](std::int32_t position) {
                if (position < 0 || static_cast<std::size_t>(position) >= parent.targets.size()) {
                    throw std::out_of_range("block-local qubit index out of range");
                }
                return parent.targets[static_cast<std::size_t>(position)];
            };
            const GateChainPackedNative& children = *parent.block;
            const std::size_t child_count = children.size();
            for (std::size_t j = 0; j < child_count; ++j) {
                StoredGate child = children.stored_at(j);
                for (std::int32_t& target : child.targets) {
                    target = parent_qubit(target);
                }
                for (std::int32_t& control : child.controls) {
                    control = parent_qubit(control);
                }
                child.controls.insert(child.controls.begin(), parent.controls.begin(),
                                      parent.controls.end());
                child.control_state.insert(child.control_state.begin(),
                                           parent.control_state.begin(), parent.control_state.end());
                next->append_stored(child);
            }
            run_start = i + 1;
        }
        next->append_shared_range(*current, run_start, size);
        current = std::move(next);
    }
    return current;
}

}  // namespace zelvane::packed
