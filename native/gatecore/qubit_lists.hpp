#pragma once

// Normalisation of qubit index values and child sequences of gates.

#include <pybind11/pybind11.h>

namespace gatecore {

namespace py = pybind11;

// None -> (); an integer -> (int,); a list, tuple or range of integers ->
// tuple of plain ints. Bools are refused, as is every other kind.
py::object to_int_tuple(PyObject* value);

// None -> None; list or tuple -> tuple (an exact tuple is returned as is);
// any other collections.abc.Sequence -> the same object; else TypeError.
py::object normalize_gate_sequence(PyObject* value);

// A tuple of `count` ones: the default control state.
py::object ones_tuple(Py_ssize_t count);

}  // namespace gatecore
