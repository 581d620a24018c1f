// Module devrunner: CuCircuitExecutor, a circuit executor that runs gate
// sequences on a device state of the GPU companion package.

#include <pybind11/pybind11.h>

#include "class_builder.hpp"
#include "executor.hpp"
#include "flatten.hpp"
#include "import_from.hpp"
#include "object_module.hpp"
#include "pipeline.hpp"
#include "runner_globals.hpp"

namespace py = pybind11;
namespace objmod = zelvane::objmod;

namespace {

constexpr const char* execute_sequence_doc =
    "Apply a gate sequence to a CUDA device state using bounded chunks.\n"
    "\n"
    "Args:\n"
    "    gate_sequence: iterable of gates; composite and rzz gates are flattened.\n"
    "    device_state: the cuvkern.DeviceState to run on, changed in place.\n"
    "\n"
    "Returns:\n"
    "    (state, classical_results_map): the same device state and a dict from\n"
    "    classical bit index to measured bit.";

constexpr const char* measure_doc =
    "Perform a projective measurement and collapse the statevector.\n"
    "\n"
    "Args:\n"
    "    n: number of qubits of the state.\n"
    "    quantum_state: host state vector of 2**n amplitudes (not changed).\n"
    "    target_indices: tuple of qubits to measure, or a single qubit index.\n"
    "    endian: \"big\" when qubit 0 is the most significant index bit; any\n"
    "        other value makes qubit q bit q of the index.\n"
    "\n"
    "Returns:\n"
    "    (new_state, outcome): the collapsed, renormalised flat state in the\n"
    "    executor's dtype and the measured bits as a string, the first\n"
    "    character for the first target.";

}  // namespace

ZELVANE_OBJECT_MODULE_VERSION_WARNING(devrunner, m) {
    using namespace devrunner;
    // The names come first because the methods bound below pass these pointers straight to the C
    // API, where an unfilled entry would be null.
    init_names();
    // module_global looks names up in this dictionary when a method runs, so the attributes set on
    // m below must be spelled exactly as the strings interned in init_names. The import_from call
    // below also takes this namespace.
    zelvane::objmod::set_module_namespace(PyModule_GetDict(m.ptr()));

    // The base class has to be imported before the class builder below, which reads it back from
    // the module for its tuple of bases.
    m.attr("BaseCircuitExecutor") = objmod::import_relative("executorbase", "BaseCircuitExecutor", 1);
    m.attr("ExecutionResult") = objmod::import_relative("executorbase", "ExecutionResult", 1);
    m.attr("ThreadPoolExecutor") = objmod::import_from(module_namespace(), "concurrent.futures", "ThreadPoolExecutor");
    py::module_ np = py::module_::import("numpy");
    m.attr("np") = np;
    m.attr("QuantumGate") = objmod::import_relative("gate.gatecore", "QuantumGate", 2);
    // The measurement on host memory uses this object both as the axis length of the reshaped
    // state and as the base and exponent of its powers.
    m.attr("INT_TWO") = py::int_(2);

    init_flatten();
    set_default_dtype(np.attr("complex128"));
    // The pipeline reads both values through self for its work, so an override on a subclass or an
    // instance takes effect. The first is the number of pending gates at which a chunk is
    // submitted, the second is handed on as max_gates_per_group.
    py::dict constants;
    constants["_GATE_CHUNK_SIZE"] = py::int_(8192);
    constants["_MAX_FUSION_GATES"] = py::int_(512);
    objmod::class_builder cls(m, "CuCircuitExecutor", nullptr, py::make_tuple(m.attr("BaseCircuitExecutor")),
                              constants);
    // The Python names are part of the contract between the methods: the pipeline reaches
    // _iter_flatten_sequence and _apply_measure_cuda by attribute lookup on self, so a subclass
    // can replace them, and renaming one here without its callers breaks the run.
    cls.init<&executor_init>(nullptr, objmod::annotations({{"device", "str"}, {"seed", "int | None"}}))
        .c_method<&executor_run>("run", nullptr, objmod::annotations({{"return", "ExecutionResult"}}))
        .c_method<&execute_sequence>("_execute_sequence", execute_sequence_doc)
        .c_method<&execute_double_buffered>("_execute_sequence_double_buffered", double_buffered_doc)
        .c_method<&sample_terminal>("sample_terminal", sample_terminal_doc)
        .c_method<&iter_flatten_sequence>("_iter_flatten_sequence",
                                             "Yield primitive gates while remapping block gate qubits lazily.")
        .c_static_method<&remap_block_child>("_remap_block_child")
        .c_method<&apply_measure_cuda>("_apply_measure_cuda")
        .c_method<&is_zero_state>("_is_zero_state")
        .c_method<&apply_backend_gate>("_apply_backend_gate")
        .c_method<&host_measure>("_measure", measure_doc, objmod::annotations({{"target_indices", "tuple"}}));
    // The finished type is taken only after every method has been added. It is then handed to the
    // native side, given its flattening methods and published under its public name last.
    py::object executor = cls.type();
    set_executor_class(executor);
    bind_flatten_methods(executor);
    m.attr("CuCircuitExecutor") = executor;
}
