#include "StudioModel.hpp"

namespace velbo {

// SEAM: the file actions come with export; until then every panel is cancelled and
// nothing is exported.
void StudioModel::choose() {}
void StudioModel::chooseReferences() {}
void StudioModel::create(RuzodiProject::Template) {}
std::optional<StudioModel::Path> StudioModel::exportDestination(const std::string&, bool, bool,
                                                                const std::optional<std::string>&) {
    return std::nullopt;
}
void StudioModel::save(bool, bool) {}
void StudioModel::exportTo(const Path&, bool, bool) {}
void StudioModel::exportJob(Path, std::optional<std::string>, Path, std::optional<double>, std::optional<HalfOpenRange>) {}

} // namespace velbo
