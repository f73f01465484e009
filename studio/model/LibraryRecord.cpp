/*
 * Keeps a record's observed values, the entry behind them and the change signal in step. A
 * notifying write reaches didChange, which updates the entry before emitting, so a listener that
 * filters at once reads the new title or ratio. Previews arrive through install and exports
 * through updateOutput.
 */
#include "LibraryRecord.hpp"

#include "LibraryOutput.hpp"

#include "engine/base/NumberText.hpp"

#include <cstdio>
#include <ctime>
#include <system_error>

namespace velbo {

// entry_ is the last member declared, so the item and metadata are moved only after id, aspect and
// fps have read them.
LibraryRecord::LibraryRecord(LibraryItem item, LibraryMetadata meta)
    : id(item.id()), aspect(*this, p(Property::aspect), LibraryAspect::label(meta.width, meta.height)),
      fps(*this, p(Property::fps), meta.fps), entry_(std::move(item), std::move(meta)) {}

void LibraryRecord::didChange(int property) {
    // The filters read the entry: keep its title and ratio those shown.
    if (property == p(Property::title)) entry_.title = title();
    if (property == p(Property::aspect)) entry_.aspect = aspect();
    emit changed(static_cast<Property>(property));
}

void LibraryRecord::install(LibraryPreview shown) {
    duration.set(shown.duration);
    title.set(shown.title);
    aspect.set(LibraryAspect::label(shown.width, shown.height));
    fps.set(shown.fps);
    error.set(std::nullopt);
    // Set last because it notifies on every assignment: listeners then find the other values
    // already in place.
    preview.set(std::move(shown));
}

std::string LibraryRecord::details(std::optional<std::chrono::system_clock::time_point> modified,
                                   std::optional<std::uintmax_t> size) {
    std::string text = "已导出";
    char buffer[64];
    if (modified) {
        std::time_t seconds = std::chrono::system_clock::to_time_t(*modified);
        std::tm local{};
        if (localtime_r(&seconds, &local)) {
            // tm_mon counts from 0, so May is 4 and prints as 05.
            std::snprintf(buffer, sizeof buffer, " %02d-%02d", local.tm_mon + 1, local.tm_mday);
            text += buffer;
        }
    }
    if (size) {
        text += " " + NumberText::fixed(static_cast<double>(*size) / 1'000'000.0, 1) + " MB";
    }
    return text;
}

void LibraryRecord::updateOutput() {
    output.set(LibraryOutput::latest(entry_.item));
    // Cleared before the early returns, which would otherwise leave the previous movie's details.
    outputDetails.set(std::nullopt);
    if (!output()) return;
    std::error_code failed;
    auto status = std::filesystem::status(*output(), failed);
    if (failed || !std::filesystem::exists(status)) return;
    std::optional<std::chrono::system_clock::time_point> modified;
    auto written = std::filesystem::last_write_time(*output(), failed);
    if (!failed) modified = std::chrono::file_clock::to_sys(written);
    std::optional<std::uintmax_t> size;
    auto bytes = std::filesystem::file_size(*output(), failed);
    if (!failed) size = bytes;
    if (!modified && !size) return;
    outputDetails.set(details(modified, size));
}

} // namespace velbo
