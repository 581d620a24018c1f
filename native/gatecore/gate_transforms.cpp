/*
 * Computes the adjoint of a gate and expands a composite gate by one level. Both operations read
 * the gate through its attributes and hand nine values to build_gate, so a new gate passes through
 * the constructor of its class and the source gate is left unchanged. The adjoint treats
 * identifier, display name, parameters, children and stored matrix by separate rules. In an
 * expansion, the qubits of a child are positions in the target tuple of its parent, and the
 * controls of the parent are put in front of those of the child.
 */
#include "gate_transforms.hpp"

#include <array>
#include <string>
#include <string_view>

#include "arg_kind.hpp"
#include "gate_adjoint.hpp"
#include "gate_globals.hpp"
#include "quantum_gate.hpp"

namespace gatecore {

namespace objmod = zelvane::objmod;
namespace adjoint = zelvane::adjoint;

namespace {

py::object text_object(std::string_view text) {
    return own(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// Whether a str ends with "_dag", and the str without it; for every str,
// whatever its characters.
bool ends_with_dag(PyObject* text) {
    // The last argument, +1, asks for a match at the end of the text; -1 as a result means an
    // exception is set.
    const Py_ssize_t hit = PyUnicode_Tailmatch(text, names.dag_suffix, 0, PY_SSIZE_T_MAX, +1);
    if (hit < 0) throw py::error_already_set();
    return hit != 0;
}

// Cuts by length alone, so the caller must have checked with ends_with_dag first.
py::object without_dag(PyObject* text) {
    return own(PyUnicode_Substring(text, 0, PyUnicode_GET_LENGTH(text) - PyUnicode_GET_LENGTH(names.dag_suffix)));
}

// The identifier of the adjoint, for an identifier that is not self-adjoint.
py::object adjoint_id_of(const py::object& id) {
    // The pair table goes first, because a partner found there need not differ by a suffix.
    // Without a partner, "foo_dag" becomes "foo" and an identifier without the suffix is returned
    // as it is.
    if (const auto text = ascii_view(id.ptr())) {
        if (const auto partner = adjoint::paired_id(*text)) return text_object(*partner);
    }
    if (PyUnicode_Check(id.ptr())) return ends_with_dag(id.ptr()) ? without_dag(id.ptr()) : id;
    // Not a str (only reachable through state restored by hand): apply the
    // same rule through the object's own methods.
    if (py::bool_(id.attr("endswith")(adjoint::dag_suffix.data()))) {
        // The slice drops the last four characters, the length of "_dag".
        return id[py::slice(py::none(), py::int_(-4), py::none())];
    }
    return id;
}

// parent.target[position] for each position, the parent's target read anew
// for each one.
py::object map_positions(py::handle parent, py::handle positions) {
    // With parent targets (5, 7), positions (1, 0) give (7, 5). A position past the end raises the
    // IndexError of the tuple.
    py::list out;
    for (py::handle position : positions) {
        py::object targets = read_attr(parent, names.target);
        out.append(own(PyObject_GetItem(targets.ptr(), position.ptr())));
    }
    return own(PyList_AsTuple(out.ptr()));
}

py::object just(py::handle gate) {
    py::list out;
    out.append(gate);
    return out;
}

}  // namespace

// Toggles the suffix, so applying it twice restores the name: "H" gives "H_dag", and that gives
// "H" again.
py::object dagger_name(py::handle name) {
    objmod::require_exact(name, &PyUnicode_Type, "name");
    if (ends_with_dag(name.ptr())) return without_dag(name.ptr());
    return own(PyUnicode_Concat(name.ptr(), names.dag_suffix));
}

py::object negate_parameter_value(py::handle value) {
    if (value.is_none()) return py::none();
    if (!PyTuple_Check(value.ptr())) return own(PyNumber_Negative(value.ptr()));
    const Py_ssize_t n = PyTuple_GET_SIZE(value.ptr());
    py::object out = own(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        // PyTuple_SET_ITEM takes over the reference, hence the release. If a negation throws
        // halfway, the tuple is freed with its remaining slots still null, which CPython allows.
        PyTuple_SET_ITEM(out.ptr(), i, own(PyNumber_Negative(PyTuple_GET_ITEM(value.ptr(), i))).release().ptr());
    }
    return out;
}

py::object dagger_parameter(py::handle gate_id, py::handle parameter) {
    objmod::require_exact(gate_id, &PyUnicode_Type, "gate_id");
    objmod::require_exact(parameter, &PyTuple_Type, "parameter", objmod::or_none);
    if (parameter.is_none()) return py::none();
    py::object lowered = lower_text(gate_id.ptr());
    const auto text = ascii_view(lowered.ptr());
    // The view points into lowered, which therefore has to outlive it. An identifier without an
    // ASCII view has no rule to look up and keeps its parameters.
    const auto rule = text ? adjoint::parameter_rule_for(adjoint::without_every_dag(*text)) : adjoint::parameter_rule::keep;
    switch (rule) {
        case adjoint::parameter_rule::negate:
            return negate_parameter_value(parameter);
        case adjoint::parameter_rule::u_swap: {
            const Py_ssize_t n = PyTuple_GET_SIZE(parameter.ptr());
            if (n > 3) {
                PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t{3});
                throw py::error_already_set();
            }
            if (n < 3) {
                PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", n, n == 1 ? "" : "s");
                throw py::error_already_set();
            }
            // Going through double turns integers into floats: (1, 2, 3) comes back as (-1.0,
            // -3.0, -2.0). Since -1.0 is also a valid parameter, only a pending exception marks a
            // failed conversion.
            std::array<double, 3> v{};
            for (Py_ssize_t i = 0; i < 3; ++i) {
                v[static_cast<std::size_t>(i)] = PyFloat_AsDouble(PyTuple_GET_ITEM(parameter.ptr(), i));
                if (v[static_cast<std::size_t>(i)] == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            }
            // (theta, phi, lambda) -> (-theta, -lambda, -phi)
            return py::make_tuple(-v[0], -v[2], -v[1]);
        }
        case adjoint::parameter_rule::keep:
            break;
    }
    return py::reinterpret_borrow<py::object>(parameter);
}

// A self-adjoint gate without children is returned as the same object, not as a copy. For any
// other gate a new one of the same type is built, and errors from the children or from the
// constructor pass through.
py::object gate_dagger(py::handle self) {
    py::object id = read_attr(self, names.id);
    const auto id_text = ascii_view(id.ptr());
    py::object block = read_attr(self, names.block_gate_sequence);
    // A composite gate runs its children whatever its identifier says, so
    // only a gate without children can be its own adjoint.
    if (id_text && adjoint::is_self_adjoint(*id_text)) {
        const int has_children = block.is_none() ? 0 : PyObject_IsTrue(block.ptr());
        if (has_children < 0) throw py::error_already_set();
        if (!has_children) return py::reinterpret_borrow<py::object>(self);
    }

    py::object new_block = py::none();
    if (!block.is_none()) {
        py::list children;
        // The adjoint of a product reverses its factors: children (a, b) become (b.dagger(),
        // a.dagger()). Calling the method on each child recurses into nested composites.
        py::object reversed = own(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyReversed_Type), block.ptr()));
        for (py::handle child : reversed) {
            children.append(own(PyObject_CallMethodNoArgs(child.ptr(), names.dagger)));
        }
        new_block = own(PyList_AsTuple(children.ptr()));
    }

    py::object new_matrix = py::none();
    // Only a matrix given at construction is conjugated and transposed. Reading `matrix` here
    // instead would compute one on demand and store it in the new gate.
    if (py::bool_(read_attr(self, names.has_stored_matrix))) {
        py::handle np = module_global(names.np);
        new_matrix = np.attr("asarray")(read_attr(self, names.stored_matrix)).attr("conj")().attr("T");
    }

    py::object new_id = adjoint_id_of(id);
    // The values must stand in the order of rebuild_kwnames; the conjugated matrix goes in under
    // the keyword `matrix`.
    return build_gate(py::type::handle_of(self), {
        new_id,
        read_attr(self, names.target),
        read_attr(self, names.control),
        read_attr(self, names.control_state),
        dagger_name(read_attr(self, names.name)),
        dagger_parameter(read_attr(self, names.id), read_attr(self, names.parameter)),
        new_block,
        new_matrix,
        read_attr(self, names.classical_target),
    });
}

// None and an empty sequence of children mean different things: a gate without children expands to
// a list holding itself, an empty composite to an empty list. When a name filter is given and does
// not select this gate, the result is again the gate itself.
py::object gate_decompose(py::handle self, py::handle name) {
    py::object block = read_attr(self, names.block_gate_sequence);
    if (block.is_none()) return just(self);
    if (!py::bool_(block)) return py::list();
    if (!name.is_none()) {
        py::object own_name = read_attr(self, names.name);
        int selected;
        // A str has to equal the whole name. Sent to the containment test below, it would match
        // substrings, so "CH" would also select a gate named "H".
        if (PyUnicode_Check(name.ptr())) {
            selected = PyObject_RichCompareBool(own_name.ptr(), name.ptr(), Py_EQ);
        } else {
            selected = PySequence_Contains(name.ptr(), own_name.ptr());
        }
        if (selected < 0) throw py::error_already_set();
        if (!selected) return just(self);
    }

    // The expanded gates take the class of the parent, whatever class the children have.
    py::handle cls = py::type::handle_of(self);
    py::list gates;
    for (py::handle child : block) {
        py::object targets = map_positions(self, read_attr(child, names.target));
        // Controls and control states are joined in the same order, parent first, so each state
        // value stays beside its control. Parent targets (5, 7) and control (2,) with a child
        // control (0,) give controls (2, 5).
        py::object controls = own(PyNumber_Add(read_attr(self, names.control).ptr(),
                                               map_positions(self, read_attr(child, names.control)).ptr()));
        py::object state = own(PyNumber_Add(read_attr(self, names.control_state).ptr(),
                                            read_attr(child, names.control_state).ptr()));
        // The child's own children are passed on unmapped: they are positions in the child's
        // targets, which are mapped here, so a further decompose resolves them. Classical targets
        // are not positions in the parent and are copied as they are.
        gates.append(build_gate(cls, {
            read_attr(child, names.id),
            targets,
            controls,
            state,
            read_attr(child, names.name),
            read_attr(child, names.parameter),
            read_attr(child, names.block_gate_sequence),
            read_attr(child, names.stored_matrix),
            read_attr(child, names.classical_target),
        }));
    }
    return gates;
}

}  // namespace gatecore
