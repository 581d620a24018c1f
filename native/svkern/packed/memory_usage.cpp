#include <unordered_set>

#include "packed/store.hpp"

namespace py = pybind11;

namespace zelvane::packed {

namespace {

// Bookkeeping of one make_shared page beyond its elements: the control block
// (virtual table pointer and two counters) and the page object itself.
template <class Page>
constexpr std::size_t page_overhead() {
    return 16 + sizeof(Page);
}

template <class Page>
std::size_t page_list_bytes(const std::vector<std::shared_ptr<Page>>& pages, std::size_t element_bytes,
                            std::size_t (*capacity)(const Page&)) {
    std::size_t bytes = sizeof(std::shared_ptr<Page>) * pages.capacity();
    for (const auto& page : pages) {
        bytes += element_bytes * capacity(*page) + page_overhead<Page>();
    }
    return bytes;
}

template <class T>
std::size_t arena_bytes(const PagedArena<T>& arena) {
    return page_list_bytes<ArenaPage<T>>(arena.pages, sizeof(T),
                                         [](const ArenaPage<T>& page) { return page.values.capacity(); });
}

template <class Page>
std::size_t entry_page_bytes(const std::vector<std::shared_ptr<Page>>& pages, std::size_t element_bytes) {
    return page_list_bytes<Page>(pages, element_bytes, [](const Page& page) { return page.entries.capacity(); });
}

}  // namespace

MemoryFigures GateChainPackedNative::memory_usage_values() const {
    // Every level of repeat views adds one store object; the rest is the
    // innermost base's.
    std::size_t levels = 0;
    const GateChainPackedNative* store = this;
    while (store->repeat_base_) {
        ++levels;
        store = store->repeat_base_.get();
    }
    MemoryFigures figures;
    figures.records = sizeof(GateChainPackedNative) * (levels + 1) +
                      sizeof(RecordSlice) * store->slices_.capacity() +
                      sizeof(std::size_t) * store->slice_ends_.capacity();
    std::unordered_set<const RecordPage*> seen;
    for (const auto& slice : store->slices_) {
        if (seen.insert(slice.page.get()).second) {
            figures.records += sizeof(GateRecord) * slice.page->records.capacity() + page_overhead<RecordPage>();
        }
    }
    figures.auxiliary = entry_page_bytes(store->extra_pages_, sizeof(PackedExtra)) +
                        entry_page_bytes(store->block_extra_pages_, sizeof(BlockExtra)) +
                        arena_bytes(store->int_arena_) + arena_bytes(store->parameter_arena_);
    figures.resources = sizeof(py::object) * store->resources_.capacity() +
                        sizeof(BlockResource) * store->block_resources_.capacity();
    for (const auto& text : store->strings_) {
        figures.strings += sizeof(std::string) + text.capacity();
    }
    return figures;
}

std::size_t GateChainPackedNative::shared_record_page_count() const {
    std::unordered_set<const RecordPage*> shared;
    for (const auto& slice : slices_) {
        if (slice.page.use_count() > 1) {
            shared.insert(slice.page.get());
        }
    }
    return shared.size();
}

py::dict GateChainPackedNative::memory_usage() const {
    // Every figure is taken before the first Python object is made: an
    // allocation may run a collection whose code edits or empties this store
    // (and lets go of the base a view repeats).
    const MemoryFigures figures = memory_usage_values();
    // The page figures describe one level only: this store, or the base a
    // view repeats (nothing when that base is itself a view).
    const GateChainPackedNative& described = repeat_base_ ? *repeat_base_ : *this;
    const bool has_pages = !described.repeat_base_;
    const std::size_t record_slices = has_pages ? described.slices_.size() : 0;
    const std::size_t shared_pages = has_pages ? described.shared_record_page_count() : 0;
    const std::size_t int_arena = has_pages ? arena_bytes(described.int_arena_) : 0;
    const std::size_t parameter_arena = has_pages ? arena_bytes(described.parameter_arena_) : 0;
    py::dict usage;
    usage["records"] = figures.records;
    usage["auxiliary"] = figures.auxiliary;
    usage["resources"] = figures.resources;
    usage["strings"] = figures.strings;
    usage["total"] = figures.total();
    usage["record_slices"] = record_slices;
    usage["shared_record_pages"] = shared_pages;
    usage["int_arena"] = int_arena;
    usage["parameter_arena"] = parameter_arena;
    return usage;
}

}  // namespace zelvane::packed
