#include "sequence_reads.hpp"

#include <array>

#include "call_args.hpp"
#include "class_builder.hpp"
#include "facade.hpp"
#include "fast_paths.hpp"

namespace packed_facade {

namespace objmod = zelvane::objmod;

namespace {

// ---- the lazy iterator behind GateChainPacked.__iter__ ----
//
// It behaves as the generator
//     n = len(seq); for i in range(n): yield seq[i]
// whose body starts at the first request.

struct sequence_iterator {
    PyObject_HEAD
    PyObject* seq;
    Py_ssize_t next;
    Py_ssize_t length;  // -1 until the first item is asked for
    bool running;       // an item read is under way
};

PyTypeObject* iterator_type = nullptr;

// A generator whose body lets StopIteration escape reports it as an error
// (it must not pass for the end of the walk); the walk ends either way.
PyObject* finish_with_error(sequence_iterator* it) {
    if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
        _PyErr_FormatFromCause(PyExc_RuntimeError, "generator raised StopIteration");
    }
    Py_CLEAR(it->seq);
    return nullptr;
}

// One step of the generator's body. `seq` is a reference of the caller's own:
// the length and item reads run Python code, which may let go of every other
// reference to the sequence, the iterator's included.
PyObject* iterator_step(sequence_iterator* it, PyObject* seq) {
    if (it->length < 0) {
        it->length = PyObject_Length(seq);
        if (it->length < 0) {
            it->length = 0;
            return finish_with_error(it);
        }
    }
    if (it->next >= it->length) {
        Py_CLEAR(it->seq);
        return nullptr;
    }
    PyObject* index = PyLong_FromSsize_t(it->next++);
    if (index == nullptr) return nullptr;
    PyObject* item = nullptr;
    if (Py_TYPE(seq) == reinterpret_cast<PyTypeObject*>(classes.sequence) && fast::sequence_class_pristine()) {
        // The class's own item read, without the call through the type slot.
        item = zelvane::objmod::call_guarded(
            [&]() -> PyObject* { return sequence_getitem(seq, index).release().ptr(); });
    } else {
        item = PyObject_GetItem(seq, index);
    }
    Py_DECREF(index);
    if (item == nullptr) return finish_with_error(it);  // a generator that raised is finished
    return item;
}

PyObject* iterator_next(PyObject* self) {
    auto* it = reinterpret_cast<sequence_iterator*>(self);
    if (it->seq == nullptr) return nullptr;
    // As for a generator, the body is not entered again while it runs.
    if (it->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    PyObject* seq = Py_NewRef(it->seq);
    it->running = true;
    PyObject* item = iterator_step(it, seq);
    it->running = false;
    Py_DECREF(seq);
    return item;
}

int iterator_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<sequence_iterator*>(self)->seq);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int iterator_clear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<sequence_iterator*>(self)->seq);
    return 0;
}

void iterator_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    iterator_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// Exactly nine items, unpacked as `a, b, ..., i = value` would.
py::object nine_items(py::handle value) {
    if (PyTuple_CheckExact(value.ptr()) || PyList_CheckExact(value.ptr())) {
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(value.ptr());
        if (n != 9) {
            if (n > 9) {
                PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 9)");
            } else {
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 9, got %zd)", n);
            }
            throw py::error_already_set();
        }
        return own(PySequence_Tuple(value.ptr()));
    }
    py::object it = own(PyObject_GetIter(value.ptr()));
    py::object out = own(PyTuple_New(9));
    for (Py_ssize_t i = 0; i < 9; ++i) {
        PyObject* item = PyIter_Next(it.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 9, got %zd)", i);
            throw py::error_already_set();
        }
        PyTuple_SET_ITEM(out.ptr(), i, item);
    }
    PyObject* extra = PyIter_Next(it.ptr());
    if (extra != nullptr) {
        Py_DECREF(extra);
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 9)");
        throw py::error_already_set();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return out;
}

}  // namespace

void make_iterator_type() {
    static PyType_Slot slots[] = {
        {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
        {Py_tp_iternext, reinterpret_cast<void*>(&iterator_next)},
        {Py_tp_traverse, reinterpret_cast<void*>(&iterator_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(&iterator_clear)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&iterator_dealloc)},
        {0, nullptr}};
    static PyType_Spec spec = {"zelvane.backend.gatechain.packed.sequence_iterator",
                               sizeof(sequence_iterator), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    iterator_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    if (iterator_type == nullptr) throw py::error_already_set();
}

py::object native_type() {
    py::object module;
    try {
        module = import_relative("cgates", "svkern", 2);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        e.restore();
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        PyErr_NormalizeException(&type, &value, &trace);
        if (trace != nullptr) PyException_SetTraceback(value, trace);
        Py_XDECREF(type);
        Py_XDECREF(trace);
        PyErr_SetString(PyExc_ImportError, "gate_storage='packed' requires the zelvane C++ extension.");
        PyObject *ntype, *nvalue, *ntrace;
        PyErr_Fetch(&ntype, &nvalue, &ntrace);
        PyErr_NormalizeException(&ntype, &nvalue, &ntrace);
        Py_INCREF(value);
        PyException_SetCause(nvalue, value);    // steals the new reference
        PyException_SetContext(nvalue, value);  // steals ours
        PyErr_Restore(ntype, nvalue, ntrace);
        throw py::error_already_set();
    }
    PyObject* cls = PyObject_GetAttrString(module.ptr(), "GateChainPackedNative");
    if (cls == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
    }
    if (cls == nullptr || cls == Py_None) {
        Py_XDECREF(cls);
        PyErr_SetString(PyExc_ImportError,
                        "The installed zelvane C++ extension does not provide GateChainPackedNative. "
                        "Rebuild or reinstall zelvane.");
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(cls);
}

void sequence_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature signature("GateChainPacked.__init__",
                                                  {"num_qubits", "name", "dtype", "_native"},
                                                  /*positional=*/3, /*required=*/1);
    std::array<PyObject*, 4> arg{};
    signature.bind(args, nargs, kwnames, arg.data());
    py::object num_qubits = int_param(arg[0], "num_qubits");
    PyObject* name = arg[1] != nullptr ? arg[1] : names.text_sequence;
    str_param(name, "name");
    py::handle dtype = arg[2] != nullptr ? arg[2] : classes.default_dtype;
    py::object keep_dtype = py::reinterpret_borrow<py::object>(dtype);
    set_attr(self, names.num_qubits, num_qubits);
    set_attr(self, names.name, name);
    set_attr(self, names.dtype, keep_dtype);
    py::object store;
    if (arg[3] == nullptr || arg[3] == Py_None) {
        py::object type = call_with(module_global(names.native_type), {}, 0);
        store = call_with(type, {}, 0);
    } else {
        store = py::reinterpret_borrow<py::object>(arg[3]);
    }
    set_attr(self, names.native, store);
    set_attr(self, names.data_proxy, call_with(classes.data_proxy, {self}, 1));
}

py::object sequence_store(py::handle self) { return get_attr(self, names.native); }

py::object sequence_data(py::handle self) { return get_attr(self, names.data_proxy); }

namespace {

py::object as_int(py::object value) {
    if (PyLong_CheckExact(value.ptr())) return value;
    return own(PyNumber_Long(value.ptr()));
}

}  // namespace

py::object sequence_storage_bytes(py::handle self) {
    return as_int(get_attr(get_attr(self, names.native), names.storage_bytes));
}

py::object sequence_storage_breakdown(py::handle self) {
    py::object store = get_attr(self, names.native);
    py::object usage = call_method(store, names.memory_usage);
    py::object out = own(PyDict_New());
    py::object pairs = PyDict_Check(usage.ptr()) ? own(PyDict_Items(usage.ptr())) : call_method(usage, names.items);
    py::object it = own(PyObject_GetIter(pairs.ptr()));
    while (PyObject* pair = PyIter_Next(it.ptr())) {
        py::object owned = py::reinterpret_steal<py::object>(pair);
        py::object kv = own(PySequence_Tuple(pair));
        if (PyTuple_GET_SIZE(kv.ptr()) != 2) {
            PyErr_SetString(PyExc_ValueError, "memory usage items must be key and value pairs");
            throw py::error_already_set();
        }
        py::object value = as_int(py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(kv.ptr(), 1)));
        if (PyDict_SetItem(out.ptr(), PyTuple_GET_ITEM(kv.ptr(), 0), value.ptr()) < 0) throw py::error_already_set();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    py::object resources = as_int(get_attr(store, names.resource_count));
    if (PyDict_SetItemString(out.ptr(), "resource_count", resources.ptr()) < 0) throw py::error_already_set();
    py::object blocks = as_int(get_attr(store, names.block_resource_count));
    if (PyDict_SetItemString(out.ptr(), "block_resource_count", blocks.ptr()) < 0) throw py::error_already_set();
    return out;
}

py::object sequence_version(py::handle self) { return as_int(get_attr(get_attr(self, names.native), names.version)); }

py::object sequence_has_measurement(py::handle self) {
    py::object store = get_attr(self, names.native);
    return py::bool_(truth(call_method(store, names.has_measurement)));
}

py::object sequence_len(py::handle self) { return own(PyLong_FromSsize_t(length_of(get_attr(self, names.native)))); }

py::object sequence_iter(py::handle self) {
    auto* it = PyObject_GC_New(sequence_iterator, iterator_type);
    if (it == nullptr) throw py::error_already_set();
    it->seq = py::reinterpret_borrow<py::object>(self).release().ptr();
    it->next = 0;
    it->length = -1;
    it->running = false;
    PyObject_GC_Track(it);
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(it));
}

namespace {

// The position `index` names in a sequence whose length length() reads:
// converted by the int rule, counted from the end when negative, and
// IndexError "gate index out of range" outside. The length is read once
// more for a negative index, as the general rule does.
template <class Length>
py::object normalized(py::handle index, Length length) {
    py::object i = int_param(index, "index");
    Py_ssize_t v = 0;
    const bool fits = small_index(i, v);
    // An int beyond the C range is out of range whatever the length; the
    // length is still read as often as for any other index.
    const bool negative = fits ? v < 0 : _PyLong_Sign(i.ptr()) < 0;
    if (negative) {
        const Py_ssize_t n = length();
        if (fits) v += n;
    }
    const Py_ssize_t n = length();
    if (!fits || v < 0 || v >= n) gate_index_error();
    return own(PyLong_FromSsize_t(v));
}

}  // namespace

py::object normalize_index(py::handle self, py::handle index) {
    return normalized(index, [&] { return length_of(self); });
}

py::object sequence_getitem(py::handle self, py::handle index) {
    if (PySlice_Check(index.ptr())) {
        return own(PyObject_GetItem(get_attr(self, names.data_proxy).ptr(), index.ptr()));
    }
    if (fast::sequence_reads_pristine(self)) {
        // The class's own steps, with its own length: the store's.
        py::object store = get_attr(self, names.native);
        if (PyLong_CheckExact(index.ptr()) && _PyLong_Sign(index.ptr()) >= 0 && fast::is_native_store(store)) {
            // The native store refuses a position at or past its end with
            // the same IndexError, so its length need not be asked first.
            Py_ssize_t v = 0;
            if (!small_index(index, v)) gate_index_error();
            return snapshot_from_components(call_method(store, names.components, index));
        }
        py::object i = normalized(index, [&] { return length_of(store); });
        return snapshot_from_components(call_method(store, names.components, i));
    }
    py::object i = call_method(self, names.normalize_index, index);
    PyObject* method = PyObject_GetAttr(self.ptr(), names.snapshot_native);
    if (method == nullptr) throw py::error_already_set();
    py::object snapshot = py::reinterpret_steal<py::object>(method);
    py::object store = get_attr(self, names.native);
    return call_with(snapshot, {store.ptr(), i.ptr()}, 2);
}

py::object snapshot_from_components(py::handle components) {
    if (fast::record_pristine()) {
        if (py::object gate = fast::build_snapshot(components)) return gate;
    }
    py::object items = nine_items(components);
    auto item = [&](Py_ssize_t k) { return PyTuple_GET_ITEM(items.ptr(), k); };
    py::object child = py::none();
    if (item(7) != Py_None) child = call_with(classes.block_view, {item(7)}, 1);
    return call_with(module_global(names.quantum_gate),
                     {item(0), item(1), item(2), item(3), item(4), item(5), item(6), child.ptr(), item(8)}, 0,
                     names.snapshot_kwnames);
}

py::object snapshot_native(py::handle native, py::handle index) {
    py::object i = int_param(index, "index");
    return snapshot_from_components(call_method(native, names.components, i));
}

py::object sequence_get_name(py::handle self) { return str_result(get_attr(self, names.name)); }

void sequence_update_name(py::handle self, py::handle name) {
    str_param(name, "name");
    set_attr(self, names.name, name);
}

}  // namespace packed_facade
