/*
 * Loads a folder's projects into records and answers which of them to show. startLoad spawns load
 * on the main thread; load has scan do the slow work on the thread pool, then checks for
 * cancellation before it fills the observed values. cancelLoad waits for that scan, so the browser
 * can be freed afterwards. The filter queries build a LibraryOrder from the current settings, give
 * it plain entry pointers and turn its choice back into records through pick.
 */
#include "LibraryBrowser.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/library/LibraryText.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "studio/runtime/ThreadPool.hpp"

#include <algorithm>
#include <unordered_map>

namespace velbo {

LibraryBrowser::LibraryBrowser(std::shared_ptr<LibraryPreviewStore> store_) : store(std::move(store_)) {}

// May block until a running scan notices its cancellation.
LibraryBrowser::~LibraryBrowser() {
    worker.cancel();
    cancelLoad();
}

void LibraryBrowser::startLoad(Path folder, std::optional<Path> current, std::optional<std::string> entry, bool exportingNow) {
    loadTask.cancel();
    loadTask = spawn(MainExecutor::shared(), load(std::move(folder), std::move(current), std::move(entry), exportingNow));
}

void LibraryBrowser::cancelLoad() {
    loadTask.cancel();
    // Taken out of the member first, so a repeated call finds an empty handle and does not wait
    // again.
    TaskHandle<> scanning = std::exchange(scanning_, TaskHandle<>());
    scanning.cancel();
    if (!scanning) return;
    try {
        scanning.wait();
    } catch (...) {
        // Its end is all that matters here.
    }
}

void LibraryBrowser::didChange(int property) { emit changed(static_cast<Property>(property)); }

Task<std::vector<std::pair<LibraryItem, LibraryMetadata>>> LibraryBrowser::scan(Path folder) {
    co_await resumeOn(ThreadPool::shared());
    CancellationToken token = co_await currentToken();
    std::vector<std::pair<LibraryItem, LibraryMetadata>> described;
    std::vector<LibraryItem> items;
    try {
        items = LibraryItem::discover(folder, token.flag());
    } catch (const RuzodiError&) {
        // Discovery cut short by the flag can surface as an ordinary error; it is rethrown as a
        // cancellation so that load does not show it as a failure.
        if (token.isCancelled()) throw CancellationError();
        throw;
    }
    for (LibraryItem& item : items) {
        if (token.isCancelled()) throw CancellationError();
        // The metadata is built from the item before the item is moved into the pair.
        LibraryMetadata meta(item, token.flag());
        described.emplace_back(std::move(item), std::move(meta));
    }
    co_return described;
}

Task<> LibraryBrowser::load(Path folder, std::optional<Path> current, std::optional<std::string> entry, bool exportingNow) {
    // Spawned tasks start later: the browser may be gone by then.
    CancellationToken token = co_await currentToken();
    if (token.isCancelled()) co_return;
    stop();
    exporting = exportingNow;
    // Reloading the same folder keeps the filters, focus and expansion; only a different folder
    // resets them.
    if (path() != folder) {
        resetFilters();
        expanded.set(false);
        path.set(folder);
    }
    loading.set(true);
    failure.set(std::nullopt);
    std::vector<std::pair<LibraryItem, LibraryMetadata>> found;
    try {
        // Run as a task of its own, so that cancelLoad can wait for it; it shares this
        // load's cancellation.
        auto scanned = std::make_shared<std::vector<std::pair<LibraryItem, LibraryMetadata>>>();
        // The lambda captures nothing: its coroutine can outlive the lambda object, so the folder
        // and the result vector are passed as parameters, which the coroutine keeps itself.
        TaskHandle<> scanning = spawn(
            ThreadPool::shared(),
            [](Path from, std::shared_ptr<std::vector<std::pair<LibraryItem, LibraryMetadata>>> out) -> Task<> {
                *out = co_await scan(std::move(from));
            }(folder, scanned),
            token);
        // Stored before the await, so cancelLoad can find the scan while this load is suspended.
        scanning_ = scanning;
        co_await scanning;
        // Back on the main thread: nothing of the browser is touched before this check.
        co_await checkCancellation();
        found = std::move(*scanned);
    } catch (const CancellationError&) {
        // loading stays as it is, since a newer load may have set it by now or the browser may be
        // gone.
        co_return;
    } catch (const std::exception& error) {
        // A scan that failed after its load was cancelled may outlive the browser.
        if (token.isCancelled()) co_return;
        failure.set(std::string(error.what()));
        loading.set(false);
        co_return;
    }
    std::vector<Record> made;
    made.reserve(found.size());
    for (auto& [item, meta] : found) {
        auto record = std::make_shared<LibraryRecord>(std::move(item), std::move(meta));
        record->updateOutput();
        made.push_back(std::move(record));
    }
    records.set(std::move(made));
    active = true;
    // Only the first record that matches the open project counts. It gets the focus only if the
    // current query and aspect let it through, so a filtered-out card is never focused here.
    for (const Record& record : records()) {
        if (!record->item().matches(current, entry)) continue;
        if (record->entry().nested()) expanded.set(true);
        if (record->entry().matches(LibraryText::trimmed(query()), aspect())) focus.set(record->id);
        break;
    }
    loading.set(false);
}

// load runs this before each scan, so the old folder's records are gone while the new ones are
// being read.
void LibraryBrowser::stop() {
    active = false;
    worker.cancel();
    worker = TaskHandle<>();
    visible.clear();
    hovered.set(std::nullopt);
    records.set({});
}

void LibraryBrowser::setExporting(bool on) {
    exporting = on;
    if (on) {
        worker.cancel();
        worker = TaskHandle<>();
        return;
    }
    // `exporting` is already false here, and the outputs are read again before the worker is
    // scheduled.
    for (const Record& record : records()) record->updateOutput();
    schedule();
}

// Leaves `recent` and `expanded` alone; load resets `expanded` itself when the folder changes.
void LibraryBrowser::resetFilters() {
    query.set(std::string());
    aspect.set(LibraryAspect::all);
    focus.set(std::nullopt);
}

LibraryOrder LibraryBrowser::order() const {
    LibraryOrder order;
    order.query = query();
    order.aspect = aspect();
    order.recent = recent();
    order.expanded = expanded();
    order.hovered = hovered();
    order.focus = focus();
    return order;
}

// The pointers borrow from the records and are valid only as long as those records live.
std::vector<const LibraryEntry*> LibraryBrowser::entries() const {
    std::vector<const LibraryEntry*> out;
    out.reserve(records().size());
    for (const Record& record : records()) out.push_back(&record->entry());
    return out;
}

// Matches entries by address, not by content, so `chosen` must point into the current records;
// other pointers are dropped. The result keeps the order of `chosen`, which carries LibraryOrder's
// sorting over to the records.
std::vector<LibraryBrowser::Record> LibraryBrowser::pick(const std::vector<const LibraryEntry*>& chosen) const {
    std::unordered_map<const LibraryEntry*, const Record*> byEntry;
    byEntry.reserve(records().size());
    for (const Record& record : records()) byEntry.emplace(&record->entry(), &record);
    std::vector<Record> out;
    out.reserve(chosen.size());
    for (const LibraryEntry* entry : chosen)
        if (auto found = byEntry.find(entry); found != byEntry.end()) out.push_back(*found->second);
    return out;
}

bool LibraryBrowser::filtering() const { return order().filtering(); }
bool LibraryBrowser::showExtras() const { return order().showExtras(entries()); }
std::vector<LibraryBrowser::Record> LibraryBrowser::matches() const { return pick(order().matches(entries())); }
std::vector<LibraryBrowser::Record> LibraryBrowser::ordered() const { return pick(order().ordered(entries())); }

// Null when the order selects nothing, as with no records to pick from.
LibraryBrowser::Record LibraryBrowser::selected() const {
    const LibraryEntry* entry = order().selected(entries());
    if (!entry) return nullptr;
    auto chosen = pick({entry});
    return chosen.empty() ? nullptr : chosen.front();
}

// Null when no record has the id, for instance after stop has emptied the list.
LibraryBrowser::Record LibraryBrowser::record(const std::string& id) const {
    for (const Record& record : records())
        if (record->id == id) return record;
    return nullptr;
}

} // namespace velbo
