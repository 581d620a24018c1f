/*
 * Expands a nested gate sequence into a flat stream, one gate per next call. step works on the top
 * of an explicit stack: visit_gate either returns a gate to hand out or may open a new level, and
 * a level is popped once it has nothing left to give. Children of a composite gate are first
 * rebuilt on the parent's qubits. init_flatten must run before an iterator is made. Until
 * bind_flatten_methods has recorded the two class methods, resolves_to answers false and the
 * stream calls them through the executor.
 */
#include "flatten.hpp"

#include <vector>

#include "call_args.hpp"
#include "class_builder.hpp"
#include "construct.hpp"
#include "gate_reads.hpp"
#include "runner_globals.hpp"
#include "type_internals.hpp"

namespace devrunner {

namespace objmod = zelvane::objmod;

namespace {

PyObject* g_iter_method = nullptr;   // the method descriptor on the class
PyObject* g_remap_method = nullptr;  // the staticmethod object on the class
PyTypeObject* g_iter_type = nullptr;

// One nesting level of the stream. References are owned.
struct level {
    enum kind_t : unsigned char {
        sequence,  // the input: `source` until started, then `iter`
        children,  // a composite gate (`source`) and the iterator over its children
        lowering,  // an rzz gate (`source`) whose rz (phase 1) or last x (phase 2) is next
        delegate,  // the stream of an overriding _iter_flatten_sequence
    };
    kind_t kind;
    // Used by lowering levels only: 1 while the rz is due, 2 while the closing x is due.
    int phase = 0;
    PyObject* source = nullptr;
    PyObject* iter = nullptr;
    // This and the next two are set for lowering levels: the second rzz target, then the control
    // and state tuples with the first target added, kept for the closing x.
    PyObject* second = nullptr;
    PyObject* controls = nullptr;
    PyObject* states = nullptr;

    // The struct has no destructor, and copying it copies the pointers without taking references.
    // Clear must therefore run on exactly one copy, the one just taken off the stack or never
    // pushed; a second clear would release the same objects twice.
    void clear() {
        Py_CLEAR(source);
        Py_CLEAR(iter);
        Py_CLEAR(second);
        Py_CLEAR(controls);
        Py_CLEAR(states);
    }
};

struct flatten_iter {
    PyObject_HEAD
    PyObject* owner;  // the executor whose methods the stream goes through
    // Held by pointer because PyObject_GC_New runs no constructors; make_iterator allocates it and
    // flatten_dealloc deletes it.
    std::vector<level>* levels;
    Py_ssize_t depth;  // composite levels open
    // True while step is at work, so that flatten_next can refuse re-entry.
    bool running;
};

void clear_levels(flatten_iter* it) {
    // Pop before releasing: a release may run code that looks at the stack.
    while (it->levels != nullptr && !it->levels->empty()) {
        level top = it->levels->back();
        it->levels->pop_back();
        top.clear();
    }
    it->depth = 0;
}

void pop_level(flatten_iter* it) {
    level top = it->levels->back();
    it->levels->pop_back();
    // Mirrors push_nested, which counts these two kinds; sequence and lowering levels are pushed
    // directly and stay uncounted.
    if (top.kind == level::children || top.kind == level::delegate) --it->depth;
    top.clear();
}

void push_nested(flatten_iter* it, level lv) {
    // With a limit of 1000, the 1000th open level is accepted and the next one raises. At that
    // point lv is not on the stack, so its references have to be released here.
    if (it->depth + 1 > Py_GetRecursionLimit()) {
        lv.clear();
        raise(PyExc_RecursionError, "maximum recursion depth exceeded while flattening composite gates");
    }
    it->levels->push_back(lv);
    ++it->depth;
}

// The id is the only positional argument, and the keyword values must stand in the order of the
// names in kwnames. The array holds plain pointers, so callers keep the objects alive through the
// call.
py::object build_gate(PyObject* gate_id, std::initializer_list<PyObject*> keyword_values, PyObject* kwnames) {
    py::handle cls = module_global(names.QuantumGate);
    std::vector<PyObject*> args;
    args.reserve(keyword_values.size() + 1);
    args.push_back(gate_id);
    args.insert(args.end(), keyword_values.begin(), keyword_values.end());
    return objmod::construct(cls.ptr(), args.data(), 1, kwnames);
}

py::object one_tuple(PyObject* item) { return own(PyTuple_Pack(1, item)); }

// Handles one gate of a level: returns the gate to hand out, or nothing
// when the gate opened a level or expands to nothing.
py::object visit_gate(flatten_iter* it, py::handle gate) {
    py::object gate_id = read_gate(gate, attr_id);
    if (lowered_id_index(gate_id.ptr(), {names.rzz}) == 0) {
        py::object target = read_gate(gate, attr_target);
        const Py_ssize_t count = PyObject_Size(target.ptr());
        if (count < 0) throw py::error_already_set();
        // Checked ahead of the unpacking so that a wrong count gets this message.
        if (count != 2) raise(PyExc_ValueError, "RZZ requires exactly two target qubits.");
        auto [first, second] = unpack_pair(target);
        // The first target becomes one more control, with required state 1, after the gate's own.
        // For target (0, 3), control (5,) and state (1,), the x acts on 3 with controls (5, 0) and
        // states (1, 1).
        py::object controls = own(PyNumber_Add(read_gate(gate, attr_control).ptr(), one_tuple(first.ptr()).ptr()));
        py::object one = own(PyLong_FromLong(1));
        py::object states = own(PyNumber_Add(read_gate(gate, attr_control_state).ptr(), one_tuple(one.ptr()).ptr()));
        py::object x = build_gate(names.x, {second.ptr(), controls.ptr(), states.ptr()}, names.lowered_x_kwnames);
        level lv{level::lowering};
        lv.phase = 1;
        // From here on the level owns these references; release() gives them up without
        // decrementing.
        lv.source = py::reinterpret_borrow<py::object>(gate).release().ptr();
        lv.second = second.release().ptr();
        lv.controls = controls.release().ptr();
        lv.states = states.release().ptr();
        it->levels->push_back(lv);
        return x;
    }
    py::object block = read_gate(gate, attr_block_gate_sequence);
    // No block means a primitive gate, handed out as the same object. An empty block contributes
    // no gates, and step moves on to the next item.
    if (block.is_none()) return py::reinterpret_borrow<py::object>(gate);
    if (!truth(block)) return py::object();
    py::object children = own(PyObject_GetIter(block.ptr()));
    level lv{level::children};
    lv.source = py::reinterpret_borrow<py::object>(gate).release().ptr();
    lv.iter = children.release().ptr();
    push_nested(it, lv);
    return py::object();
}

// The next item of the top level's iterator; at its end the level is
// closed and nothing comes back.
py::object next_or_close(flatten_iter* it, std::size_t top) {
    PyObject* item = PyIter_Next((*it->levels)[top].iter);
    if (item != nullptr) return own(item);
    if (PyErr_Occurred()) throw py::error_already_set();
    pop_level(it);
    return py::object();
}

// The next gate of the stream, or nothing at its end.
py::object step(flatten_iter* it) {
    std::vector<level>& levels = *it->levels;
    // An empty result from visit_gate does not end the stream; only an empty stack does. Nesting
    // is walked by this loop, so native recursion does not grow with it unless an override
    // delegates.
    while (!levels.empty()) {
        // Index, not reference: visiting a gate may push a level.
        const std::size_t top = levels.size() - 1;
        switch (levels[top].kind) {
            case level::sequence: {
                // The input is first iterated here, on the first next call, so a non-iterable
                // argument raises then and not when the stream is created.
                if (levels[top].iter == nullptr) {
                    levels[top].iter = own(PyObject_GetIter(levels[top].source)).release().ptr();
                    Py_CLEAR(levels[top].source);
                }
                py::object gate = next_or_close(it, top);
                if (!gate) continue;
                py::object out = visit_gate(it, gate);
                if (out) return out;
                continue;
            }
            case level::children: {
                py::object child = next_or_close(it, top);
                if (!child) continue;
                py::object parent = borrow(levels[top].source);
                py::object mapped;
                // Asked anew for each child, so an override placed on the instance in mid-stream
                // applies from the next child on.
                if (resolves_to(it->owner, names.remap_block_child, g_remap_method)) {
                    mapped = remap_child(parent.ptr(), child.ptr());
                } else {
                    mapped = call_method(it->owner, names.remap_block_child, {parent.ptr(), child.ptr()});
                }
                if (resolves_to(it->owner, names.iter_flatten_sequence, g_iter_method)) {
                    // The nested stream of (mapped,) is this gate's own stream.
                    py::object out = visit_gate(it, mapped);
                    if (out) return out;
                } else {
                    // The override expects a sequence, hence the one-element tuple. Its items
                    // count as already flattened: the delegate case hands them out without
                    // visit_gate.
                    py::object nested =
                        call_method(it->owner, names.iter_flatten_sequence, {one_tuple(mapped.ptr()).ptr()});
                    level lv{level::delegate};
                    lv.iter = own(PyObject_GetIter(nested.ptr())).release().ptr();
                    push_nested(it, lv);
                }
                continue;
            }
            case level::lowering: {
                py::object rzz = borrow(levels[top].source);
                py::object second = borrow(levels[top].second);
                if (levels[top].phase == 1) {
                    levels[top].phase = 2;
                    // The rz carries only the rzz's own controls. The x before it has put the
                    // parity of both targets on the second one, so rotating that qubit alone has
                    // the effect of rzz, and the closing x undoes the parity.
                    py::object control = read_gate(rzz, attr_control);
                    py::object control_state = read_gate(rzz, attr_control_state);
                    py::object parameter = read_gate(rzz, attr_parameter);
                    return build_gate(names.rz, {second.ptr(), control.ptr(), control_state.ptr(), parameter.ptr()},
                                      names.lowered_rz_kwnames);
                }
                // Own references are taken before pop_level releases those of the level.
                py::object controls = borrow(levels[top].controls);
                py::object states = borrow(levels[top].states);
                pop_level(it);
                return build_gate(names.x, {second.ptr(), controls.ptr(), states.ptr()}, names.lowered_x_kwnames);
            }
            case level::delegate: {
                py::object gate = next_or_close(it, top);
                if (gate) return gate;
                continue;
            }
        }
    }
    return py::object();
}

void clear_levels_keeping_error(flatten_iter* it) {
    PyObject *type, *value, *tb;
    // Releasing objects can run arbitrary destructors, which must neither see nor replace the
    // pending error.
    PyErr_Fetch(&type, &value, &tb);
    clear_levels(it);
    PyErr_Restore(type, value, tb);
}

PyObject* flatten_next(PyObject* self) {
    auto* it = reinterpret_cast<flatten_iter*>(self);
    // Reading a gate or calling an override can run Python code that calls next on this same
    // stream, which would change the stack while step is using it.
    if (it->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    // A stream that delegates to an overriding _iter_flatten_sequence nests
    // one native call per level, which the interpreter's limit must bound as
    // it bounds nested generators.
    if (Py_EnterRecursiveCall(" while flattening composite gates") != 0) {
        clear_levels_keeping_error(it);
        return nullptr;
    }
    it->running = true;
    // A null result with no error set is how an iterator signals its end, so the stack is cleared
    // below only when an error is pending.
    PyObject* out = objmod::call_guarded([&]() -> PyObject* { return step(it).release().ptr(); });
    it->running = false;
    Py_LeaveRecursiveCall();
    // Like a generator, the stream is over once it has raised.
    if (out == nullptr && PyErr_Occurred()) clear_levels_keeping_error(it);
    return out;
}

int flatten_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* it = reinterpret_cast<flatten_iter*>(self);
    // An instance of a heap type owns a reference to that type, which the collector has to be told
    // about.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(it->owner);
    if (it->levels != nullptr) {
        for (const level& lv : *it->levels) {
            Py_VISIT(lv.source);
            Py_VISIT(lv.iter);
            Py_VISIT(lv.second);
            Py_VISIT(lv.controls);
            Py_VISIT(lv.states);
        }
    }
    return 0;
}

int flatten_clear(PyObject* self) {
    auto* it = reinterpret_cast<flatten_iter*>(self);
    // With the stack empty, a later next call simply reports the end of the stream.
    clear_levels(it);
    Py_CLEAR(it->owner);
    return 0;
}

void flatten_dealloc(PyObject* self) {
    auto* it = reinterpret_cast<flatten_iter*>(self);
    // Read before the memory is freed, because the instance's reference to its type is dropped
    // last.
    PyTypeObject* type = Py_TYPE(self);
    // Untracking comes first so that the collector cannot visit a half-cleared object.
    PyObject_GC_UnTrack(self);
    flatten_clear(self);
    delete it->levels;
    it->levels = nullptr;
    type->tp_free(self);
    Py_DECREF(type);
}

py::object make_iterator(PyObject* owner, PyObject* gate_sequence) {
    auto* it = PyObject_GC_New(flatten_iter, g_iter_type);
    if (it == nullptr) throw py::error_already_set();
    // The memory comes uninitialized. Every field gets a value before result takes ownership,
    // because a failure after that runs flatten_dealloc on the object.
    it->owner = nullptr;
    it->levels = nullptr;
    it->depth = 0;
    it->running = false;
    py::object result = own(reinterpret_cast<PyObject*>(it));
    it->levels = new std::vector<level>();
    level lv{level::sequence};
    lv.source = py::reinterpret_borrow<py::object>(gate_sequence).release().ptr();
    it->levels->push_back(lv);
    Py_INCREF(owner);
    it->owner = owner;
    // Tracking comes last, once the fields that flatten_traverse visits are filled.
    PyObject_GC_Track(reinterpret_cast<PyObject*>(it));
    return result;
}

// Each position is an index into the parent's target: with parent target (4, 7), positions (1, 0)
// give (7, 4).
py::object mapped_positions(py::handle parent_target, py::handle positions) {
    if (PyTuple_CheckExact(positions.ptr())) {
        // Indexing cannot run code that changes a tuple of positions.
        const Py_ssize_t count = PyTuple_GET_SIZE(positions.ptr());
        py::object out = own(PyTuple_New(count));
        for (Py_ssize_t k = 0; k < count; ++k) {
            PyObject* item = PyObject_GetItem(parent_target.ptr(), PyTuple_GET_ITEM(positions.ptr(), k));
            if (item == nullptr) throw py::error_already_set();
            PyTuple_SET_ITEM(out.ptr(), k, item);
        }
        return out;
    }
    // Other iterables have no length known in advance, so the items are gathered in a list before
    // the tuple is made.
    py::list out;
    py::object iter = own(PyObject_GetIter(positions.ptr()));
    while (PyObject* pos = PyIter_Next(iter.ptr())) {
        py::object owned = own(pos);
        out.append(own(PyObject_GetItem(parent_target.ptr(), pos)));
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return own(PyList_AsTuple(out.ptr()));
}

py::object class_of(PyObject* obj) {
    static PyObject* object_class_descr = PyDict_GetItemWithError(PyBaseObject_Type.tp_dict, names.class_);
    PyTypeObject* type = Py_TYPE(obj);
    // The shortcut holds only if the type uses the ordinary attribute lookup and still has
    // object's own descriptor under this name; then the answer is the type itself. A class that
    // redefines the attribute gets the full read.
    if (object_class_descr != nullptr && type->tp_getattro == PyObject_GenericGetAttr &&
        _PyType_Lookup(type, names.class_) == object_class_descr) {
        return borrow(reinterpret_cast<PyObject*>(type));
    }
    return read_attr(obj, names.class_);
}

}  // namespace

// The recorded descriptor is compared by identity, so a redefinition in a subclass counts as
// different. The instance dict is checked as well because ordinary methods and static methods give
// way to an instance attribute of the same name. A custom tp_getattro answers false, since its
// result cannot be foreseen.
bool resolves_to(PyObject* obj, PyObject* name, PyObject* descr) {
    PyTypeObject* type = Py_TYPE(obj);
    if (descr == nullptr || type->tp_getattro != PyObject_GenericGetAttr) return false;
    if (_PyType_Lookup(type, name) != descr) return false;
    const int shadowed = objmod::instance_dict_has(obj, name);
    if (shadowed < 0) throw py::error_already_set();
    return !shadowed;
}

// Both the child's targets and its controls index the block's target, and the block's own controls
// go in front. Take a block with target (4, 7), control (2,) and state (1,), and a child with
// target (1,), control (0,) and state (0,): the result has target (7,), control (2, 4) and state
// (1, 0). States are joined in the same order as controls, so each stays paired with its control.
py::object remap_child(PyObject* block, PyObject* child) {
    py::object gate_cls = class_of(child);
    py::object child_id = read_gate(child, attr_id);
    py::object child_target = read_gate(child, attr_target);
    py::object parent_target = read_gate(block, attr_target);
    py::object target = mapped_positions(parent_target, child_target);
    py::object parent_control = read_gate(block, attr_control);
    py::object child_control = read_gate(child, attr_control);
    py::object control = own(PyNumber_Add(parent_control.ptr(), mapped_positions(parent_target, child_control).ptr()));
    py::object parent_state = read_gate(block, attr_control_state);
    py::object child_state = own(PySequence_Tuple(read_gate(child, attr_control_state).ptr()));
    py::object control_state = own(PyNumber_Add(parent_state.ptr(), child_state.ptr()));
    py::object name = read_gate(child, attr_name);
    py::object parameter = read_gate(child, attr_parameter);
    // Passed on unmapped: its positions refer to the child's target, which is rewritten here, so
    // they are resolved when the rebuilt child is itself opened as a level.
    py::object block_gates = read_gate(child, attr_block_gate_sequence);
    py::object matrix = read_gate(child, attr_stored_matrix);
    py::object classical = read_gate(child, attr_classical_target);
    // All nine are passed as keywords, so their order must match names.rebuild_kwnames.
    PyObject* values[9] = {child_id.ptr(), target.ptr(),      control.ptr(), control_state.ptr(), name.ptr(),
                           parameter.ptr(), block_gates.ptr(), matrix.ptr(),  classical.ptr()};
    return objmod::construct(gate_cls.ptr(), values, 0, names.rebuild_kwnames);
}

py::object iter_flatten_sequence(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("CuCircuitExecutor._iter_flatten_sequence", {"gate_sequence"}, 1, 1);
    PyObject* values[1];
    sig.bind(args, nargs, kwnames, values);
    return make_iterator(self.ptr(), values[0]);
}

py::object remap_block_child(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("CuCircuitExecutor._remap_block_child", {"block_gate", "child_gate"},
                                            2, 2, /*counts_self=*/false);
    PyObject* values[2];
    sig.bind(args, nargs, kwnames, values);
    return remap_child(values[0], values[1]);
}

void init_flatten() {
    static PyType_Slot slots[] = {
        {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
        {Py_tp_iternext, reinterpret_cast<void*>(&flatten_next)},
        {Py_tp_traverse, reinterpret_cast<void*>(&flatten_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(&flatten_clear)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&flatten_dealloc)},
        {Py_tp_doc, const_cast<char*>("Lazy stream of primitive gates with composite gates expanded.")},
        {0, nullptr}};
    static PyType_Spec spec = {"zelvane.backend.execution.devrunner.flatten_iterator", sizeof(flatten_iter), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    g_iter_type = reinterpret_cast<PyTypeObject*>(own(PyType_FromSpec(&spec)).release().ptr());
}

void bind_flatten_methods(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // The class's own dict holds the raw descriptors that resolves_to compares. The lookup returns
    // borrowed references, so owned ones are taken once both are found.
    g_iter_method = PyDict_GetItemWithError(type->tp_dict, names.iter_flatten_sequence);
    g_remap_method = PyDict_GetItemWithError(type->tp_dict, names.remap_block_child);
    if (g_iter_method == nullptr || g_remap_method == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "flattening methods missing from the class");
        throw py::error_already_set();
    }
    Py_INCREF(g_iter_method);
    Py_INCREF(g_remap_method);
}

}  // namespace devrunner
