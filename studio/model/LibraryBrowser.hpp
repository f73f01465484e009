#pragma once

#include "LibraryRecord.hpp"
#include "Observed.hpp"

#include "engine/library/LibraryOrder.hpp"
#include "studio/library/LibraryPreviewStore.hpp"
#include "studio/runtime/Task.hpp"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velbo {

// The state behind the library screen, on the main thread: one record per project of
// the loaded folder, the filters and order, focus and hover, the last load's state, and
// the one preview worker that gives visible cards their previews from the store.
class LibraryBrowser final : public QObject, public ObservationRegistrar {
    Q_OBJECT

public:
    enum class Property {
        records, query, aspect, recent, expanded, focus, hovered, refresh, loading, failure, searchRequest, path, columns,
    };
    Q_ENUM(Property)

    using Path = std::filesystem::path;
    using Record = std::shared_ptr<LibraryRecord>;
    template <class T>
    using Value = Observed<T, Notify::onChange>;

    explicit LibraryBrowser(std::shared_ptr<LibraryPreviewStore> store);
    ~LibraryBrowser() override;

    const std::shared_ptr<LibraryPreviewStore> store;
    Observed<std::vector<Record>, Notify::always> records{*this, p(Property::records)};
    Value<std::string> query{*this, p(Property::query)};
    Value<LibraryAspect> aspect{*this, p(Property::aspect), LibraryAspect::all};
    Value<bool> recent{*this, p(Property::recent), true};
    Value<bool> expanded{*this, p(Property::expanded), false};
    Value<std::optional<std::string>> focus{*this, p(Property::focus)};
    Value<std::optional<std::string>> hovered{*this, p(Property::hovered)};
    // Raised by one to reload the folder.
    Value<std::int64_t> refresh{*this, p(Property::refresh), 0};
    Value<bool> loading{*this, p(Property::loading), false};
    Value<std::optional<std::string>> failure{*this, p(Property::failure)};
    // Raised by one to give the search field the keyboard focus.
    Value<std::int64_t> searchRequest{*this, p(Property::searchRequest), 0};
    bool controlsFocused = false;
    Value<std::optional<Path>> path{*this, p(Property::path)};
    Value<std::int64_t> columns{*this, p(Property::columns), 1};
    // The ids of the cards on screen.
    std::set<std::string> visible;
    TaskHandle<> worker;
    // The running load, spawned by `startLoad`.
    TaskHandle<> loadTask;
    bool active = false;
    bool exporting = false;

    // Cancels the running load and starts `load` on the main thread in its place.
    void startLoad(Path folder, std::optional<Path> current, std::optional<std::string> entry, bool exporting);
    // Cancels the running load and waits until its work off the main thread has ended;
    // what is left of it on the main thread then ends without touching the browser, so
    // the browser may be freed right after.
    void cancelLoad();
    // Lists and describes `folder` off the main thread, then shows its records; focuses
    // the open project's record. A cancelled load changes nothing more, and one
    // cancelled before it started does not touch the browser.
    Task<> load(Path folder, std::optional<Path> current, std::optional<std::string> entry, bool exporting);
    // The folder's items and their descriptions, in discovery order, off the main thread.
    static Task<std::vector<std::pair<LibraryItem, LibraryMetadata>>> scan(Path folder);
    // Cancels the worker and forgets the records, the visible cards and the hover.
    void stop();
    // An export started (the worker stops) or ended (exports are read again, the worker resumes).
    void setExporting(bool on);
    void resetFilters();

    // The filters and order over the records (LibraryOrder).
    bool filtering() const;
    bool showExtras() const;
    std::vector<Record> matches() const;
    std::vector<Record> ordered() const;
    Record selected() const;
    Record record(const std::string& id) const;

    // A card came on screen or left it.
    void display(LibraryRecord& record, bool shown);
    // Starts the worker when it may run and none runs.
    void schedule();
    // The record the worker handles next: forced, then hovered, then unchecked, then any.
    Record next() const;
    // What a card's "重新生成预览" does.
    void regenerate(LibraryRecord& record);

signals:
    void changed(velbo::LibraryBrowser::Property property);

private:
    static constexpr int p(Property property) { return static_cast<int>(property); }
    void didChange(int property) override;
    LibraryOrder order() const;
    std::vector<Record> pick(const std::vector<const LibraryEntry*>& entries) const;
    std::vector<const LibraryEntry*> entries() const;
    bool needsWork(const LibraryRecord& record) const;
    static Task<> work(QPointer<LibraryBrowser> browser);
    // The current load's scan off the main thread, for `cancelLoad` to wait on.
    TaskHandle<> scanning_;
};

} // namespace velbo
