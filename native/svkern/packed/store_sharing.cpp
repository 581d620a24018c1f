#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include <unistd.h>

#include "binding_internals.hpp"
#include "packed/store.hpp"

namespace py = pybind11;

namespace zelvane::packed {

namespace {

// Memory the system can still hand out without swapping, as the kernel
// estimates it; the machine's RAM when that estimate is not available.
std::size_t available_memory_bytes() {
    if (std::FILE* info = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kib = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, info)) {
            found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
        }
        std::fclose(info);
        if (found) {
            return static_cast<std::size_t>(kib) * 1024;
        }
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

[[noreturn]] void refuse_materialization() {
    PyErr_SetString(PyExc_MemoryError, "repeat view is too large to turn into an ordinary store");
    throw py::error_already_set();
}

}  // namespace

void ensure_records_fit(std::size_t count) {
    constexpr std::size_t checked_above = std::size_t{1} << 26;
    constexpr std::size_t per_record = sizeof(GateRecord);
    if (count > std::numeric_limits<std::size_t>::max() / per_record) {
        refuse_materialization();
    }
    const std::size_t needed = count * per_record;
    if (needed > checked_above && needed > available_memory_bytes()) {
        refuse_materialization();
    }
}

void GateChainPackedNative::ensure_editable() const {
    if (read_only_) {
        throw std::runtime_error(
            "this store is the read-only child of a composite gate; edit a copy() of it instead");
    }
}

const GateChainPackedNative& GateChainPackedNative::innermost_base() const {
    const GateChainPackedNative* store = this;
    while (store->repeat_base_) {
        store = store->repeat_base_.get();
    }
    return *store;
}

void GateChainPackedNative::swap_storage(GateChainPackedNative& other) {
    std::swap(slices_, other.slices_);
    std::swap(slice_ends_, other.slice_ends_);
    std::swap(extra_pages_, other.extra_pages_);
    std::swap(block_extra_pages_, other.block_extra_pages_);
    std::swap(int_arena_, other.int_arena_);
    std::swap(parameter_arena_, other.parameter_arena_);
    std::swap(resources_, other.resources_);
    std::swap(resource_index_, other.resource_index_);
    std::swap(block_resources_, other.block_resources_);
    std::swap(block_source_index_, other.block_source_index_);
    std::swap(block_snapshot_index_, other.block_snapshot_index_);
    std::swap(strings_, other.strings_);
    std::swap(string_index_, other.string_index_);
    std::swap(count_, other.count_);
    std::swap(repeat_base_, other.repeat_base_);
}

StoreHandle GateChainPackedNative::copy() const { return std::make_shared<GateChainPackedNative>(*this); }

StoreHandle GateChainPackedNative::repeated(std::size_t times) const {
    if (times == 0) {
        throw py::value_error("times must be positive");
    }
    // The total must stay within what len() can report.
    constexpr std::size_t max_length = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    const std::size_t n = size();
    if (n != 0 && n > max_length / times) {
        throw std::overflow_error("repeated gate sequence is too large");
    }
    auto view = std::make_shared<GateChainPackedNative>();
    view->repeat_base_ = SharedStore(std::make_shared<GateChainPackedNative>(*this));
    view->repeat_times_ = times;
    view->view_size_ = n * times;
    return view;
}

void GateChainPackedNative::materialize_repeat() {
    if (!repeat_base_) {
        return;
    }
    // Nested views flatten to the innermost base repeated the product of their
    // counts. That product only overflows for an empty base, which flattens to
    // nothing.
    const GateChainPackedNative& base = innermost_base();
    std::size_t runs = 0;
    if (base.count_ != 0) {
        std::size_t times = 1;
        for (const GateChainPackedNative* view = this; view->repeat_base_; view = view->repeat_base_.get()) {
            times *= view->repeat_times_;
        }
        // Asking the allocator for more than the system can give would, with
        // overcommit, succeed and then bring the OOM killer; refuse it first.
        constexpr std::size_t per_slice = sizeof(RecordSlice) + sizeof(std::size_t);
        constexpr std::size_t checked_above = std::size_t{1} << 26;
        if (base.slices_.size() > std::numeric_limits<std::size_t>::max() / per_slice / times) {
            refuse_materialization();
        }
        const std::size_t needed = base.slices_.size() * times * per_slice;
        if (needed > checked_above && needed > available_memory_bytes()) {
            refuse_materialization();
        }
        runs = times;
    }
    // Built aside and swapped in, so running out of memory half way leaves the
    // view as it was.
    GateChainPackedNative flat(base);
    flat.slices_.clear();
    flat.slice_ends_.clear();
    flat.count_ = 0;
    flat.slices_.reserve(base.slices_.size() * runs);
    flat.slice_ends_.reserve(base.slices_.size() * runs);
    for (std::size_t r = 0; r < runs; ++r) {
        flat.append_shared_range(base, 0, base.count_);
    }
    swap_storage(flat);
    repeat_times_ = 0;
    view_size_ = 0;
}

void GateChainPackedNative::append_shared_range(const GateChainPackedNative& source, std::size_t begin,
                                                std::size_t end) {
    if (end < begin || end > source.size()) {
        throw std::out_of_range("shared record range is out of bounds");
    }
    if (begin == end) {
        return;
    }
    if (source.repeat_base_) {
        for (std::size_t i = begin; i < end; ++i) {
            append_record(source.record_at(i));
        }
        return;
    }
    // Appending a store's own range to itself must not walk a list it grows.
    std::vector<RecordSlice> own_copy;
    const std::vector<RecordSlice>* source_slices = &source.slices_;
    if (&source == this) {
        own_copy = source.slices_;
        source_slices = &own_copy;
    }
    std::size_t start = 0;
    for (const RecordSlice& slice : *source_slices) {
        const std::size_t lo = std::max(start, begin);
        const std::size_t hi = std::min(start + slice.count, end);
        if (lo < hi) {
            const auto length = static_cast<std::uint32_t>(hi - lo);
            const auto offset = static_cast<std::uint32_t>(slice.offset + (lo - start));
            if (!slices_.empty() && slices_.back().page == slice.page &&
                slices_.back().offset + slices_.back().count == offset) {
                slices_.back().count += length;
                count_ += length;
                slice_ends_.back() = count_;
            } else {
                push_slice(RecordSlice{slice.page, offset, length});
            }
        }
        start += slice.count;
        if (start >= end) {
            break;
        }
    }
}

void GateChainPackedNative::clear_records() {
    slices_.clear();
    slice_ends_.clear();
    count_ = 0;
}

std::uint32_t GateChainPackedNative::intern_block(const StoreHandle& source) {
    if (!source) {
        throw std::runtime_error("composite gate has no child store");
    }
    const auto own = block_snapshot_index_.find(source.get());
    if (own != block_snapshot_index_.end()) {
        return own->second;
    }
    const auto known = block_source_index_.find(source.get());
    if (known != block_source_index_.end()) {
        const std::uint32_t k = known->second.index;
        if (k < block_resources_.size() && block_resources_[k].source.lock() == source &&
            source->version_ == known->second.version) {
            return k;
        }
        block_source_index_.erase(known);
    }
    const std::uint64_t version = source->version_;
    auto snapshot = std::make_shared<GateChainPackedNative>(*source);
    snapshot->read_only_ = true;
    // Making the Python object may run a collection, and with it code that
    // edits this store: the tables are touched only once it exists.
    SharedStore held(std::move(snapshot));
    GateChainPackedNative* const key = held.get();
    block_resources_.reserve(block_resources_.size() + 1);
    block_source_index_.reserve(block_source_index_.size() + 1);
    block_snapshot_index_.reserve(block_snapshot_index_.size() + 1);
    block_resources_.push_back(BlockResource{source, version, std::move(held)});
    const auto k = static_cast<std::uint32_t>(block_resources_.size() - 1);
    block_source_index_[source.get()] = BlockSourceIndex{version, k};
    block_snapshot_index_.emplace(key, k);
    return k;
}

SharedStore::SharedStore(StoreHandle store) : store_(store.get()) {
    // The binding's own object for the store: the same object whenever the
    // store is handed to Python.
    object_ = py::cast(std::move(store));
}

StoreHandle SharedStore::handle() const {
    if (store_ == nullptr) {
        return nullptr;
    }
    return *zelvane::binding::constructed_holder<StoreHandle>(object_.ptr());
}

void GateChainPackedNative::clear() {
    ensure_editable();
    // Letting go of a matrix, a snapshot or a repeat base can run finalisers
    // that read or edit this store, so they are released only once the store
    // is empty and consistent. The lists left here keep their capacity.
    std::vector<py::object> released_resources;
    released_resources.reserve(resources_.capacity());
    std::vector<BlockResource> released_blocks;
    released_blocks.reserve(block_resources_.capacity());
    released_resources.swap(resources_);
    released_blocks.swap(block_resources_);
    const SharedStore released_base = std::move(repeat_base_);
    repeat_times_ = 0;
    view_size_ = 0;
    slices_.clear();
    slice_ends_.clear();
    extra_pages_.clear();
    block_extra_pages_.clear();
    int_arena_.pages.clear();
    int_arena_.value_count = 0;
    parameter_arena_.pages.clear();
    parameter_arena_.value_count = 0;
    resource_index_.clear();
    block_source_index_.clear();
    block_snapshot_index_.clear();
    strings_.clear();
    string_index_.clear();
    ++version_;
    count_ = 0;
}

std::size_t GateChainPackedNative::resource_count() const { return innermost_base().resources_.size(); }

std::size_t GateChainPackedNative::block_resource_count() const {
    return innermost_base().block_resources_.size();
}

}  // namespace zelvane::packed
