#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "packed/gate_view.hpp"
#include "packed/paged_arena.hpp"
#include "packed/records.hpp"
#include "packed/stored_gate.hpp"

namespace zelvane::packed {

class GateChainPackedNative;
struct ConvertedGate;
using StoreHandle = std::shared_ptr<GateChainPackedNative>;

// A store that other stores share: a composite gate's child snapshot, the
// base of a repeat view. It is held through its one Python object, which
// alone holds the store itself; every store that shares it (copies share
// their tables) and every Python view of it holds that object. So the cycle
// collector sees each holder's own reference to the object and the shared
// store's references once, through the object, however many hold it.
class SharedStore {
public:
    SharedStore() = default;
    // Makes the Python object, which may run a collection and with it any
    // Python code.
    explicit SharedStore(StoreHandle store);
    SharedStore(const SharedStore&) = default;
    SharedStore& operator=(const SharedStore&) = default;
    SharedStore(SharedStore&& other) noexcept
        : object_(std::move(other.object_)), store_(std::exchange(other.store_, nullptr)) {}
    SharedStore& operator=(SharedStore&& other) noexcept {
        object_ = std::move(other.object_);
        store_ = std::exchange(other.store_, nullptr);
        return *this;
    }

    explicit operator bool() const { return store_ != nullptr; }
    GateChainPackedNative* get() const { return store_; }
    GateChainPackedNative& operator*() const { return *store_; }
    GateChainPackedNative* operator->() const { return store_; }
    // A shared handle of the store: one more holder while it is kept.
    StoreHandle handle() const;
    PyObject* object() const { return object_.ptr(); }
    // Gives up the reference to the Python object (the caller releases it).
    PyObject* release() {
        store_ = nullptr;
        return object_.release().ptr();
    }

private:
    pybind11::object object_;
    GateChainPackedNative* store_ = nullptr;  // held by object_, alive as long as it
};

// A private snapshot of a composite gate's child store. The weak source handle
// lets a re-added, unchanged child reuse the snapshot, and can never mistake a
// new store at a freed address for the old one.
struct BlockResource {
    std::weak_ptr<GateChainPackedNative> source;
    std::uint64_t source_version = 0;
    SharedStore snapshot;
};

struct BlockSourceIndex {
    std::uint64_t version = 0;
    std::uint32_t index = kNoIndex;
};

// Byte figures of the memory report (see memory_usage).
struct MemoryFigures {
    std::size_t records = 0;
    std::size_t auxiliary = 0;
    std::size_t resources = 0;
    std::size_t strings = 0;
    std::size_t total() const { return records + auxiliary + resources + strings; }
};

// Ordered gate list kept as 32-byte records in shared pages, with side records
// and value arenas for what does not fit. Copies share every page; a page held
// more than once is never written. A store is either ordinary or a repeat view
// (a base store repeated, nothing copied).
//
// Every member runs with the interpreter lock held; that lock is also what makes
// the "held once, so writable" decisions on shared pages sound.
class GateChainPackedNative {
public:
    GateChainPackedNative();
    // Shares pages, arenas, resources and snapshots; copies version. The copy
    // is always editable, also when the source is a read-only snapshot.
    GateChainPackedNative(const GateChainPackedNative& other);
    GateChainPackedNative& operator=(const GateChainPackedNative&) = delete;
    // Releases nested snapshots and repeat bases within a bounded nesting of
    // destructors, so chains of any depth are freed safely.
    ~GateChainPackedNative();

    // ---- records, side records and arenas ----
    // Record at a sequence position; repeat views are folded. IndexError
    // "gate index out of range" past the end.
    const GateRecord& record_at(std::size_t index) const;
    std::vector<GateRecord> all_records() const;
    void append_record(const GateRecord& record);
    // Appends a record made for this store's tables; version + 1.
    void append_encoded(const GateRecord& record);
    // Replaces the storage by a fresh encoding of records that refer to this
    // store's tables; keeps only what they use. version is not changed.
    void rebuild_pages(const std::vector<GateRecord>& records);
    const PackedExtra& extra_at(std::uint32_t k) const;
    const BlockExtra& block_extra_at(std::uint32_t k) const;
    std::uint32_t append_extra(const PackedExtra& extra);
    std::uint32_t append_block_extra(const BlockExtra& block_extra);
    const PagedArena<std::int32_t>& int_arena() const { return int_arena_; }
    const PagedArena<double>& parameter_arena() const { return parameter_arena_; }
    const std::string& string_at(std::uint32_t k) const;
    const pybind11::object& resource_at(std::uint32_t k) const;
    const BlockResource& block_resource_at(std::uint32_t k) const;
    // The store's own records (empty for a repeat view: walk repeat_base()).
    const std::vector<RecordSlice>& slices() const { return slices_; }

    // ---- encoding and decoding ----
    // A record is read against the tables of the store that holds it; on a
    // repeat view these members use the innermost base, where its records live.
    std::string id_for(const GateRecord& record) const;
    StoredGate decode(const GateRecord& record) const;
    StoredGate stored_at(std::size_t index) const;
    std::vector<std::int32_t> decoded_targets(const GateRecord& record, const PackedExtra& extra) const;
    // Child snapshot of a composite gate's record; nullptr for other records.
    const GateChainPackedNative* block_of(const GateRecord& record) const;
    StoreHandle block_handle_of(const GateRecord& record) const;
    // The stored label, else the default display name of the identifier.
    std::string display_name(const GateRecord& record) const;
    // Encodes a decoded gate at the end; version + 1. Its id is taken as is.
    void append_stored(const StoredGate& gate);
    std::uint32_t intern_string(const std::string& text);
    std::uint32_t intern_resource(pybind11::handle object);

    // ---- editing from Python ----
    void insert_fields(std::size_t index, std::string_view id, pybind11::handle target,
                       pybind11::handle control, pybind11::handle control_state,
                       pybind11::handle parameter, pybind11::handle name,
                       pybind11::handle stored_matrix, pybind11::handle block_gate_sequence,
                       pybind11::handle classical_target);
    void append_fields(std::string_view id, pybind11::handle target, pybind11::handle control,
                       pybind11::handle control_state, pybind11::handle parameter,
                       pybind11::handle name, pybind11::handle stored_matrix,
                       pybind11::handle block_gate_sequence, pybind11::handle classical_target);
    void append_gate_object(pybind11::handle gate);
    void set_gate(std::size_t index, pybind11::handle gate);
    void erase(std::size_t index);
    pybind11::tuple components(std::size_t index) const;

    // ---- copies, repeat views, snapshots ----
    StoreHandle copy() const;
    StoreHandle repeated(std::size_t times) const;
    std::size_t size() const { return repeat_base_ ? view_size_ : count_; }
    void clear();
    void materialize_repeat();
    // Appends gates [begin, end) of source by sharing its pages. The caller
    // guarantees this store's side tables are those of source.
    void append_shared_range(const GateChainPackedNative& source, std::size_t begin, std::size_t end);
    // Empties the record list only; side tables and version stay, so records
    // taken over from a store with the same tables keep valid references.
    void clear_records();
    std::uint32_t intern_block(const StoreHandle& source);
    std::uint64_t version() const { return version_; }
    void set_version(std::uint64_t version) { version_ = version; }
    std::size_t resource_count() const;
    std::size_t block_resource_count() const;
    bool is_repeat_view() const { return static_cast<bool>(repeat_base_); }
    const SharedStore& repeat_base() const { return repeat_base_; }
    std::size_t repeat_times() const { return repeat_times_; }

    // ---- garbage collection ----
    // Visits every Python object that a collection may count against the one
    // holder of this store: its own resources and the Python objects of the
    // stores it shares (snapshots, repeat base), each one reference it owns.
    // Allocates no Python object, runs no Python code; returns the first
    // non-zero result of visit.
    int traverse_references(visitproc visit, void* arg) const;
    // Empties the store (version + 1), then lets go of what it held.
    void release_references();

    // ---- memory accounting ----
    MemoryFigures memory_usage_values() const;
    pybind11::dict memory_usage() const;
    std::size_t storage_bytes() const { return memory_usage_values().total(); }
    std::size_t shared_record_page_count() const;

private:
    void ensure_editable() const;
    const GateChainPackedNative& innermost_base() const;
    GateRecord encode(const GateView& gate);
    void append_converted(const ConvertedGate& gate);
    pybind11::tuple record_components(const GateRecord& record) const;
    void place(std::size_t index, const GateRecord& record);
    // The snapshot entry of a composite gate's record; nullptr for other records.
    const BlockResource* block_entry_of(const GateRecord& record) const;
    void swap_storage(GateChainPackedNative& other);
    // Appends a slice at the end of the record list and counts its records.
    void push_slice(RecordSlice slice);

    std::vector<RecordSlice> slices_;
    std::vector<std::size_t> slice_ends_;
    std::vector<std::shared_ptr<ExtraPage>> extra_pages_;
    std::vector<std::shared_ptr<BlockExtraPage>> block_extra_pages_;
    PagedArena<std::int32_t> int_arena_;
    PagedArena<double> parameter_arena_;
    std::vector<pybind11::object> resources_;
    std::unordered_map<PyObject*, std::uint32_t> resource_index_;
    std::vector<BlockResource> block_resources_;
    std::unordered_map<const GateChainPackedNative*, BlockSourceIndex> block_source_index_;
    std::unordered_map<const GateChainPackedNative*, std::uint32_t> block_snapshot_index_;
    std::vector<std::string> strings_;
    std::unordered_map<std::string, std::uint32_t> string_index_;
    std::size_t count_ = 0;
    std::uint64_t version_ = 0;
    SharedStore repeat_base_;
    std::size_t repeat_times_ = 0;
    // Gate count of a repeat view, fixed when it is made (its base never changes).
    std::size_t view_size_ = 0;
    // Snapshots held by composite gates are read-only: every editing method
    // refuses them, so nothing changes a store behind its version.
    bool read_only_ = false;
};

// Raises MemoryError unless an ordinary store of `count` records can be built:
// a huge repeat view turned into one would otherwise exhaust memory (with
// overcommit, the OOM killer rather than an error) or run for ages.
void ensure_records_fit(std::size_t count);

}  // namespace zelvane::packed
