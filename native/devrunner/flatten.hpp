#pragma once

// Gate-stream flattening: composite gates replaced by their children on the
// parent's qubits, rzz lowered to x, rz, x, everything else passed through,
// produced lazily by an iterator that keeps its own stack of nesting levels.

#include <pybind11/pybind11.h>

namespace devrunner {

namespace py = pybind11;

// Makes the iterator type; called once at start-up.
void init_flatten();

// Remembers the two methods as found on the finished class, so that the
// iterator calls an override (on a subclass or an instance) and expands
// levels itself otherwise.
void bind_flatten_methods(py::handle cls);

// CuCircuitExecutor._iter_flatten_sequence(self, gate_sequence)
py::object iter_flatten_sequence(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// CuCircuitExecutor._remap_block_child(block_gate, child_gate) (static)
py::object remap_block_child(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The child rebuilt on the qubits of block.
py::object remap_child(PyObject* block, PyObject* child);

// Whether obj.<name> finds `descr` on obj's class: the class resolves it
// there with the ordinary attribute lookup and the instance dict does not
// shadow it.
bool resolves_to(PyObject* obj, PyObject* name, PyObject* descr);

}  // namespace devrunner
