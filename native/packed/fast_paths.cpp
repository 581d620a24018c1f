#include "fast_paths.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>

#include <structmember.h>

#include "ascii_text.hpp"
#include "facade.hpp"
#include "gate_record_checks.hpp"
#include "interned.hpp"
#include "type_internals.hpp"

namespace packed_facade::fast {

namespace gate_rules = zelvane::gate_rules;
using zelvane::objmod::interned;

namespace {

// A class as it was when captured: the interpreter gives a class a new
// version tag whenever it or one of its bases changes.
struct class_stamp {
    PyTypeObject* type = nullptr;
    unsigned int tag = 0;

    void capture(py::handle cls) {
        type = reinterpret_cast<PyTypeObject*>(cls.ptr());
        Py_INCREF(type);
        _PyType_Lookup(type, interned("__init__"));  // assigns a tag if it has none
        if (PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) tag = type->tp_version_tag;
    }
    bool holds() const {
        return tag != 0 && PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) && type->tp_version_tag == tag;
    }
    bool instance(PyObject* obj) const { return Py_TYPE(obj) == type && holds(); }
};

struct loaded_t {
    class_stamp gate, sequence, proxy, block_view;
    PyObject* gatecore_namespace = nullptr;
    PyObject* validate = nullptr;  // the one function both modules loaded
    Py_ssize_t slot_id = 0, slot_target = 0, slot_parameter = 0, slot_extra = 0;
    PyObject* add_gate = nullptr;      // GateChainPacked's own, as in its dict
    PyObject* require_gate = nullptr;
    PyObject* store_type = nullptr;    // learnt from the first store seen
    PyObject* append_fields = nullptr;
    PyObject* lower = nullptr;
    PyObject* upper = nullptr;
    PyObject* key_control = nullptr;
    PyObject* key_control_state = nullptr;
    PyObject* key_name = nullptr;
    PyObject* key_block = nullptr;
    PyObject* key_classical = nullptr;
    bool usable = false;
};

loaded_t loaded;

Py_ssize_t slot_offset(PyTypeObject* type, const char* name) {
    PyObject* descr = _PyType_Lookup(type, interned(name));
    if (descr == nullptr || Py_TYPE(descr) != &PyMemberDescr_Type) return 0;
    PyMemberDef* member = reinterpret_cast<PyMemberDescrObject*>(descr)->d_member;
    return member->type == T_OBJECT_EX ? member->offset : 0;
}

// Whether the instance's own dictionary holds any of the names.
bool shadows(PyObject* obj, std::initializer_list<PyObject*> keys) {
    for (PyObject* key : keys) {
        const int found = zelvane::objmod::instance_dict_has(obj, key);
        if (found < 0) throw py::error_already_set();
        if (found) return true;
    }
    return false;
}

// Exact tuple of exact ints that all fit in 32 bits.
bool plain_i32_tuple(PyObject* value) {
    if (!PyTuple_CheckExact(value)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(value); ++i) {
        PyObject* item = PyTuple_GET_ITEM(value, i);
        if (!PyLong_CheckExact(item)) return false;
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    }
    return true;
}

// An ASCII identifier without upper-case letters: lower-casing keeps it.
std::optional<std::string_view> lowered_ascii(PyObject* id) {
    if (!PyUnicode_CheckExact(id)) return std::nullopt;
    std::optional<std::string_view> text = zelvane::ascii_view(id);
    if (!text) return std::nullopt;
    for (char c : *text) {
        if (c >= 'A' && c <= 'Z') return std::nullopt;
    }
    return text;
}

// Whether name equals the identifier in ASCII capitals (the record's
// default display name of an ASCII identifier).
bool is_default_name(PyObject* name, std::string_view id) {
    std::optional<std::string_view> text = zelvane::ascii_view(name);
    if (!text || text->size() != id.size()) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const char up = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        if ((*text)[i] != up) return false;
    }
    return true;
}

// str.upper() of an identifier; identifiers are few, so the texts are kept
// (a bounded table, for the life of the process).
py::object capitals_of(py::handle id) {
    static PyObject* kept = nullptr;
    if (kept == nullptr) kept = own(PyDict_New()).release().ptr();
    if (PyObject* hit = PyDict_GetItemWithError(kept, id.ptr())) return py::reinterpret_borrow<py::object>(hit);
    if (PyErr_Occurred()) throw py::error_already_set();
    py::object upper = call_method(id, loaded.upper);
    if (PyDict_GET_SIZE(kept) < 4096 && PyDict_SetItem(kept, id.ptr(), upper.ptr()) < 0) throw py::error_already_set();
    return upper;
}

void put(py::object& extra, PyObject* key, PyObject* value) {
    if (!extra) extra = own(PyDict_New());
    if (PyDict_SetItem(extra.ptr(), key, value) < 0) throw py::error_already_set();
}

void set_slot(PyObject* obj, Py_ssize_t offset, PyObject* value) {
    Py_INCREF(value);
    *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset) = value;
}

// What the loaded validation gave for stored parameters: for a tuple of
// floats (or None) its answer depends only on the identifier and the number
// of values, and an accepted tuple comes back as the very object given.
// Remembered per identifier and count so that reads skip the call.
class validation_memo {
public:
    // The validated parameters: `parameter` itself when known to pass.
    py::object validate(PyObject* id, PyObject* parameter) {
        const int count = count_of(parameter);
        if (count >= 0) {
            // Stores hand out one shared text per known identifier, so the
            // identifier last seen usually answers.
            if (id != last_id_.ptr()) {
                const auto hit = accepted_.find(key(id));
                last_id_ = py::reinterpret_borrow<py::object>(id);
                last_bits_ = hit != accepted_.end() ? &hit->second : nullptr;
            }
            if (last_bits_ != nullptr && (*last_bits_ >> count) & 1u) {
                return py::reinterpret_borrow<py::object>(parameter);
            }
        }
        py::object result = call_with(loaded.validate, {id, parameter}, 2);
        if (count >= 0 && result.ptr() == parameter && accepted_.size() < 4096) {
            std::uint64_t& bits = accepted_[key(id)];
            bits |= 1ull << count;
            last_id_ = py::reinterpret_borrow<py::object>(id);
            last_bits_ = &bits;  // unordered_map keeps its elements in place
        }
        return result;
    }

private:
    static std::string key(PyObject* id) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(id, &size);
        if (text == nullptr) throw py::error_already_set();
        return std::string(text, static_cast<std::size_t>(size));
    }

    // 0 for None, 1 + n for a tuple of n floats (n < 63); -1 otherwise.
    static int count_of(PyObject* parameter) {
        if (parameter == Py_None) return 0;
        if (!PyTuple_CheckExact(parameter) || PyTuple_GET_SIZE(parameter) >= 63) return -1;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(parameter); ++i) {
            if (!PyFloat_CheckExact(PyTuple_GET_ITEM(parameter, i))) return -1;
        }
        return 1 + static_cast<int>(PyTuple_GET_SIZE(parameter));
    }

    std::unordered_map<std::string, std::uint64_t> accepted_;
    py::object last_id_;
    std::uint64_t* last_bits_ = nullptr;
};

validation_memo memo;

// The store class's methods as first seen: a build that skips append_gate
// must still reach the class's own encoding.
PyObject* store_append_gate = nullptr;
PyObject* store_append_fields = nullptr;

// (q,) for the qubit indices of everyday circuits: tuples are immutable and
// the store keeps nothing of what it is given, so one object serves every
// gate on q and a build allocates no target tuples. Kept for the process.
// `allocated` tells whether a new object was made.
PyObject* single_target(PyObject* element, bool& allocated) {
    static PyObject* shared[1024] = {};
    int overflow = 0;
    const long q = PyLong_AsLongAndOverflow(element, &overflow);
    allocated = overflow != 0 || q < 0 || q >= 1024 || shared[q] == nullptr;
    if (overflow != 0 || q < 0 || q >= 1024) return PyTuple_Pack(1, element);
    if (shared[q] == nullptr) {
        shared[q] = PyTuple_Pack(1, element);
        if (shared[q] == nullptr) return nullptr;
    }
    Py_INCREF(shared[q]);
    return shared[q];
}

bool store_methods_pristine() {
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(loaded.store_type);
    return _PyType_Lookup(type, names.append_gate) == store_append_gate &&
           _PyType_Lookup(type, loaded.append_fields) == store_append_fields && store_append_fields != nullptr;
}

bool is_store(PyObject* store) {
    if (loaded.store_type == nullptr) {
        PyObject* module = PyDict_GetItemString(PyImport_GetModuleDict(), "zelvane.backend.cgates.svkern");
        if (module == nullptr || module == Py_None) return false;
        PyObject* cls = PyObject_GetAttrString(module, "GateChainPackedNative");
        if (cls == nullptr) {
            PyErr_Clear();
            return false;
        }
        loaded.store_type = cls;  // kept for the life of the process
        PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
        store_append_gate = _PyType_Lookup(type, names.append_gate);
        store_append_fields = _PyType_Lookup(type, loaded.append_fields);
        Py_XINCREF(store_append_gate);
        Py_XINCREF(store_append_fields);
    }
    return reinterpret_cast<PyObject*>(Py_TYPE(store)) == loaded.store_type;
}

bool writes_pristine(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    if (type->tp_getattro != PyObject_GenericGetAttr) return false;
    if (_PyType_Lookup(type, names.add_gate) != loaded.add_gate) return false;
    if (_PyType_Lookup(type, names.require_gate) != loaded.require_gate) return false;
    return !shadows(self, {names.add_gate, names.require_gate});
}

}  // namespace

void capture_loaded(py::handle module) {
    PyObject* dict = PyModule_GetDict(module.ptr());
    PyObject* gate = PyDict_GetItemString(dict, "QuantumGate");
    PyObject* validate = PyDict_GetItemString(dict, "validate_gate_parameters");
    PyObject* gatecore = PyDict_GetItemString(PyImport_GetModuleDict(), "zelvane.backend.gate.gatecore");
    loaded.sequence.capture(classes.sequence);
    loaded.proxy.capture(classes.data_proxy);
    loaded.block_view.capture(classes.block_view);
    loaded.lower = interned("lower");
    loaded.upper = interned("upper");
    loaded.append_fields = interned("append_fields");
    loaded.key_control = interned("control");
    loaded.key_control_state = interned("control_state");
    loaded.key_name = interned("name");
    loaded.key_block = interned("block_gate_sequence");
    loaded.key_classical = interned("classical_target");
    PyObject* seq_dict = reinterpret_cast<PyTypeObject*>(classes.sequence)->tp_dict;
    loaded.add_gate = PyDict_GetItem(seq_dict, names.add_gate);
    loaded.require_gate = PyDict_GetItem(seq_dict, names.require_gate);
    Py_XINCREF(loaded.add_gate);
    Py_XINCREF(loaded.require_gate);
    if (gate == nullptr || validate == nullptr || gatecore == nullptr || !PyType_Check(gate)) return;
    loaded.gatecore_namespace = PyModule_GetDict(gatecore);
    if (loaded.gatecore_namespace == nullptr) {
        PyErr_Clear();
        return;
    }
    Py_INCREF(loaded.gatecore_namespace);
    if (PyDict_GetItemString(loaded.gatecore_namespace, "validate_gate_parameters") != validate) return;
    loaded.gate.capture(gate);
    loaded.validate = validate;
    Py_INCREF(validate);
    PyTypeObject* type = loaded.gate.type;
    loaded.slot_id = slot_offset(type, "id");
    loaded.slot_target = slot_offset(type, "target");
    loaded.slot_parameter = slot_offset(type, "parameter");
    loaded.slot_extra = slot_offset(type, "_extra");
    loaded.usable = loaded.slot_id && loaded.slot_target && loaded.slot_parameter && loaded.slot_extra &&
                    loaded.add_gate && loaded.require_gate && loaded.gate.tag != 0;
}

bool record_pristine() {
    if (!loaded.usable || !loaded.gate.holds()) return false;
    if (module_global(names.quantum_gate).ptr() != reinterpret_cast<PyObject*>(loaded.gate.type)) return false;
    PyObject* validate = PyDict_GetItemWithError(loaded.gatecore_namespace, names.validate_gate_parameters);
    if (validate == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return validate == loaded.validate;
}

bool sequence_class_pristine() { return loaded.sequence.holds(); }

bool sequence_reads_pristine(py::handle seq) {
    return loaded.sequence.instance(seq.ptr()) && !shadows(seq.ptr(), {names.normalize_index, names.snapshot_native});
}

bool is_native_store(py::handle store) { return is_store(store.ptr()); }

bool is_pristine_proxy(py::handle proxy) { return loaded.proxy.instance(proxy.ptr()); }

bool is_pristine_block_view(py::handle view) { return loaded.block_view.instance(view.ptr()); }

py::object build_snapshot(py::handle components) {
    PyObject* c = components.ptr();
    if (!PyTuple_CheckExact(c) || PyTuple_GET_SIZE(c) != 9) return {};
    PyObject* const id = PyTuple_GET_ITEM(c, 0);
    PyObject* const target = PyTuple_GET_ITEM(c, 1);
    PyObject* const control = PyTuple_GET_ITEM(c, 2);
    PyObject* const control_state = PyTuple_GET_ITEM(c, 3);
    PyObject* const parameter = PyTuple_GET_ITEM(c, 4);
    PyObject* const name = PyTuple_GET_ITEM(c, 5);
    PyObject* const matrix = PyTuple_GET_ITEM(c, 6);
    PyObject* const child = PyTuple_GET_ITEM(c, 7);
    PyObject* const classical = PyTuple_GET_ITEM(c, 8);
    const std::optional<std::string_view> id_text = lowered_ascii(id);
    if (!id_text || matrix != Py_None) return {};
    if (!plain_i32_tuple(target) || !plain_i32_tuple(control) || !plain_i32_tuple(control_state)) return {};
    if (classical != Py_None && !plain_i32_tuple(classical)) return {};
    if (parameter != Py_None && !PyTuple_CheckExact(parameter)) return {};
    if (name != Py_None && !PyUnicode_CheckExact(name)) return {};

    // The steps of the snapshot rule and of the constructor, in their order.
    py::object view = child == Py_None ? py::none() : call_with(classes.block_view, {child}, 1);
    py::object validated = memo.validate(id, parameter);
    gate_rules::check_target_count(PyTuple_GET_SIZE(target), id_text);
    gate_rules::check_distinct_qubits(target, control);
    const bool all_ones = gate_rules::check_control_state(control_state, PyTuple_GET_SIZE(control));

    py::object extra;
    if (PyTuple_GET_SIZE(control) > 0) put(extra, loaded.key_control, control);
    if (!all_ones) put(extra, loaded.key_control_state, control_state);
    if (name != Py_None && !is_default_name(name, *id_text)) put(extra, loaded.key_name, name);
    if (child != Py_None) put(extra, loaded.key_block, view.ptr());
    if (classical != Py_None) put(extra, loaded.key_classical, classical);

    PyTypeObject* type = loaded.gate.type;
    PyObject* gate = type->tp_alloc(type, 0);
    if (gate == nullptr) throw py::error_already_set();
    set_slot(gate, loaded.slot_id, id);
    set_slot(gate, loaded.slot_target, target);
    set_slot(gate, loaded.slot_parameter, validated.ptr());
    set_slot(gate, loaded.slot_extra, extra ? extra.ptr() : Py_None);
    return py::reinterpret_steal<py::object>(gate);
}

bool append_multi_target(const multi_target_request& r) {
    // Walking a list or tuple runs no Python code between the gates.
    if (!PyList_CheckExact(r.targets.ptr()) && !PyTuple_CheckExact(r.targets.ptr())) return false;
    if (r.matrix.ptr() != Py_None || r.block.ptr() != Py_None) return false;
    if (!record_pristine() || module_global(names.validate_gate_parameters).ptr() != loaded.validate) return false;
    if (!writes_pristine(r.self.ptr())) return false;
    if (r.validated.ptr() != Py_None && !PyTuple_CheckExact(r.validated.ptr())) return false;

    // Everything the gates share, converted as each record would convert it.
    py::object controls = own_or_null(gate_rules::plain_qubit_tuple(r.control.ptr()));
    if (!controls || !plain_i32_tuple(controls.ptr())) return false;
    py::object state;
    if (r.control_state.ptr() == Py_None) {
        py::object one = own(PyTuple_Pack(1, py::int_(1).ptr()));
        state = own(PySequence_Repeat(one.ptr(), PyTuple_GET_SIZE(controls.ptr())));
    } else {
        state = own_or_null(gate_rules::plain_qubit_tuple(r.control_state.ptr()));
        if (!state || !plain_i32_tuple(state.ptr())) return false;
    }
    py::object classical = py::none();
    if (r.classical.ptr() != Py_None) {
        classical = own_or_null(gate_rules::plain_qubit_tuple(r.classical.ptr()));
        if (!classical || !plain_i32_tuple(classical.ptr())) return false;
    }
    // The record's identifier (lower case) and display name (given, or the
    // identifier in capitals), as it would compute them.
    std::optional<std::string_view> id_text = lowered_ascii(r.gate_id.ptr());
    py::object lowered = id_text ? py::reinterpret_borrow<py::object>(r.gate_id) : call_method(r.gate_id, loaded.lower);
    if (!PyUnicode_CheckExact(lowered.ptr())) return false;
    if (!id_text) id_text = zelvane::ascii_view(lowered.ptr());
    if (!id_text) return false;
    py::object display = r.gate_name.ptr() != Py_None ? py::reinterpret_borrow<py::object>(r.gate_name)
                                                      : capitals_of(lowered);

    py::object it = own(PyObject_GetIter(r.targets.ptr()));
    py::object gate_class = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(loaded.gate.type));
    PyObject* checked_store = nullptr;  // the store last found to be exactly the native class
    // Each gate goes to the sequence's store as it is at that moment. Between
    // two plain steps no Python code can run (nothing is allocated that the
    // cycle collector tracks), so the store is read again only after a step
    // that might have run some.
    py::object store;
    while (PyObject* element = PyIter_Next(it.ptr())) {
        py::object owned = py::reinterpret_steal<py::object>(element);
        bool allocated = true;
        py::object targets = own_or_null(PyLong_CheckExact(element) ? single_target(element, allocated)
                                                                    : gate_rules::plain_qubit_tuple(element));
        if (!store || allocated) store = get_attr(r.self, names.native);
        if (store.ptr() != checked_store && is_store(store.ptr()) && store_methods_pristine()) {
            checked_store = store.ptr();
        }
        if (!targets || !plain_i32_tuple(targets.ptr()) || store.ptr() != checked_store) {
            checked_store = nullptr;
            // The general step for this element: the record, then add_gate.
            py::object gate = call_with(gate_class,
                                        {r.gate_id.ptr(), element, r.control.ptr(), r.control_state.ptr(),
                                         r.validated.ptr(), r.matrix.ptr(), r.block.ptr(), r.gate_name.ptr(),
                                         r.classical.ptr()},
                                        0, names.creator_kwnames);
            call_with(get_attr(r.self, names.add_gate), {gate.ptr(), Py_False}, 1, names.prepend_kwnames);
            store = py::object();
            continue;
        }
        gate_rules::check_target_count(PyTuple_GET_SIZE(targets.ptr()), id_text);
        gate_rules::check_distinct_qubits(targets.ptr(), controls.ptr());
        gate_rules::check_control_state(state.ptr(), PyTuple_GET_SIZE(controls.ptr()));
        PyObject* const args[] = {store.ptr(),     lowered.ptr(), targets.ptr(), controls.ptr(),
                                  state.ptr(),     r.validated.ptr(), display.ptr(), Py_None,
                                  Py_None,         classical.ptr()};
        own(PyObject_Vectorcall(store_append_fields, args, 10, nullptr));
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return true;
}

}  // namespace packed_facade::fast
