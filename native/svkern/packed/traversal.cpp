/*
 * Decodes packed gate records into effective gates and answers questions about a whole store from
 * them. The walker calls decode for each record it reaches: a leaf comes back ready for the
 * visitor, while a composite gate comes back as its child snapshot, with the filled gate serving
 * as the context for the child's records. The measurement plan and the bulk check consume that
 * walk and gather their verdicts in captured locals. The plain measurement search needs no mapped
 * qubits, so it scans the stored records directly.
 */
#include "packed/traversal.hpp"

#include <unordered_set>

namespace zelvane::packed {

namespace {

// An empty map means identity: it is the context at the root, and also below a composite gate
// without targets, whose children name the outer qubits themselves. Otherwise the qubit is a
// position in the map: with map {5, 2}, qubit 1 becomes 2, and qubit 2 or -1 throws.
std::int64_t map_qubit(std::int64_t qubit, const std::vector<std::int64_t>& map) {
    if (map.empty()) {
        return qubit;
    }
    if (qubit < 0 || static_cast<std::uint64_t>(qubit) >= map.size()) {
        throw std::runtime_error("block-local qubit index out of range");
    }
    return map[static_cast<std::size_t>(qubit)];
}

void append_mapped(std::vector<std::int64_t>& out, const PagedArena<std::int32_t>& arena,
                   ArenaRef ref, const std::vector<std::int64_t>& map) {
    const std::uint64_t start = arena_start(ref);
    const std::uint64_t end = start + arena_length(ref);
    for (std::uint64_t p = start; p < end; ++p) {
        out.push_back(map_qubit(arena.at(p), map));
    }
}

// Copies values that are not qubits, such as control states, parameters and classical targets, so
// no map is applied. A reference of length zero appends nothing.
template <class T, class Out>
void append_values(std::vector<Out>& out, const PagedArena<T>& arena, ArenaRef ref) {
    const std::uint64_t start = arena_start(ref);
    const std::uint64_t end = start + arena_length(ref);
    for (std::uint64_t p = start; p < end; ++p) {
        out.push_back(arena.at(p));
    }
}

}  // namespace

// Qubits and controls come first because leaves and composite gates both need them. The context
// must be a different object from gate, since gate's vectors are overwritten while the context's
// are still being read.
const GateChainPackedNative* EffectiveWalker::decode(const GateChainPackedNative& store,
                                                     const GateRecord& record,
                                                     const EffectiveGate& context,
                                                     EffectiveGate& gate) {
    const PackedExtra* extra =
        (record.flags & record_flag::has_extra) ? &store.extra_at(record.extra_index) : nullptr;
    const BlockExtra* block = (extra != nullptr && (extra->flags & extra_flag::is_block))
                                  ? &store.block_extra_at(extra->block_extra)
                                  : nullptr;
    const auto& map = context.targets;

    gate.targets.clear();
    // These modes store a consecutive run instead of a list: offset 4 with target_count 3 gives
    // local qubits 4, 5, 6, each then mapped like a listed one.
    if (block != nullptr && block->mode != block_mode::explicit_list) {
        const std::int64_t first = block->mode == block_mode::from_zero ? 0 : block->offset;
        for (std::uint32_t i = 0; i < block->target_count; ++i) {
            gate.targets.push_back(map_qubit(first + i, map));
        }
    } else {
        if (record.target0 >= 0) {
            gate.targets.push_back(map_qubit(record.target0, map));
        }
        if (record.flags & record_flag::inline_target1) {
            gate.targets.push_back(map_qubit(record.target1, map));
        }
        if (extra != nullptr) {
            append_mapped(gate.targets, store.int_arena(), extra->extra_targets, map);
        }
    }

    gate.controls.assign(context.controls.begin(), context.controls.end());
    if (record.flags & record_flag::inline_control) {
        gate.controls.push_back(map_qubit(record.control0, map));
    }
    if (extra != nullptr) {
        append_mapped(gate.controls, store.int_arena(), extra->extra_controls, map);
    }
    // States stay parallel to controls, inherited ones first. Without stored states, each control
    // the gate adds gets state 1: one inherited control with state {0} plus two new controls
    // resizes to 1 + 3 - 1 = 3 entries, {0, 1, 1}.
    gate.control_state.assign(context.control_state.begin(), context.control_state.end());
    if (extra != nullptr && arena_length(extra->control_state) != 0) {
        append_values(gate.control_state, store.int_arena(), extra->control_state);
    } else {
        gate.control_state.resize(gate.control_state.size() + gate.controls.size() -
                                      context.controls.size(),
                                  1);
    }

    if (block != nullptr) {
        return store.block_resource_at(block->block).snapshot.get();
    }

    gate.opcode = record.opcode;
    // With opcode 0 the identifier is text in the store's string table and name_or_resource is its
    // index. Under inline_matrix the same field is read as a resource index instead.
    gate.id = record.opcode != 0 ? std::string_view(known_gate_ids().at(record.opcode))
                                 : std::string_view(store.string_at(record.name_or_resource));
    gate.parameters.clear();
    if (record.flags & record_flag::inline_parameter) {
        gate.parameters.push_back(record.param0);
    }
    gate.stored_matrix = nullptr;
    gate.has_stored_matrix = false;
    if (record.flags & record_flag::inline_matrix) {
        // A borrowed pointer: the gate takes no reference, so the store has to keep the matrix
        // alive while the gate is in use.
        gate.stored_matrix = store.resource_at(record.name_or_resource).ptr();
        gate.has_stored_matrix = true;
    }
    gate.classical_targets.clear();
    gate.has_classical_targets = false;
    if (extra != nullptr) {
        // Extra parameters follow the inline one, which keeps the parameter order.
        append_values(gate.parameters, store.parameter_arena(), extra->extra_parameters);
        if (extra->flags & extra_flag::has_resource) {
            gate.stored_matrix = store.resource_at(extra->resource).ptr();
            gate.has_stored_matrix = true;
        }
        if (extra->flags & extra_flag::has_classical) {
            append_values(gate.classical_targets, store.int_arena(), extra->classical_targets);
            // Kept apart from the list so that an empty classical list still differs from none at
            // all.
            gate.has_classical_targets = true;
        }
    }
    return nullptr;
}

bool has_measurement(const GateChainPackedNative& root) {
    const GateChainPackedNative* store = &root;
    while (store->is_repeat_view()) {
        store = store->repeat_base().get();
    }
    static const std::uint16_t measure = opcode_for("measure");
    // Snapshots already scanned without a measurement need no second scan,
    // however many composite gates share them.
    std::unordered_set<const GateChainPackedNative*> scanned;
    std::vector<const GateChainPackedNative*> pending{store};
    while (!pending.empty()) {
        store = pending.back();
        pending.pop_back();
        // Views are unwrapped before the lookup, so different views of one base count as the same
        // store and are scanned once.
        while (store->is_repeat_view()) {
            store = store->repeat_base().get();
        }
        if (!scanned.insert(store).second) {
            continue;
        }
        for (const RecordSlice& slice : store->slices()) {
            for (std::uint32_t k = 0; k < slice.count; ++k) {
                const GateRecord& record = slice.page->records.at(slice.offset + k);
                if (record.opcode == measure) {
                    return true;
                }
                if (const GateChainPackedNative* child = store->block_of(record)) {
                    pending.push_back(child);
                }
            }
        }
    }
    return false;
}

pybind11::tuple measurement_plan(const GateChainPackedNative& store) {
    namespace py = pybind11;
    const py::tuple nothing;
    // A second repetition would measure the same qubits again, so any measurement makes the plan
    // dynamic and no walk is needed.
    if (store.is_repeat_view() && store.repeat_times() >= 2) {
        return py::make_tuple(has_measurement(store) ? "dynamic" : "none", nothing, nothing);
    }
    bool seen = false;
    bool dynamic = false;
    std::unordered_set<std::int64_t> measured;
    std::vector<std::int64_t> qubits;
    std::vector<std::int32_t> clbits;
    visit_effective(store, [&](const EffectiveGate& gate) {
        const Route route = rule_for_opcode(gate.opcode).route;
        if (route == Route::measure) {
            seen = true;
            // The visitor cannot stop the walk, so once the verdict is dynamic later measurements
            // are merely skipped.
            if (dynamic) {
                return;
            }
            bool now_dynamic = !gate.controls.empty() || !gate.has_classical_targets ||
                               gate.targets.size() != gate.classical_targets.size();
            // A failed insert means the qubit was measured before, by an earlier gate or by this
            // one: targets {3, 3} fail on the second 3.
            for (std::size_t k = 0; !now_dynamic && k < gate.targets.size(); ++k) {
                now_dynamic = !measured.insert(gate.targets[k]).second;
            }
            if (now_dynamic) {
                dynamic = true;
                return;
            }
            // Reached only with equally long lists, so entry k of qubits always pairs with entry k
            // of clbits.
            qubits.insert(qubits.end(), gate.targets.begin(), gate.targets.end());
            clbits.insert(clbits.end(), gate.classical_targets.begin(), gate.classical_targets.end());
        } else if (route != Route::identity && seen) {
            dynamic = true;
        }
    });
    if (!seen) {
        return py::make_tuple("none", nothing, nothing);
    }
    if (dynamic) {
        return py::make_tuple("dynamic", nothing, nothing);
    }
    py::tuple qubit_tuple(qubits.size());
    for (std::size_t k = 0; k < qubits.size(); ++k) {
        qubit_tuple[k] = py::int_(qubits[k]);
    }
    py::tuple clbit_tuple(clbits.size());
    for (std::size_t k = 0; k < clbits.size(); ++k) {
        clbit_tuple[k] = py::int_(clbits[k]);
    }
    return py::make_tuple("terminal", qubit_tuple, clbit_tuple);
}

bool bulk_supported(const GateChainPackedNative& root) {
    // Every repetition of a repeat view walks the same gates, so one walk of
    // the innermost base gives the same answer and raises the same errors.
    const GateChainPackedNative* store = &root;
    while (store->is_repeat_view()) {
        store = store->repeat_base().get();
    }
    bool supported = true;
    // The walk continues past an unsupported gate, so an out-of-range qubit further on still
    // throws. A store without gates counts as supported.
    visit_effective(*store, [&](const EffectiveGate& gate) {
        if (!is_supported_opcode(gate.opcode, gate.has_stored_matrix)) {
            supported = false;
        }
    });
    return supported;
}

}  // namespace zelvane::packed
