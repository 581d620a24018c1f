/*
 * Reads gate attributes through one shared reader and matches gate ids without regard to case,
 * avoiding Python calls for plain ASCII ids.
 */
#include "gate_reads.hpp"

#include "ascii_text.hpp"
#include "runner_globals.hpp"

namespace devrunner {

namespace {

zelvane::objmod::attribute_set_reader<9>& reader() {
    static const char* const attrs[9] = {"id",   "target",         "control",     "control_state",   "parameter",
                                         "name", "block_gate_sequence", "stored_matrix", "classical_target"};
    static zelvane::objmod::attribute_set_reader<9> r(attrs);
    return r;
}

bool ascii_equals_lowered(std::string_view text, PyObject* want) {
    const std::string_view w(PyUnicode_AsUTF8(want));
    if (text.size() != w.size()) return false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        // Only text is lowered, so want must already be lowercase. The range test matters because
        // flipping this bit would also turn '[' into '{'.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c ^ 0x20);
        if (c != w[k]) return false;
    }
    return true;
}

}  // namespace

py::object read_gate(py::handle gate, gate_attr attr) { return reader().read(gate, attr); }

// Returns the position of the first match, or -1: "RZZ" against a single choice "rzz" gives 0.
// Non-ASCII text and str subclasses, which may override lower, take the slower path through
// Python.
int lowered_id_index(PyObject* gate_id, std::initializer_list<PyObject*> choices) {
    if (PyUnicode_CheckExact(gate_id)) {
        if (const auto text = zelvane::ascii_view(gate_id)) {
            int k = 0;
            for (PyObject* want : choices) {
                if (ascii_equals_lowered(*text, want)) return k;
                ++k;
            }
            return -1;
        }
    }
    py::object lowered = call_method(gate_id, names.lower, {});
    int k = 0;
    for (PyObject* want : choices) {
        py::object equal = own(PyObject_RichCompare(lowered.ptr(), want, Py_EQ));
        if (truth(equal)) return k;
        ++k;
    }
    return -1;
}

}  // namespace devrunner
