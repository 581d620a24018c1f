#include "packed/store.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace py = pybind11;

namespace zelvane::packed {

GateChainPackedNative::GateChainPackedNative() = default;

GateChainPackedNative::GateChainPackedNative(const GateChainPackedNative& other)
    : slices_(other.slices_),
      slice_ends_(other.slice_ends_),
      extra_pages_(other.extra_pages_),
      block_extra_pages_(other.block_extra_pages_),
      int_arena_(other.int_arena_),
      parameter_arena_(other.parameter_arena_),
      resources_(other.resources_),
      resource_index_(other.resource_index_),
      block_resources_(other.block_resources_),
      block_source_index_(other.block_source_index_),
      block_snapshot_index_(other.block_snapshot_index_),
      strings_(other.strings_),
      string_index_(other.string_index_),
      count_(other.count_),
      version_(other.version_),
      repeat_base_(other.repeat_base_),
      repeat_times_(other.repeat_times_),
      view_size_(other.view_size_),
      read_only_(false) {}

namespace {

// Stores reach one another through the Python objects they hold (a store
// kept as another store's matrix, the object of a shared snapshot or repeat
// base, and so on), and freeing such a chain nests
// one destructor in the next. Past this depth the objects are put aside; the
// outermost destructor releases them one at a time, staying outermost while
// it does, so the destructors it sets off nest at most this deep again and
// never drain the list from a frame of their own.
constexpr int kMaxNestedRelease = 64;
int nested_release_depth = 0;

std::vector<PyObject*>& deferred_releases() {
    static std::vector<PyObject*> objects;
    return objects;
}

}  // namespace

GateChainPackedNative::~GateChainPackedNative() {
    ++nested_release_depth;
    if (nested_release_depth > kMaxNestedRelease) {
        try {
            auto& deferred = deferred_releases();
            deferred.reserve(deferred.size() + resources_.size() + block_resources_.size() + 1);
            for (py::object& object : resources_) {
                deferred.push_back(object.release().ptr());
            }
            for (BlockResource& entry : block_resources_) {
                if (entry.snapshot) {
                    deferred.push_back(entry.snapshot.release());
                }
            }
            if (repeat_base_) {
                deferred.push_back(repeat_base_.release());
            }
        } catch (...) {
            // Nothing was moved; the objects are released here after all.
        }
    }
    // Released while this destructor counts as nested: letting go of a
    // snapshot's or base's Python object runs that store's destructor, and
    // chains of them are as long as the user cares to build.
    resources_.clear();
    block_resources_.clear();
    repeat_base_ = SharedStore();
    if (nested_release_depth == 1) {
        auto& deferred = deferred_releases();
        while (!deferred.empty()) {
            PyObject* object = deferred.back();
            deferred.pop_back();
            Py_DECREF(object);
        }
    }
    --nested_release_depth;
}

int GateChainPackedNative::traverse_references(visitproc visit, void* arg) const {
    for (const py::object& object : resources_) {
        Py_VISIT(object.ptr());
    }
    for (const BlockResource& entry : block_resources_) {
        Py_VISIT(entry.snapshot.object());
    }
    Py_VISIT(repeat_base_.object());
    return 0;
}

void GateChainPackedNative::release_references() {
    // The store is emptied first and what it held is let go afterwards, so
    // finalisers that run meanwhile find a consistent, empty store.
    GateChainPackedNative released;
    swap_storage(released);
    released.repeat_times_ = std::exchange(repeat_times_, 0);
    released.view_size_ = std::exchange(view_size_, 0);
    ++version_;
}

const GateRecord& GateChainPackedNative::record_at(std::size_t index) const {
    const GateChainPackedNative* store = this;
    while (store->repeat_base_) {
        if (index >= store->view_size_) {
            throw py::index_error("gate index out of range");
        }
        index %= store->repeat_base_->size();
        store = store->repeat_base_.get();
    }
    if (index >= store->count_) {
        throw py::index_error("gate index out of range");
    }
    const auto& ends = store->slice_ends_;
    const auto s = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), index) - ends.begin());
    const std::size_t first = s == 0 ? 0 : ends.at(s - 1);
    const RecordSlice& slice = store->slices_.at(s);
    return slice.page->records.at(slice.offset + (index - first));
}

std::vector<GateRecord> GateChainPackedNative::all_records() const {
    const GateChainPackedNative& base = innermost_base();
    std::vector<GateRecord> out;
    out.reserve(size());
    for (const auto& slice : base.slices_) {
        const auto* data = slice.page->records.data() + slice.offset;
        out.insert(out.end(), data, data + slice.count);
    }
    const std::size_t base_count = out.size();
    for (std::size_t done = base_count; done < size(); done += base_count) {
        out.insert(out.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(base_count));
    }
    return out;
}

void GateChainPackedNative::append_record(const GateRecord& record) {
    materialize_repeat();
    if (!slices_.empty()) {
        RecordSlice& last = slices_.back();
        auto& records = last.page->records;
        if (last.offset == 0 && last.count == records.size() && last.page.use_count() == 1 &&
            records.size() < kRecordPageCapacity) {
            records.push_back(record);
            ++last.count;
            ++count_;
            ++slice_ends_.back();
            return;
        }
    }
    auto page = std::make_shared<RecordPage>();
    page->records.push_back(record);
    push_slice(RecordSlice{std::move(page), 0, 1});
}

void GateChainPackedNative::append_encoded(const GateRecord& record) {
    append_record(record);
    ++version_;
}

void GateChainPackedNative::push_slice(RecordSlice slice) {
    // Room for both lists first, so a failed allocation leaves them in step;
    // growth by doubling keeps appending amortised constant however many
    // slices a store collects.
    const auto make_room = [](auto& list) {
        if (list.size() == list.capacity()) {
            list.reserve(list.empty() ? 1 : 2 * list.size());
        }
    };
    make_room(slices_);
    make_room(slice_ends_);
    const std::size_t end = count_ + slice.count;
    slices_.push_back(std::move(slice));
    slice_ends_.push_back(end);
    count_ = end;
}

namespace {

template <class Page, class Entry>
std::uint32_t append_paged(std::vector<std::shared_ptr<Page>>& pages, const Entry& entry) {
    const std::size_t index =
        pages.empty() ? 0 : kExtraPageCapacity * (pages.size() - 1) + pages.back()->entries.size();
    if (pages.empty() || pages.back()->entries.size() >= kExtraPageCapacity) {
        pages.push_back(std::make_shared<Page>());
    } else if (pages.back().use_count() > 1) {
        pages.back() = std::make_shared<Page>(*pages.back());
    }
    pages.back()->entries.push_back(entry);
    return static_cast<std::uint32_t>(index);
}

template <class Page>
const auto& paged_at(const std::vector<std::shared_ptr<Page>>& pages, std::uint32_t k) {
    return pages.at(k / kExtraPageCapacity)->entries.at(k % kExtraPageCapacity);
}

}  // namespace

// The table look-ups serve records read through a repeat view too: those
// records live in the innermost base and index its tables.
const PackedExtra& GateChainPackedNative::extra_at(std::uint32_t k) const {
    return paged_at(innermost_base().extra_pages_, k);
}

const BlockExtra& GateChainPackedNative::block_extra_at(std::uint32_t k) const {
    return paged_at(innermost_base().block_extra_pages_, k);
}

std::uint32_t GateChainPackedNative::append_extra(const PackedExtra& extra) {
    return append_paged(extra_pages_, extra);
}

std::uint32_t GateChainPackedNative::append_block_extra(const BlockExtra& block_extra) {
    return append_paged(block_extra_pages_, block_extra);
}

const std::string& GateChainPackedNative::string_at(std::uint32_t k) const {
    return innermost_base().strings_.at(k);
}

const py::object& GateChainPackedNative::resource_at(std::uint32_t k) const {
    return innermost_base().resources_.at(k);
}

const BlockResource& GateChainPackedNative::block_resource_at(std::uint32_t k) const {
    return innermost_base().block_resources_.at(k);
}

void GateChainPackedNative::rebuild_pages(const std::vector<GateRecord>& records) {
    GateChainPackedNative fresh;
    std::unordered_map<std::uint32_t, std::uint32_t> extra_map;
    for (GateRecord record : records) {
        if (record.opcode == 0) {
            record.name_or_resource = fresh.intern_string(string_at(record.name_or_resource));
        } else if (record.flags & record_flag::inline_matrix) {
            record.name_or_resource = fresh.intern_resource(resource_at(record.name_or_resource));
        }
        if (record.flags & record_flag::has_extra) {
            const auto known = extra_map.find(record.extra_index);
            if (known != extra_map.end()) {
                record.extra_index = known->second;
            } else {
                PackedExtra extra = extra_at(record.extra_index);
                extra.extra_targets = fresh.int_arena_.append(int_arena_.read(extra.extra_targets));
                extra.extra_controls = fresh.int_arena_.append(int_arena_.read(extra.extra_controls));
                extra.control_state = fresh.int_arena_.append(int_arena_.read(extra.control_state));
                extra.classical_targets = fresh.int_arena_.append(int_arena_.read(extra.classical_targets));
                extra.extra_parameters =
                    fresh.parameter_arena_.append(parameter_arena_.read(extra.extra_parameters));
                if (extra.flags & extra_flag::has_label) {
                    extra.label = fresh.intern_string(string_at(extra.label));
                }
                if (extra.flags & extra_flag::has_resource) {
                    extra.resource = fresh.intern_resource(resource_at(extra.resource));
                }
                if (extra.flags & extra_flag::is_block) {
                    BlockExtra block = block_extra_at(extra.block_extra);
                    const BlockResource& entry = block_resource_at(block.block);
                    // Keep the link to a live, unchanged source so that re-adding
                    // it later still finds its snapshot.
                    StoreHandle source = entry.source.lock();
                    if (source && source->version_ == entry.source_version) {
                        block.block = fresh.intern_block(source);
                    } else {
                        block.block = fresh.intern_block(entry.snapshot.handle());
                    }
                    extra.block_extra = fresh.append_block_extra(block);
                }
                const std::uint32_t new_index = fresh.append_extra(extra);
                extra_map.emplace(record.extra_index, new_index);
                record.extra_index = new_index;
            }
        }
        fresh.append_record(record);
    }
    swap_storage(fresh);
    repeat_times_ = 0;
    view_size_ = 0;
}

}  // namespace zelvane::packed
