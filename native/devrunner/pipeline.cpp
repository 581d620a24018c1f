/*
 * Runs a stream of gates on a device state while preparing the next batch on the calling thread,
 * and measures or samples such a state. Flattened gates collect in a chunk, which is fused here
 * and then submitted to a single worker thread; two slots hold the futures and so limit how far
 * preparation can run ahead. A measurement inside the stream first drains the pipeline, because it
 * must see the effect of the gates before it. Both measuring methods take their seed from the
 * executor's own generator, so the order of calls decides which seeds they get.
 */
#include "pipeline.hpp"

#include "binding_internals.hpp"
#include "call_args.hpp"
#include "gate_reads.hpp"
#include "interned.hpp"
#include "runner_globals.hpp"

namespace devrunner {

namespace objmod = zelvane::objmod;
using namespace pybind11::literals;

const char* const double_buffered_doc = "Overlap CPU preparation of chunk N+1 with CUDA execution of N.";
const char* const sample_terminal_doc = "Sample on-device once and collapse to the last sampled outcome.";

namespace {

// The exception being handled, as a Python error.
py::error_already_set current_error() {
    try {
        // Rethrowing lets the handlers below sort the exception by type. It is valid only while an
        // exception is being handled, so this function may be called only from inside a catch
        // block.
        throw;
    } catch (py::error_already_set& e) {
        return e;
    } catch (...) {
        // A C++ exception is first turned into the interpreter's error indicator, which the
        // error_already_set built next then takes over.
        zelvane::binding::translate_current_exception();
        return py::error_already_set();
    }
}

// A fresh device seed: one draw from the executor's generator.
py::object draw_seed(py::handle self) {
    py::object integers = py::getattr(self, "rng").attr("integers");
    py::object np = borrow(module_global(names.np).ptr());
    py::object iinfo = np.attr("iinfo");
    py::object top = iinfo(np.attr("uint64")).attr("max");
    // With a NumPy Generator the upper bound is exclusive, so seeds run from 0 to 2**64 - 2. Each
    // call advances the generator.
    py::object drawn = integers(0, top, "dtype"_a = np.attr("uint64"));
    return own(PyNumber_Long(drawn.ptr()));
}

// [int(t) for t in targets]
py::list int_list(py::handle targets) {
    py::list out;
    for (py::handle t : targets) out.append(own(PyNumber_Long(t.ptr())));
    return out;
}

// One call's pipeline state: the pending chunk, the two slots and the pool.
class pipeline {
public:
    // The members are borrowed handles, so the caller must keep all four objects alive for as long
    // as the pipeline exists.
    pipeline(py::handle self, py::handle state, py::handle n, py::handle pool)
        : self_(self), state_(state), n_(n), pool_(pool) {}

    void append_gate(py::handle gate) {
        // The first gate of a chunk waits for the slot that chunk will use. Chunk A goes to slot 0
        // and B to slot 1; the first gate of C then waits for A, while B may still be running.
        // This bounds the chunks in flight, and stops submit_chunk from overwriting a future whose
        // error nobody has seen.
        if (PyList_GET_SIZE(chunk_.ptr()) == 0) collect_slot(current_slot_);
        if (PyList_Append(chunk_.ptr(), gate.ptr()) < 0) throw py::error_already_set();
        // Tested after the append, so a limit of 1, zero or below submits each gate as a chunk of
        // its own.
        if (chunk_full()) submit_chunk();
    }

    void submit_chunk() {
        // drain comes here even when nothing is pending, for example for two measurements in a
        // row.
        if (PyList_GET_SIZE(chunk_.ptr()) == 0) return;
        py::object fuse = py::getattr(self_, "cuvkern").attr("prepare_fusion_chunk_gates");
        py::object prepared =
            fuse(n_, chunk_, "max_gates_per_group"_a = py::getattr(self_, "_MAX_FUSION_GATES"));
        // The list now belongs to the companion.
        chunk_ = py::list();
        // A chunk may fuse down to nothing. The slot is then left empty and stays current, so the
        // next chunk uses it.
        if (truth(own(PyObject_RichCompare(prepared.attr("gate_count").ptr(), zero_.ptr(), Py_EQ)))) return;
        py::object submit = pool_.attr("submit");
        // The worker receives the same state object for every chunk; having a single worker is
        // what keeps those changes in gate order.
        slots_[current_slot_] = submit(py::getattr(self_, "cuvkern").attr("execute_prepared_fusion_chunk"), state_,
                                       prepared);
        current_slot_ ^= 1;
    }

    // Waits for the chunk in `slot` inside future.result(), which lets the
    // interpreter lock go (the worker needs it to run the chunk).
    void collect_slot(int slot) {
        if (!slots_[slot]) return;
        py::object future = slots_[slot];
        // result() raises again here whatever the chunk raised on the worker, so a failed chunk
        // stops the stream. The slot is cleared only after success.
        future.attr("result")();
        slots_[slot] = py::object();
    }

    // Afterwards no gate is pending and both slots are empty, so the state holds the effect of
    // every gate appended so far.
    void drain() {
        submit_chunk();
        collect_slot(0);
        collect_slot(1);
    }

private:
    bool chunk_full() {
        // The limit is read again for each gate. Plain integers are compared natively; another
        // type, such as a float, goes through Python's own >= below.
        py::object limit = py::getattr(self_, "_GATE_CHUNK_SIZE");
        const Py_ssize_t size = PyList_GET_SIZE(chunk_.ptr());
        if (PyLong_CheckExact(limit.ptr())) {
            int overflow = 0;
            const long long l = PyLong_AsLongLongAndOverflow(limit.ptr(), &overflow);
            // -1 is also a legitimate limit, so only the error indicator tells a failure apart.
            if (l == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (overflow == 0) return size >= l;
            // The limit does not fit in a long long: a hugely negative one is already reached, a
            // hugely positive one cannot be.
            return overflow < 0;
        }
        py::object count = own(PyLong_FromSsize_t(size));
        return truth(own(PyObject_RichCompare(count.ptr(), limit.ptr(), Py_GE)));
    }

    py::handle self_, state_, n_, pool_;
    py::list chunk_;
    py::object slots_[2];
    int current_slot_ = 0;
    py::object zero_ = py::int_(0);
};

// Sorts the flattened gates into three kinds by the index lowered_id_index returns: 0 is dropped,
// 1 is a measurement, and -1, meaning any other id, joins the current chunk. Measured bits gather
// in classical, where a later measurement of the same key replaces the earlier bit.
void run_stream(py::handle self, py::handle gate_sequence, py::handle state, py::handle n, py::handle skip,
                py::handle pool, py::dict classical) {
    pipeline p(self, state, n, pool);
    py::object stream = call_method(self, names.iter_flatten_sequence, {gate_sequence.ptr()});
    py::object iter = own(PyObject_GetIter(stream.ptr()));
    // PyIter_Next returns null both at the end and on an error, which is why the indicator is
    // checked after the loop, before the last chunk is submitted.
    while (PyObject* raw = PyIter_Next(iter.ptr())) {
        py::object gate = own(raw);
        py::object gate_id = read_gate(gate, attr_id);
        const int kind = lowered_id_index(gate_id.ptr(), {names.i, names.measure});
        if (kind == 0) continue;
        if (kind == 1) {
            if (truth(skip)) continue;
            // Gates still pending or running come before this measurement in the circuit, so they
            // must finish before the state is sampled and collapsed.
            p.drain();
            py::object measured = py::getattr(self, "_apply_measure_cuda")(state, gate, n);
            if (PyDict_CheckExact(measured.ptr())) {
                if (PyDict_Update(classical.ptr(), measured.ptr()) < 0) throw py::error_already_set();
            } else {
                classical.attr("update")(measured);
            }
            continue;
        }
        p.append_gate(gate);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    p.drain();
}

}  // namespace

// Opens the pool, streams the gates through it and closes it by the rules of a with statement. It
// returns the caller's own state object together with the dictionary of measured bits.
py::object execute_double_buffered(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("CuCircuitExecutor._execute_sequence_double_buffered",
                                            {"gate_sequence", "state", "skip_measurements"}, 2, 2);
    PyObject* v[3];
    sig.bind(args, nargs, kwnames, v);
    py::handle me = self;
    py::handle state = v[1];
    py::object skip = v[2] != nullptr ? borrow(v[2]) : py::bool_(false);
    py::object n = read_attr(state, names.n);
    py::dict classical;

    // One worker means chunks run one at a time in the order of submission, which the shared state
    // depends on.
    py::object pool = module_global(names.ThreadPoolExecutor)("max_workers"_a = 1,
                                                              "thread_name_prefix"_a = "cuvkern-gpu-consumer");
    // Both methods are looked up on the type, and before the pool is entered, as a with statement
    // does; a missing __exit__ therefore fails before anything has started.
    py::object enter = py::getattr(py::type::of(pool), "__enter__");
    py::object exit = py::getattr(py::type::of(pool), "__exit__");
    py::object gpu_executor = enter(pool);
    try {
        run_stream(me, v[0], state, n, skip, gpu_executor, classical);
    } catch (...) {
        // Leave the pool as a with block does: its exit (which waits for
        // every submitted chunk) sees the exception, which then propagates.
        py::error_already_set error = current_error();
        py::object suppress;
        try {
            py::object trace = error.trace() ? py::reinterpret_borrow<py::object>(error.trace()) : py::none();
            suppress = exit(pool, error.type(), error.value(), trace);
        } catch (py::error_already_set& exit_error) {
            exit_error.restore();
            PyObject *type, *value, *tb;
            PyErr_Fetch(&type, &value, &tb);
            // Normalising makes value a real exception instance, which the identity test below and
            // the setting of its context both need.
            PyErr_NormalizeException(&type, &value, &tb);
            // An exit that raises the very exception it was given keeps it
            // as it is: an exception is never its own context.
            if (value != error.value().ptr()) PyException_SetContext(value, Py_NewRef(error.value().ptr()));
            PyErr_Restore(type, value, tb);
            throw py::error_already_set();
        }
        // A true result from __exit__ swallows the error, and the caller then gets the bits
        // collected up to that point.
        if (!truth(suppress)) throw error;
        return py::make_tuple(state, classical);
    }
    exit(pool, py::none(), py::none(), py::none());
    return py::make_tuple(state, classical);
}

// Checks the gate completely before touching the device, then maps each outcome bit to its
// classical key. With targets (2, 0), register (5, 3) and outcome "10", the result is {5: 1, 3:
// 0}.
py::object apply_measure_cuda(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("CuCircuitExecutor._apply_measure_cuda", {"state", "gate", "n"}, 3, 3);
    PyObject* v[3];
    sig.bind(args, nargs, kwnames, v);
    py::handle me = self;
    py::handle gate = v[1];
    py::object target = read_gate(gate, attr_target);
    py::object classical = read_gate(gate, attr_classical_target);
    if (truth(read_gate(gate, attr_control))) raise(PyExc_ValueError, "Controlled measure is not supported.");
    if (classical.is_none()) raise(PyExc_ValueError, "measure gate requires classical register.");
    py::object companion = py::getattr(me, "cuvkern");
    py::list targets = int_list(target);
    // A lone integer is wrapped in a list so that the size check and the subscription below work
    // for it too.
    if (PyLong_Check(classical.ptr())) {
        py::list one;
        one.append(classical);
        classical = std::move(one);
    }
    // An outcome without a classical bit would be lost after the state has
    // collapsed, so a short register is refused before the device is asked.
    const Py_ssize_t bits = PyObject_Size(classical.ptr());
    if (bits < 0) throw py::error_already_set();
    if (bits < PyList_GET_SIZE(targets.ptr())) {
        raise(PyExc_ValueError, "measure gate needs one classical bit per target qubit.");
    }
    py::object endian = py::getattr(me, "measure_endian");
    // The seed is drawn after the checks, so a refused gate leaves the generator where it was.
    py::object seed = draw_seed(me);
    py::object outcome =
        companion.attr("measure_device")(borrow(v[0]), targets, "endian"_a = endian, "seed"_a = seed);
    py::dict measured;
    Py_ssize_t position = 0;
    // measured[classical[i]] = int(bit): the value first, as an assignment
    // evaluates it, then the key by subscription (a mapping register works).
    for (py::handle bit : outcome) {
        py::object value = own(PyNumber_Long(bit.ptr()));
        py::object index = own(PyLong_FromSsize_t(position++));
        py::object key = own(PyObject_GetItem(classical.ptr(), index.ptr()));
        // If the register names the same key twice, the later bit wins.
        if (PyDict_SetItem(measured.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
    return std::move(measured);
}

// Asks the device for all shots in one call and, through collapse_last, for the state to be left
// at the last sampled outcome. The caller gets back its own state object, the counts and that
// outcome.
py::object sample_terminal(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const objmod::call_signature sig("CuCircuitExecutor.sample_terminal", {"state", "targets", "shots"}, 3,
                                            3);
    PyObject* v[3];
    sig.bind(args, nargs, kwnames, v);
    py::handle me = self;
    py::object companion = py::getattr(me, "cuvkern");
    py::list targets = int_list(v[1]);
    py::object shots = own(PyNumber_Long(v[2]));
    py::object endian = py::getattr(me, "measure_endian");
    py::object seed = draw_seed(me);
    py::object result = companion.attr("sample_measure_device")(borrow(v[0]), targets, "shots"_a = shots,
                                                                "endian"_a = endian, "seed"_a = seed,
                                                                "collapse_last"_a = true);
    auto [raw_counts, last_outcome] = unpack_pair(result);
    // The counts are copied into a plain dict and the last outcome is turned into a str, so the
    // result types do not depend on what the companion returns.
    py::object counts = own(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), raw_counts.ptr()));
    py::object last = own(PyObject_Str(last_outcome.ptr()));
    return py::make_tuple(borrow(v[0]), counts, last);
}

}  // namespace devrunner
