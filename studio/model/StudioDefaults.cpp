/*
 * Stores string settings in a single file, opening a new QSettings on it for each call, so calls
 * share nothing but the path in file_. Text passes between UTF-8 and QString on the way in and
 * out.
 */
#include "StudioDefaults.hpp"

#include "engine/base/UserFolders.hpp"

#include <QSettings>
#include <QString>
#include <QUrl>


namespace velbo {

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString name(const std::filesystem::path& file) { return QString::fromStdString(file.string()); }

} // namespace

StudioDefaults::StudioDefaults() : file_(userFile()) {}

StudioDefaults::StudioDefaults(Path file) : file_(std::move(file)) {}

StudioDefaults::Path StudioDefaults::userFile() {
    return UserFolders::config().value_or(Path("/tmp")) / "velbo" / "studio.conf";
}

std::string StudioDefaults::pathKey(std::string_view prefix, const Path& path) {
    // With the prefix "studio.movie." and the path "/a b", the key becomes
    // "studio.movie.%2Fa%20b".
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(path.string()));
    return std::string(prefix) + encoded.toStdString();
}

std::optional<std::string> StudioDefaults::text(std::string_view key) const {
    QSettings settings(name(file_), QSettings::NativeFormat);
    const QVariant value = settings.value(qt(key));
    // A missing key and a value of another type both count as no text: an unquoted a,b in the
    // file, for instance, is read as a string list.
    if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

void StudioDefaults::setText(std::string_view key, std::string_view value) {
    QSettings settings(name(file_), QSettings::NativeFormat);
    settings.setValue(qt(key), qt(value));
    settings.sync();
}

void StudioDefaults::remove(std::string_view key) {
    QSettings settings(name(file_), QSettings::NativeFormat);
    settings.remove(qt(key));
    settings.sync();
}

} // namespace velbo
