#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "packed/effective_gate.hpp"
#include "packed/gate_ids.hpp"
#include "packed/store.hpp"

namespace zelvane::packed {

// Walks a store gate by gate as the gates act on a state: repeat views are
// expanded, composite gates are entered with their targets as the qubit map of
// their children and their controls in front of the children's controls. Each
// leaf is handed to the visitor as an EffectiveGate that stays valid for the
// duration of that call.
//
// The walk keeps its own stack instead of recursing, so nesting depth is
// bounded by memory only, and it reuses one EffectiveGate per nesting level,
// so ordinary gates cost no allocation once the first gates have been seen.
// The store (and every snapshot and base it holds) must not change during the
// walk; callers that run Python code from the visitor walk a private copy.
class EffectiveWalker {
public:
    template <class Visitor>
    void walk(const GateChainPackedNative& root, Visitor&& visit) {
        depth_ = 0;
        push(root, empty_context_);
        while (depth_ > 0) {
            Frame& frame = *frames_[depth_ - 1];
            if (frame.store->is_repeat_view()) {
                if (frame.repetitions_left == 0) {
                    --depth_;
                    continue;
                }
                --frame.repetitions_left;
                push(*frame.store->repeat_base(), *frame.context);
                continue;
            }
            const auto& slices = frame.store->slices();
            if (frame.slice == slices.size()) {
                --depth_;
                continue;
            }
            const RecordSlice& slice = slices[frame.slice];
            const GateRecord& record = slice.page->records.at(slice.offset + frame.position);
            if (++frame.position == slice.count) {
                frame.position = 0;
                ++frame.slice;
            }
            const GateChainPackedNative* child = decode(*frame.store, record, *frame.context, frame.gate);
            if (child != nullptr) {
                // The frame's gate now holds the composite gate's mapped
                // targets and accumulated controls: the child's context. It
                // stays untouched until the child's walk has ended.
                push(*child, frame.gate);
            } else {
                visit(static_cast<const EffectiveGate&>(frame.gate));
            }
        }
    }

private:
    struct Frame {
        const GateChainPackedNative* store = nullptr;
        const EffectiveGate* context = nullptr;  // map and inherited controls
        std::size_t slice = 0;
        std::uint32_t position = 0;
        std::size_t repetitions_left = 0;
        EffectiveGate gate;
    };

    void push(const GateChainPackedNative& store, const EffectiveGate& context) {
        if (depth_ == frames_.size()) {
            frames_.push_back(std::make_unique<Frame>());
        }
        Frame& frame = *frames_[depth_++];
        frame.store = &store;
        frame.context = &context;
        frame.slice = 0;
        frame.position = 0;
        // Repetitions of nothing visit nothing, however many are asked for.
        frame.repetitions_left = store.size() == 0 ? 0 : store.repeat_times();
    }

    // Fills gate from record under the context's map and inherited controls.
    // Returns the child snapshot of a composite gate (whose own fields other
    // than qubits and controls are then left stale), nullptr for a leaf.
    static const GateChainPackedNative* decode(const GateChainPackedNative& store,
                                               const GateRecord& record,
                                               const EffectiveGate& context,
                                               EffectiveGate& gate);

    std::vector<std::unique_ptr<Frame>> frames_;
    std::size_t depth_ = 0;
    const EffectiveGate empty_context_{};
};

// Calls visit(const EffectiveGate&) for every effective gate of the store, in
// execution order.
template <class Visitor>
void visit_effective(const GateChainPackedNative& store, Visitor&& visit) {
    EffectiveWalker walker;
    walker.walk(store, visit);
}

// True when the store, or a child store at any depth, holds a measurement.
bool has_measurement(const GateChainPackedNative& store);

// ("none" | "dynamic" | "terminal", qubits, clbits) for the store's effective gates.
pybind11::tuple measurement_plan(const GateChainPackedNative& store);

// True when every effective gate has an executor route.
bool bulk_supported(const GateChainPackedNative& store);

}  // namespace zelvane::packed
