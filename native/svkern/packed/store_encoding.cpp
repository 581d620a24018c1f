/*
 * Packs gates into fixed-size records and turns them back into gates or Python tuples. encode puts
 * the common short gate wholly in the record and moves what does not fit to a side record that
 * points into shared tables of integers, parameters, strings, resources and child snapshots;
 * decode and components reverse this. The edit methods convert Python input first, then encode it,
 * then change the record list and raise version_. A repeat view is first turned into an ordinary
 * store by an edit, while decode and its helpers read such a view through its innermost base.
 */
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "interned.hpp"
#include "packed/field_conversion.hpp"
#include "packed/gate_ids.hpp"
#include "packed/store.hpp"

namespace py = pybind11;

namespace zelvane::packed {

namespace {

// encode leaves a default state out and decode rebuilds it as one 1 per control. No controls with
// no states counts as default; one control with state 0 does not.
bool is_default_control_state(const GateView& gate) {
    return gate.control_state.size() == gate.controls.size() &&
           std::all_of(gate.control_state.begin(), gate.control_state.end(), [](std::int32_t v) { return v == 1; });
}

// Finds the shortest way to describe a composite gate's targets: {0, 1, 2} becomes from_zero, {4,
// 5, 6} becomes from_offset with offset 4, and {4, 6, 7} stays an explicit_list. An empty list
// keeps from_zero true and gets count 0, so targets[0] is not read for it.
BlockExtra block_layout(value_span<std::int32_t> targets) {
    BlockExtra block;
    block.target_count = static_cast<std::uint32_t>(targets.size());
    bool from_zero = true;
    bool consecutive = true;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // The comparison is done in 64 bits so that targets[0] + i cannot overflow when the first
        // target is close to the 32-bit maximum.
        const auto value = static_cast<std::int64_t>(targets[i]);
        from_zero = from_zero && value == static_cast<std::int64_t>(i);
        consecutive = consecutive && value == static_cast<std::int64_t>(targets[0]) + static_cast<std::int64_t>(i);
    }
    if (from_zero) {
        block.mode = block_mode::from_zero;
    } else if (consecutive) {
        block.mode = block_mode::from_offset;
        block.offset = targets[0];
    } else {
        block.mode = block_mode::explicit_list;
    }
    return block;
}

}  // namespace

// Returns the position of text in strings_, adding it on first use, so equal strings share one
// index.
std::uint32_t GateChainPackedNative::intern_string(const std::string& text) {
    const auto found = string_index_.find(text);
    if (found != string_index_.end()) {
        return found->second;
    }
    const auto index = static_cast<std::uint32_t>(strings_.size());
    strings_.push_back(text);
    // The list and the map must agree: if the map cannot take the entry, the string just pushed is
    // removed again and the next new string gets the same index.
    try {
        string_index_.emplace(text, index);
    } catch (...) {
        strings_.pop_back();
        throw;
    }
    return index;
}

// Objects are matched by address, not by value, so two equal matrices held in separate objects get
// separate entries. The reference kept in resources_ holds the object alive, which stops its
// address from being reused while the map still has it as a key.
std::uint32_t GateChainPackedNative::intern_resource(py::handle object) {
    const auto found = resource_index_.find(object.ptr());
    if (found != resource_index_.end()) {
        return found->second;
    }
    const auto index = static_cast<std::uint32_t>(resources_.size());
    resources_.push_back(py::reinterpret_borrow<py::object>(object));
    try {
        resource_index_.emplace(object.ptr(), index);
    } catch (...) {
        resources_.pop_back();
        throw;
    }
    return index;
}

// The view borrows from the gate rather than owning its lists, so the gate must outlive it.
// append_stored meets this by encoding the view within the same statement.
GateView view_of(const StoredGate& gate) {
    GateView view;
    view.opcode = opcode_for(gate.id);
    view.id = gate.id;
    view.targets = span_of(gate.targets);
    view.controls = span_of(gate.controls);
    view.control_state = span_of(gate.control_state);
    view.parameters = span_of(gate.parameters);
    view.parameter_none = gate.parameter_none;
    view.has_label = gate.has_label;
    view.label = gate.label;
    if (gate.has_stored_matrix) {
        view.stored_matrix = gate.stored_matrix;
    }
    // A null pointer, not a pointer to an empty handle, is what tells encode that the gate is not
    // composite.
    view.block = gate.block ? &gate.block : nullptr;
    view.has_classical_targets = gate.has_classical_targets;
    view.classical_targets = span_of(gate.classical_targets);
    return view;
}

GateRecord GateChainPackedNative::encode(const GateView& gate) {
    // A child's snapshot first: making its Python object may run code that
    // edits this store, and every other table entry is written after it.
    const std::uint32_t block_index = gate.block != nullptr ? intern_block(*gate.block) : kNoIndex;
    GateRecord record;
    record.opcode = gate.opcode;
    // Opcode 0 marks an id without an opcode of its own. Its text then takes up name_or_resource,
    // which for other opcodes is free to hold a matrix index.
    if (record.opcode == 0) {
        record.name_or_resource = intern_string(std::string(gate.id));
    }
    const auto& targets = gate.targets;
    const bool composite = gate.block != nullptr;
    const bool has_matrix = static_cast<bool>(gate.stored_matrix);
    // A negative first target cannot ride inline (a negative target0 means "no
    // target"), so the whole list goes to the side record and reads back as given.
    const bool first_inline = !targets.empty() && targets[0] >= 0;
    std::size_t inline_targets = 0;
    if (first_inline) {
        record.target0 = targets[0];
        inline_targets = 1;
        // Exactly two targets fit inline: {3, 5} needs no side record for its targets, while {3,
        // 5, 7} keeps 3 here and sends 5 and 7 aside. A flag rather than the sign marks target1 as
        // present, so {3, -1} also fits.
        if (!composite && targets.size() == 2) {
            record.target1 = targets[1];
            record.flags |= record_flag::inline_target1;
            inline_targets = 2;
        }
    }
    if (has_matrix && record.opcode != 0) {
        record.name_or_resource = intern_resource(gate.stored_matrix);
        record.flags |= record_flag::inline_matrix;
    }
    if (!gate.controls.empty()) {
        record.control0 = gate.controls[0];
        record.flags |= record_flag::inline_control;
    }
    // A missing parameter and an empty parameter list are different values. In a record without a
    // side record, neither flag set means missing, and empty_parameters means a list with nothing
    // in it.
    if (!gate.parameter_none) {
        if (gate.parameters.empty()) {
            record.flags |= record_flag::empty_parameters;
        } else {
            record.param0 = gate.parameters[0];
            record.flags |= record_flag::inline_parameter;
        }
    }
    const bool default_state = is_default_control_state(gate);
    // A label that is_default_gate_name accepts is not stored, so such a gate decodes with
    // has_label false and display_name works the name out from the id.
    const bool default_name = !gate.has_label || is_default_gate_name(gate.label, gate.id);
    const bool matrix_aside = has_matrix && record.opcode == 0;
    // One control with state 1 can stay inline, but the same control with state 0 needs a side
    // record because the record has no room for a state. The shortcut below relies on this test
    // covering every field that the record cannot hold.
    const bool needs_extra = targets.size() > inline_targets || gate.controls.size() > 1 ||
                             gate.parameters.size() > 1 || !default_state || !default_name || matrix_aside ||
                             composite || gate.has_classical_targets;
    if (!needs_extra) {
        return record;
    }

    PackedExtra extra;
    BlockExtra block;
    if (composite) {
        block = block_layout(targets);
    }
    // For a composite gate whose targets form a run, the count and offset in the block entry are
    // enough. With an explicit list such as {2, 4, 7}, 2 is already in target0 and only 4 and 7
    // are written here.
    if ((!composite || block.mode == block_mode::explicit_list) && targets.size() > inline_targets) {
        extra.extra_targets = int_arena_.append(targets.begin() + static_cast<std::ptrdiff_t>(inline_targets),
                                                targets.end());
    }
    if (gate.controls.size() > 1) {
        extra.extra_controls = int_arena_.append(gate.controls.begin() + 1, gate.controls.end());
    }
    // Unlike the controls, the state is stored whole, first entry included, since the record holds
    // no part of it.
    if (!default_state) {
        extra.control_state = int_arena_.append(gate.control_state.begin(), gate.control_state.end());
    }
    if (gate.parameters.size() > 1) {
        extra.extra_parameters = parameter_arena_.append(gate.parameters.begin() + 1, gate.parameters.end());
    }
    // When a side record exists, decode takes parameter_none from this flag alone and does not
    // look at empty_parameters, so a missing parameter has to be marked here as well.
    if (gate.parameter_none) {
        extra.flags |= extra_flag::parameter_none;
    }
    if (!default_name) {
        extra.label = intern_string(std::string(gate.label));
        extra.flags |= extra_flag::has_label;
    }
    // With opcode 0 the id's string index occupies name_or_resource, so the matrix index has to
    // live in the side record.
    if (matrix_aside) {
        extra.resource = intern_resource(gate.stored_matrix);
        extra.flags |= extra_flag::has_resource;
    }
    if (composite) {
        block.block = block_index;
        extra.block_extra = append_block_extra(block);
        extra.flags |= extra_flag::is_block;
    }
    if (gate.has_classical_targets) {
        extra.classical_targets = int_arena_.append(gate.classical_targets.begin(), gate.classical_targets.end());
        extra.flags |= extra_flag::has_classical;
    }
    // The side record is linked last, once its contents are complete. The record is local until it
    // is returned, so a failure in any step above adds no half-written gate to the sequence.
    record.extra_index = append_extra(extra);
    record.flags |= record_flag::has_extra;
    return record;
}

std::string GateChainPackedNative::id_for(const GateRecord& record) const {
    // repeated() builds a view without filling its own tables, so the indexes in a record only
    // make sense in the innermost base.
    if (repeat_base_) {
        return innermost_base().id_for(record);
    }
    if (record.opcode != 0) {
        return known_gate_ids().at(record.opcode);
    }
    return string_at(record.name_or_resource);
}

// Rebuilds the target list in its original order. The caller must pass the side record that
// belongs to this very record.
std::vector<std::int32_t> GateChainPackedNative::decoded_targets(const GateRecord& record,
                                                                 const PackedExtra& extra) const {
    if (repeat_base_) {
        return innermost_base().decoded_targets(record, extra);
    }
    std::vector<std::int32_t> targets;
    if (extra.flags & extra_flag::is_block) {
        const BlockExtra& block = block_extra_at(extra.block_extra);
        // A run is rebuilt from its offset and count alone: offset 4 and count 3 give 4, 5, 6.
        // Returning here also keeps target0, which encode fills for composite gates too, from
        // being added a second time.
        if (block.mode != block_mode::explicit_list) {
            const std::int64_t first = block.mode == block_mode::from_offset ? block.offset : 0;
            targets.reserve(block.target_count);
            for (std::uint32_t i = 0; i < block.target_count; ++i) {
                targets.push_back(static_cast<std::int32_t>(first + i));
            }
            return targets;
        }
    }
    // A negative target0 means that nothing was put inline, in which case the whole list comes
    // from the side record below.
    if (record.target0 >= 0) {
        targets.push_back(record.target0);
    }
    if (record.flags & record_flag::inline_target1) {
        targets.push_back(record.target1);
    }
    int_arena_.append_to(targets, extra.extra_targets);
    return targets;
}

// Rebuilds a gate that owns its lists, so later edits to this store do not change the result.
StoredGate GateChainPackedNative::decode(const GateRecord& record) const {
    if (repeat_base_) {
        return innermost_base().decode(record);
    }
    StoredGate gate;
    gate.id = id_for(record);
    if (record.flags & record_flag::has_extra) {
        const PackedExtra& extra = extra_at(record.extra_index);
        gate.targets = decoded_targets(record, extra);
        if (record.flags & record_flag::inline_control) {
            gate.controls.push_back(record.control0);
        }
        int_arena_.append_to(gate.controls, extra.extra_controls);
        // An empty range stands for the default state. The ones are counted from gate.controls, so
        // the controls must be complete before this step.
        if (arena_length(extra.control_state) != 0) {
            gate.control_state = int_arena_.read(extra.control_state);
        } else {
            gate.control_state.assign(gate.controls.size(), 1);
        }
        if (record.flags & record_flag::inline_parameter) {
            gate.parameters.push_back(record.param0);
        }
        parameter_arena_.append_to(gate.parameters, extra.extra_parameters);
        gate.parameter_none = (extra.flags & extra_flag::parameter_none) != 0;
        if (extra.flags & extra_flag::has_label) {
            gate.has_label = true;
            gate.label = string_at(extra.label);
        }
        if (extra.flags & extra_flag::has_resource) {
            gate.has_stored_matrix = true;
            gate.stored_matrix = resource_at(extra.resource);
        }
        // The handle leads to the read-only snapshot taken by intern_block, so later edits to the
        // store the child came from do not show here. Encoding the decoded gate into the same
        // store finds that snapshot again and makes no new copy.
        if (extra.flags & extra_flag::is_block) {
            gate.block = block_resource_at(block_extra_at(extra.block_extra).block).snapshot.handle();
        }
        if (extra.flags & extra_flag::has_classical) {
            gate.has_classical_targets = true;
            gate.classical_targets = int_arena_.read(extra.classical_targets);
        }
    } else {
        if (record.target0 >= 0) {
            gate.targets.push_back(record.target0);
        }
        if (record.flags & record_flag::inline_target1) {
            gate.targets.push_back(record.target1);
        }
        if (record.flags & record_flag::inline_control) {
            gate.controls.push_back(record.control0);
            gate.control_state.push_back(1);
        }
        if (record.flags & record_flag::inline_parameter) {
            gate.parameters.push_back(record.param0);
        }
        // Only the absence of both flags means that the parameter is missing; empty_parameters
        // leaves an empty list that still counts as given.
        gate.parameter_none = (record.flags & (record_flag::inline_parameter | record_flag::empty_parameters)) == 0;
    }
    // This stands outside both branches because an inline matrix can occur with or without a side
    // record, for example on a known opcode with three targets.
    if (record.flags & record_flag::inline_matrix) {
        gate.has_stored_matrix = true;
        gate.stored_matrix = resource_at(record.name_or_resource);
    }
    return gate;
}

StoredGate GateChainPackedNative::stored_at(std::size_t index) const {
    return decode(record_at(index));
}

// Gives null for a gate without a child. The entry belongs to the store's table, so the pointer
// must not be kept across an edit, which may grow or clear that table.
const BlockResource* GateChainPackedNative::block_entry_of(const GateRecord& record) const {
    if (repeat_base_) {
        return innermost_base().block_entry_of(record);
    }
    if (!(record.flags & record_flag::has_extra)) {
        return nullptr;
    }
    const PackedExtra& extra = extra_at(record.extra_index);
    if (!(extra.flags & extra_flag::is_block)) {
        return nullptr;
    }
    return &block_resource_at(block_extra_at(extra.block_extra).block);
}

// The returned handle shares ownership and keeps the child alive after this store drops it,
// whereas block_of returns a plain pointer that does not.
StoreHandle GateChainPackedNative::block_handle_of(const GateRecord& record) const {
    const BlockResource* entry = block_entry_of(record);
    return entry != nullptr ? entry->snapshot.handle() : nullptr;
}

const GateChainPackedNative* GateChainPackedNative::block_of(const GateRecord& record) const {
    const BlockResource* entry = block_entry_of(record);
    return entry != nullptr ? entry->snapshot.get() : nullptr;
}

std::string GateChainPackedNative::display_name(const GateRecord& record) const {
    if (repeat_base_) {
        return innermost_base().display_name(record);
    }
    if (record.flags & record_flag::has_extra) {
        const PackedExtra& extra = extra_at(record.extra_index);
        if (extra.flags & extra_flag::has_label) {
            return string_at(extra.label);
        }
    }
    return packed_default_gate_name(id_for(record));
}

void GateChainPackedNative::append_stored(const StoredGate& gate) {
    // A view's tables are replaced when it is materialised, so that must
    // happen before the gate's lists are written into them.
    materialize_repeat();
    append_record(encode(view_of(gate)));
    // intern_block compares this number with the one saved beside a snapshot to decide whether the
    // snapshot is still current. An edit that did not raise it would let a parent reuse an
    // outdated copy of this store.
    ++version_;
}

// The caller must have checked that index is at most count_. With five gates, index 5 takes the
// cheap append, while index 2 copies the whole record list, shifts the last three and rebuilds the
// pages.
void GateChainPackedNative::place(std::size_t index, const GateRecord& record) {
    if (index == count_) {
        append_record(record);
        return;
    }
    std::vector<GateRecord> records = all_records();
    records.insert(records.begin() + static_cast<std::ptrdiff_t>(index), record);
    rebuild_pages(records);
}

void GateChainPackedNative::insert_fields(std::size_t index, std::string_view id, py::handle target,
                                          py::handle control, py::handle control_state, py::handle parameter,
                                          py::handle name, py::handle stored_matrix,
                                          py::handle block_gate_sequence, py::handle classical_target) {
    ensure_editable();
    // A view keeps its length in view_size_ and not in count_, so it must become an ordinary store
    // before index is compared with count_. The same holds for set_gate and erase.
    materialize_repeat();
    // An index equal to count_ is accepted and adds the gate at the end.
    if (index > count_) {
        throw py::index_error("gate insertion index out of range");
    }
    ConvertedGate gate;
    convert_fields(gate, id, target, control, control_state, parameter, name, stored_matrix, block_gate_sequence,
                   classical_target);
    // Reading the fields may have run Python code that edited this store.
    if (index > count_) {
        throw py::index_error("gate insertion index out of range");
    }
    const GateRecord record = encode(gate.view());
    // So may keeping a child's snapshot.
    if (index > count_) {
        throw py::index_error("gate insertion index out of range");
    }
    place(index, record);
    ++version_;
}

void GateChainPackedNative::append_fields(std::string_view id, py::handle target, py::handle control,
                                          py::handle control_state, py::handle parameter, py::handle name,
                                          py::handle stored_matrix, py::handle block_gate_sequence,
                                          py::handle classical_target) {
    ensure_editable();
    ConvertedGate gate;
    convert_fields(gate, id, target, control, control_state, parameter, name, stored_matrix, block_gate_sequence,
                   classical_target);
    append_converted(gate);
}

// Does not test for a read-only store itself; append_fields and append_gate_object do so before
// they convert anything. Flattening a view must come before encode, which writes into tables that
// flattening replaces.
void GateChainPackedNative::append_converted(const ConvertedGate& gate) {
    materialize_repeat();
    append_record(encode(gate.view()));
    ++version_;
}

void GateChainPackedNative::append_gate_object(py::handle gate_object) {
    ensure_editable();
    ConvertedGate gate;
    convert_gate_object(gate, gate_object);
    append_converted(gate);
}

void GateChainPackedNative::set_gate(std::size_t index, py::handle gate_object) {
    ensure_editable();
    materialize_repeat();
    if (index >= count_) {
        throw py::index_error("gate index out of range");
    }
    // The new gate is read and encoded before the old one goes, so a failure
    // leaves the sequence and its version as they were.
    ConvertedGate gate;
    convert_gate_object(gate, gate_object);
    // Converting the gate, and then keeping a child's snapshot in encode, can each run Python code
    // that shortens this store, so index is tested again after both.
    if (index >= count_) {
        throw py::index_error("gate index out of range");
    }
    const GateRecord record = encode(gate.view());
    if (index >= count_) {
        throw py::index_error("gate index out of range");
    }
    // The list is copied only after the last step that may run Python code, so edits made by that
    // code are kept and not overwritten by an older copy.
    std::vector<GateRecord> records = all_records();
    records[index] = record;
    rebuild_pages(records);
    // A replacement raises the version by two, the same as an erase followed by an insert.
    version_ += 2;
}

void GateChainPackedNative::erase(std::size_t index) {
    ensure_editable();
    materialize_repeat();
    if (index >= count_) {
        throw py::index_error("gate index out of range");
    }
    std::vector<GateRecord> records = all_records();
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(index));
    rebuild_pages(records);
    ++version_;
}

namespace {

// Takes over a new reference from a Python C API call. Null is read as failure, so the Python
// error must already be set when it is passed in.
py::object owned(PyObject* object) {
    if (object == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(object);
}

// The identifier of a known opcode as a str made once per process, so
// reading a gate back builds no text.
py::object known_id_text(std::uint16_t opcode) {
    // The texts are in the order of known_gate_ids(), so the opcode is the index, as in id_for.
    // The list holds plain pointers that are not released, which keeps the strings valid for the
    // life of the process.
    static const std::vector<PyObject*> texts = [] {
        std::vector<PyObject*> out;
        for (const std::string& id : known_gate_ids()) {
            out.push_back(zelvane::objmod::interned(id.c_str()));
        }
        return out;
    }();
    // Borrowing adds a reference for the caller, so dropping the result does not use up the one
    // held in the list.
    return py::reinterpret_borrow<py::object>(texts.at(opcode));
}

py::object int_tuple(std::initializer_list<std::int32_t> values) {
    py::object out = owned(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
    Py_ssize_t i = 0;
    for (const std::int32_t value : values) {
        // PyTuple_SET_ITEM takes over the reference, hence the release. If making an integer
        // fails, out frees the partly filled tuple, whose unset slots are null and are skipped.
        PyTuple_SET_ITEM(out.ptr(), i++, owned(PyLong_FromLong(value)).release().ptr());
    }
    return out;
}

// Moves the references out and leaves the array's objects empty. All nine must be set beforehand,
// because an empty one would put a null into the finished tuple.
py::tuple pack_fields(py::object (&fields)[9]) {
    py::tuple out = py::reinterpret_steal<py::tuple>(owned(PyTuple_New(9)).release());
    for (Py_ssize_t i = 0; i < 9; ++i) {
        PyTuple_SET_ITEM(out.ptr(), i, fields[i].release().ptr());
    }
    return out;
}

}  // namespace

py::tuple GateChainPackedNative::components(std::size_t index) const {
    // Copies (the record, then the decoded gate) taken before any Python
    // value is made: an allocation may run a collection, and with it code
    // that edits this store.
    const GateRecord record = record_at(index);
    if (!(record.flags & record_flag::has_extra)) {
        return record_components(record);
    }
    const StoredGate gate = decode(record);
    py::object parameter = py::none();
    // A missing parameter becomes None and an empty list becomes an empty tuple, so Python can
    // tell the two apart.
    if (!gate.parameter_none) {
        py::tuple values(gate.parameters.size());
        for (std::size_t i = 0; i < gate.parameters.size(); ++i) {
            values[i] = py::float_(gate.parameters[i]);
        }
        parameter = std::move(values);
    }
    py::object name = py::none();
    // A stored label comes first; without one, a unitary gate reports "U" and other gates report
    // None.
    if (gate.has_label) {
        name = py::str(gate.label);
    } else if (record.opcode == kUnitaryOpcode) {
        name = py::str("U");
    }
    py::object block = gate.block ? py::cast(gate.block) : py::none();
    py::object classical = gate.has_classical_targets ? py::object(i32_tuple(gate.classical_targets)) : py::none();
    py::object id = record.opcode != 0 ? known_id_text(record.opcode) : py::str(gate.id);
    // These nine positions match the slots that record_components fills, so a change to the order
    // or the count has to be made in both, and in pack_fields.
    return py::make_tuple(id, i32_tuple(gate.targets), i32_tuple(gate.controls),
                          i32_tuple(gate.control_state), parameter, name,
                          gate.has_stored_matrix ? gate.stored_matrix : py::none(), block, classical);
}

py::tuple GateChainPackedNative::record_components(const GateRecord& record) const {
    // The gate fields of a record without a side record, decoded as decode()
    // does but straight into Python values.
    static PyObject* const unlabelled_unitary = zelvane::objmod::interned("U");
    // Every table value is read before the first Python object is made: an
    // allocation may run a collection, and with it code that edits or
    // empties this store, so later reads could belong to another gate.
    std::string custom_id;
    // name_or_resource holds either an id's text index or a matrix index. encode sets
    // inline_matrix only when the opcode is not 0, so this read and the next do not both apply to
    // one record.
    if (record.opcode == 0) {
        custom_id = string_at(record.name_or_resource);
    }
    py::object matrix = py::none();
    if (record.flags & record_flag::inline_matrix) {
        matrix = resource_at(record.name_or_resource);
    }
    // The slots are, in order, id, targets, controls, control state, parameters, name, matrix,
    // child block and classical targets.
    py::object fields[9];
    fields[0] = record.opcode != 0 ? known_id_text(record.opcode) : py::str(custom_id);
    const bool first = record.target0 >= 0;
    const bool second = (record.flags & record_flag::inline_target1) != 0;
    if (first && second) {
        fields[1] = int_tuple({record.target0, record.target1});
    } else if (first || second) {
        fields[1] = int_tuple({first ? record.target0 : record.target1});
    } else {
        fields[1] = owned(PyTuple_New(0));
    }
    if (record.flags & record_flag::inline_control) {
        fields[2] = int_tuple({record.control0});
        // The state can only be 1 here, because encode gives a gate with any other state a side
        // record.
        fields[3] = int_tuple({1});
    } else {
        fields[2] = owned(PyTuple_New(0));
        // Tuples cannot be changed, so both slots can share the one empty tuple.
        fields[3] = fields[2];
    }
    if (record.flags & record_flag::inline_parameter) {
        fields[4] = owned(PyTuple_New(1));
        PyTuple_SET_ITEM(fields[4].ptr(), 0, owned(PyFloat_FromDouble(record.param0)).release().ptr());
    } else if (record.flags & record_flag::empty_parameters) {
        fields[4] = owned(PyTuple_New(0));
    } else {
        fields[4] = py::none();
    }
    // A gate with a stored label has a side record and does not get here, so the name depends on
    // the opcode alone.
    if (record.opcode == kUnitaryOpcode) {
        fields[5] = py::reinterpret_borrow<py::object>(unlabelled_unitary != nullptr ? unlabelled_unitary
                                                                                     : owned(nullptr).ptr());
    } else {
        fields[5] = py::none();
    }
    fields[6] = std::move(matrix);
    // A child block or classical targets force a side record, so both slots are None for the
    // records handled here.
    fields[7] = py::none();
    fields[8] = py::none();
    return pack_fields(fields);
}

}  // namespace zelvane::packed
