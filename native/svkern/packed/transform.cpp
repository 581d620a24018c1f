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

// Whether a decoded gate runs children of its own (an empty child store runs
// nothing).
bool has_children(const StoredGate& gate) { return gate.block && gate.block->size() != 0; }

// Builds a new store from `root` gate by gate, front to back or back to
// front. Each new store starts empty and holds only what its own records
// name; a record that a `Pass` (record_pass.hpp) can rewrite alone is
// rewritten record to record. Any other gate is decoded: `edit(gate, local)` changes it
// and says whether its child store is to be rebuilt by the same rule; the
// rebuilt child then takes its place. Each child store is rebuilt with a
// fresh `Local` and `Pass` of its own and a cache of its own, so a child held
// by several gates of one store is rebuilt once for that store. Children are
// rebuilt on an explicit stack: the nesting depth of composite gates is
// bounded by memory only.
template <class Local, class Pass, class MakePass, class Edit>
StoreHandle rebuild_nested(const GateChainPackedNative& root, bool backwards, MakePass&& make_pass, Edit&& edit) {
    struct Frame {
        const GateChainPackedNative* source;
        StoreHandle result;
        Pass pass;
        std::size_t done = 0;  // gates of source already rebuilt
        Local local;
        std::unordered_map<const GateChainPackedNative*, StoreHandle> children;
        StoredGate waiting;  // a gate whose child is being rebuilt

        Frame(const GateChainPackedNative& store, MakePass& make)
            : source(&store), result(std::make_shared<GateChainPackedNative>()), pass(make(store, *result)) {
            ensure_records_fit(store.size());
        }
    };
    std::vector<Frame> stack;
    stack.emplace_back(root, make_pass);
    while (true) {
        Frame& frame = stack.back();
        const std::size_t size = frame.source->size();
        if (frame.done == size) {
            StoreHandle built = std::move(frame.result);
            stack.pop_back();
            if (stack.empty()) {
                return built;
            }
            Frame& parent = stack.back();
            parent.children.emplace(parent.waiting.block.get(), built);
            parent.waiting.block = std::move(built);
            parent.result->append_stored(parent.waiting);
            parent.waiting = StoredGate{};
            ++parent.done;
            continue;
        }
        const std::size_t position = backwards ? size - 1 - frame.done : frame.done;
        GateRecord record;
        if (frame.pass.apply(frame.source->record_at(position), record)) {
            frame.result->append_encoded(record);
            ++frame.done;
            continue;
        }
        StoredGate gate = frame.source->stored_at(position);
        if (edit(gate, frame.local) && gate.block) {
            const auto cached = frame.children.find(gate.block.get());
            if (cached == frame.children.end()) {
                const GateChainPackedNative& child = *gate.block;
                frame.waiting = std::move(gate);
                stack.emplace_back(child, make_pass);  // invalidates frame
                continue;
            }
            gate.block = cached->second;
        }
        frame.result->append_stored(gate);
        ++frame.done;
    }
}

// Matrices already conjugated for one store being inverted, by identity.
using MatrixCache = std::unordered_map<PyObject*, py::object>;

// Applies the adjoint rules to everything of one gate but its child store.
// Returns false when the gate is its own adjoint and stays as it is: only a
// gate without children can be, since a composite gate runs its children
// whatever its identifier says.
bool dagger_fields(StoredGate& gate, MatrixCache& matrices) {
    if (adjoint::is_self_adjoint(gate.id) && !has_children(gate)) {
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
        auto& cached = matrices[gate.stored_matrix.ptr()];
        if (!cached) {
            cached = py::module_::import("numpy").attr("asarray")(gate.stored_matrix).attr("conj")().attr("T");
        }
        gate.stored_matrix = cached;
    }
    return true;
}

struct NoLocal {};

}  // namespace

StoreHandle reverse_qubits(const GateChainPackedNative& store, std::int64_t num_qubits) {
    if (num_qubits < 0) {
        throw py::value_error("num_qubits must be non-negative");
    }
    const auto last = static_cast<std::int32_t>(num_qubits - 1);
    // The children of a composite gate with targets act on positions in its
    // target list, which is renumbered; those of one without targets act on
    // the qubits themselves, so they are renumbered too, at every depth until
    // a composite gate with targets is reached.
    // Keeping a child's snapshot makes a Python object, and with it may run
    // code that edits the receiver: walk a private copy.
    const GateChainPackedNative walked(store);
    const auto make_pass = [last](const GateChainPackedNative& source, GateChainPackedNative& result) {
        return ReversedRecords(last, source, result);
    };
    return rebuild_nested<NoLocal, ReversedRecords>(walked, false, make_pass, [last](StoredGate& gate, NoLocal&) {
        for (std::int32_t& target : gate.targets) {
            target = wrapped_difference(last, target);
        }
        for (std::int32_t& control : gate.controls) {
            control = wrapped_difference(last, control);
        }
        return gate.targets.empty();
    });
}

StoreHandle inverse(const GateChainPackedNative& store) {
    // NumPy runs Python code for every stored matrix, which may edit the
    // receiver: walk a private copy, which also keeps every child alive.
    const GateChainPackedNative walked(store);
    const auto make_pass = [](const GateChainPackedNative&, GateChainPackedNative& result) {
        return InvertedRecords(result);
    };
    return rebuild_nested<MatrixCache, InvertedRecords>(walked, true, make_pass, &dagger_fields);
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
    const auto selected_name = [&](const std::string& name) { return !filtered || selected.count(name) != 0; };
    const auto expandable = [&](const GateChainPackedNative& owner, const GateRecord& record) {
        return owner.block_of(record) != nullptr && selected_name(owner.display_name(record));
    };

    StoreHandle current = std::make_shared<GateChainPackedNative>(store);
    // Every repetition of a view holds the records of its innermost base.
    const GateChainPackedNative* base = current.get();
    while (base->is_repeat_view()) {
        base = base->repeat_base().get();
    }
    bool found = false;
    bool every = true;
    for (std::size_t i = 0; levels != 0 && i < base->size(); ++i) {
        const bool expands = expandable(*base, base->record_at(i));
        found = found || expands;
        every = every && expands;
    }
    if (!found) {
        return current;
    }

    // Each top-level gate that expands is replaced by its children, and each
    // child that would expand at the next level by its own, depth first: the
    // order and the gates are those of expanding level by level, but every
    // record is decoded once and no level's composite gates are interned on
    // the way. Unexpanded top-level runs share the receiver's record pages,
    // so the new store starts from the receiver's tables, unless every
    // top-level gate expands: then it holds only what its own gates use.
    auto next = std::make_shared<GateChainPackedNative>();
    if (!every) {
        next = std::make_shared<GateChainPackedNative>(*current);
        next->materialize_repeat();
        next->clear_records();
    }
    struct Expansion {
        StoredGate parent;
        std::uint64_t levels_left;  // of the children, after this expansion
        std::size_t next_child = 0;
    };
    std::vector<Expansion> pending;
    std::uint64_t re_encoded = 0;
    const std::size_t size = current->size();
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (!expandable(*base, current->record_at(i))) {
            continue;
        }
        next->append_shared_range(*current, run_start, i);
        run_start = i + 1;
        pending.push_back(Expansion{current->stored_at(i), levels - 1});
        while (!pending.empty()) {
            Expansion& expansion = pending.back();
            const GateChainPackedNative& children = *expansion.parent.block;
            if (expansion.next_child == children.size()) {
                pending.pop_back();
                continue;
            }
            const StoredGate& parent = expansion.parent;
            StoredGate child = children.stored_at(expansion.next_child++);
            const auto parent_qubit = [&](std::int32_t position) {
                if (position < 0 || static_cast<std::size_t>(position) >= parent.targets.size()) {
                    throw std::out_of_range("block-local qubit index out of range");
                }
                return parent.targets[static_cast<std::size_t>(position)];
            };
            for (std::int32_t& target : child.targets) {
                target = parent_qubit(target);
            }
            for (std::int32_t& control : child.controls) {
                control = parent_qubit(control);
            }
            child.controls.insert(child.controls.begin(), parent.controls.begin(), parent.controls.end());
            child.control_state.insert(child.control_state.begin(), parent.control_state.begin(),
                                       parent.control_state.end());
            ++re_encoded;
            const std::uint64_t levels_left = expansion.levels_left;
            if (levels_left != 0 && child.block &&
                selected_name(child.has_label ? child.label : packed_default_gate_name(child.id))) {
                pending.push_back(Expansion{std::move(child), levels_left - 1});  // invalidates expansion
            } else {
                next->append_stored(child);
            }
        }
    }
    next->append_shared_range(*current, run_start, size);
    // Counted as if every level had re-encoded its children into the store.
    next->set_version(store.version() + re_encoded);
    return next;
}

}  // namespace zelvane::packed
