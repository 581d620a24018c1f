#pragma once

// Construction of a packed sequence, its store link and reports, and reading
// gates back as new QuantumGate snapshots.

#include <pybind11/pybind11.h>

namespace packed_facade {

namespace py = pybind11;

py::object native_type();

void sequence_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

py::object sequence_store(py::handle self);
py::object sequence_data(py::handle self);
py::object sequence_storage_bytes(py::handle self);
py::object sequence_storage_breakdown(py::handle self);
py::object sequence_version(py::handle self);
py::object sequence_has_measurement(py::handle self);
py::object sequence_len(py::handle self);
py::object sequence_iter(py::handle self);
py::object sequence_getitem(py::handle self, py::handle index);
py::object snapshot_native(py::handle native, py::handle index);
py::object normalize_index(py::handle self, py::handle index);
py::object sequence_get_name(py::handle self);
void sequence_update_name(py::handle self, py::handle name);

// A new QuantumGate from the nine items a store's components() returned.
py::object snapshot_from_components(py::handle components);

// Makes the lazy iterator type; once, at module start-up.
void make_iterator_type();

}  // namespace packed_facade
