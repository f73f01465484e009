/*
 * Fetches previews for the library records on screen. Showing a card or regenerating one starts a
 * single task, which repeatedly picks a record, tries the store's cache and leaves a miss to be
 * generated on a later pass. Flags on the record carry its progress between passes, so the task
 * itself keeps no queue. It ends when no visible record needs work.
 */
#include "LibraryBrowser.hpp"

#include "studio/runtime/MainExecutor.hpp"

#include <exception>

namespace velbo {

// The preview worker: one task on the main thread that leaves it only while it awaits the
// store, one record at a time, cache lookups before generations.

bool LibraryBrowser::needsWork(const LibraryRecord& record) const {
    // A failed record stays out until regenerate() sets force, so an error is not retried in a
    // loop.
    return visible.count(record.id) && (record.force() || (!record.preview() && !record.error()));
}

LibraryBrowser::Record LibraryBrowser::next() const {
    std::vector<Record> candidates;
    for (const Record& record : records())
        if (needsWork(*record)) candidates.push_back(record);
    if (candidates.empty()) return nullptr;
    for (const Record& record : candidates)
        if (record->force()) return record;
    if (hovered())
        for (const Record& record : candidates)
            if (record->id == *hovered()) return record;
    for (const Record& record : candidates)
        if (!record->checked()) return record;
    return candidates.front();
}

void LibraryBrowser::display(LibraryRecord& record, bool shown) {
    if (shown) {
        visible.insert(record.id);
        schedule();
        return;
    }
    visible.erase(record.id);
    if (hovered() == record.id) hovered.set(std::nullopt);
    record.hoveredTime.reset();
    // Dropping the preview and the checked flag makes a card that reappears start again at the
    // cache.
    record.preview.set(std::nullopt);
    record.checked.set(false);
}

void LibraryBrowser::schedule() {
    if (!active || exporting || worker) return;
    worker = spawn(MainExecutor::shared(), work(QPointer<LibraryBrowser>(this)));
}

void LibraryBrowser::regenerate(LibraryRecord& record) {
    record.error.set(std::nullopt);
    record.force.set(true);
    schedule();
}

Task<> LibraryBrowser::work(QPointer<LibraryBrowser> browser) {
    if (!browser) co_return;
    // This reference keeps the store usable across an await even if the browser is destroyed
    // meanwhile.
    std::shared_ptr<LibraryPreviewStore> store = browser->store;
    while (!(co_await isCancelled()) && browser) {
        Record record = browser->next();
        if (!record) break;
        const bool generating = record->checked() || record->force();
        record->building.set(generating);
        try {
            std::optional<LibraryPreview> preview;
            if (generating) {
                record->force.set(false);
                preview = co_await store->generate(record->item());
            } else {
                preview = co_await store->cached(record->item());
            }
            co_await checkCancellation();
            // The card may have been hidden during the await; its result is then dropped, since
            // display() already reset the record.
            if (browser && browser->visible.count(record->id)) {
                record->checked.set(true);
                if (preview) record->install(std::move(*preview));
            }
            record->building.set(false);
        } catch (const CancellationError&) {
            record->building.set(false);
            co_return;
        } catch (const std::exception& error) {
            record->force.set(false);
            record->error.set(std::string(error.what()));
            record->building.set(false);
        }
    }
    // Emptying the handle lets schedule() start a new task later.
    if (browser && !(co_await isCancelled())) browser->worker = TaskHandle<>();
}

} // namespace velbo
