#pragma once

#include "Observed.hpp"
#include "engine/library/LibraryEntry.hpp"
#include "studio/library/LibraryPreview.hpp"

#include <QObject>

#include <filesystem>
#include <optional>
#include <string>

namespace velbo {

// One project of the library as its card shows it, on the main thread: the project's
// item and description, its newest export, and what the preview worker found. Equal
// writes notify nobody; `preview` notifies on every assignment.
class LibraryRecord final : public QObject, public ObservationRegistrar {
    Q_OBJECT

public:
    enum class Property { output, outputDetails, preview, aspect, title, duration, fps, error, building, force, checked };
    Q_ENUM(Property)

    using Path = std::filesystem::path;
    template <class T>
    using Value = Observed<T, Notify::onChange>;

    LibraryRecord(LibraryItem item, LibraryMetadata meta);

    const LibraryItem& item() const { return entry_.item; }
    const LibraryMetadata& meta() const { return entry_.meta; }
    // What the filters and order read; its title and ratio follow the observed ones.
    const LibraryEntry& entry() const { return entry_; }
    const std::string id;

    // Where the hover scrub shows, in seconds (written by the card; not observed).
    std::optional<double> hoveredTime;
    Value<std::optional<Path>> output{*this, p(Property::output)};
    Value<std::optional<std::string>> outputDetails{*this, p(Property::outputDetails)};
    Observed<std::optional<LibraryPreview>, Notify::always> preview{*this, p(Property::preview)};
    Value<std::optional<std::string>> aspect;
    Value<std::string> title{*this, p(Property::title)};
    Value<std::optional<double>> duration{*this, p(Property::duration)};
    Value<std::optional<double>> fps;
    Value<std::optional<std::string>> error{*this, p(Property::error)};
    Value<bool> building{*this, p(Property::building), false};
    Value<bool> force{*this, p(Property::force), false};
    Value<bool> checked{*this, p(Property::checked), false};

    // Shows a preview: its title, duration, ratio and rate replace the record's, and an
    // earlier failure is forgotten.
    void install(LibraryPreview preview);
    // `output` and `outputDetails` from the file system ("已导出 05-03 12.3 MB").
    void updateOutput();
    // "已导出", then " MM-DD" of the local date and " 12.3 MB" (decimal) when known.
    static std::string details(std::optional<std::chrono::system_clock::time_point> modified,
                               std::optional<std::uintmax_t> size);

signals:
    void changed(velbo::LibraryRecord::Property property);

private:
    static constexpr int p(Property property) { return static_cast<int>(property); }
    void didChange(int property) override;

    LibraryEntry entry_;
};

} // namespace velbo
