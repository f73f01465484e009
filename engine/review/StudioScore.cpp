/*
 * Renders the mix, its stems and the reference tracks into a working folder, then moves the
 * finished files to their final names. Names are worked out and checked first, since a clash
 * should surface before the rendering. The moves refuse to replace anything, which also covers a
 * file that appears after the check. If one fails, the files already moved are removed again, so
 * the caller gets the full set or an error.
 */
#include "StudioScore.hpp"

#include "StudioSound.hpp"

#include "engine/audio/AudioMixer.hpp"
#include "engine/base/JSONWriter.hpp"
#include "engine/base/OutputFile.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/bindings/RuzodiProject.hpp"

#include <map>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace velbo {

namespace fs = std::filesystem;

namespace {

// Looks at the name itself without following a link, so a dangling link counts as occupied. A
// failed lookup of any kind reads as free.
bool somethingAt(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// <base>.<prefix><lane>.wav for each lane, beside the mix.
std::map<AudioLane, fs::path> paths(const std::vector<AudioLane>& lanes, const std::string& prefix, const fs::path& base) {
    std::map<AudioLane, fs::path> out;
    for (AudioLane lane : lanes) {
        fs::path file = base;
        file += "." + prefix + std::string(rawValue(lane)) + ".wav";
        bool added = out.emplace(lane, file).second;
        // Two tracks on one lane would share a file name, and the later would overwrite the
        // earlier in the working folder.
        if (!added) throw RuzodiError("Duplicate audio output: " + file.string());
    }
    return out;
}

nlohmann::json names(const std::map<AudioLane, fs::path>& files) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [lane, file] : files) out[std::string(rawValue(lane))] = file.string();
    return out;
}

} // namespace

std::string StudioScore::run(const fs::path& directory, const std::optional<std::string>& entry, const fs::path& output,
                             const std::optional<fs::path>& referenceRoot, bool synthesize, const std::atomic<bool>* cancel) {
    // Tested again with the other targets below; this early test spares opening the project.
    if (somethingAt(output)) throw RuzodiError("Output already exists: " + output.string());
    RuzodiProject project(directory, entry);
    AudioPlan plan = project.audioPlan(false, std::nullopt, std::nullopt, false, cancel);
    if (plan.empty()) throw RuzodiError("Project has no audio");

    std::vector<std::string> warnings;
    auto references = StudioSound::referenceTracks(project, plan, referenceRoot, synthesize, warnings, cancel);

    std::vector<AudioLane> stemLanes = plan.lanes();
    // With nothing but the master lane, a stem would repeat the mix.
    if (stemLanes == std::vector<AudioLane>{AudioLane::master}) stemLanes.clear();
    std::vector<AudioLane> referenceLanes;
    for (const auto& sound : references) referenceLanes.push_back(sound->lane());
    // The extension is dropped before lane names are added: an output of out/mix.wav gives names
    // starting with out/mix.
    fs::path base = output.parent_path() / output.stem();
    std::map<AudioLane, fs::path> stemPaths = paths(stemLanes, "", base);
    std::map<AudioLane, fs::path> referencePaths = paths(referenceLanes, "reference.", base);

    // The mix, then stems and reference stems in lane order; moved in the other way round.
    std::vector<fs::path> targets{output};
    for (AudioLane lane : stemLanes) targets.push_back(stemPaths.at(lane));
    for (AudioLane lane : referenceLanes) targets.push_back(referencePaths.at(lane));
    for (const fs::path& target : targets)
        if (somethingAt(target)) throw RuzodiError("Output already exists: " + target.string());

    OutputFile::WorkingFolder folder(output.parent_path());
    // The targets share one folder and differ in name, so the file name alone is a unique key
    // here.
    auto staged = [&](const fs::path& target) { return folder.path() / target.filename(); };

    // The stems are captured during the same pass that writes the mix, so the plan is not mixed
    // again for each lane.
    std::set<AudioLane> recording(stemLanes.begin(), stemLanes.end());
    AudioMixer mixer(plan, 0, project.duration(), recording, cancel);
    std::map<AudioLane, fs::path> stemFiles;
    for (const auto& [lane, file] : stemPaths) stemFiles.emplace(lane, staged(file));
    mixer.write(staged(output), stemFiles);

    for (const auto& sound : references) {
        auto target = referencePaths.find(sound->lane());
        if (target == referencePaths.end()) throw RuzodiError("Missing reference lane");
        // References are mixed from 0 over the full project duration, the same span as the mix.
        AudioMixer reference(AudioPlan::renderedTrack(sound->url(), sound->lane()), 0, project.duration(), {}, cancel);
        reference.write(staged(target->second));
    }

    nlohmann::json report = {{"samples", mixer.count()},
                             {"mix", output.string()},
                             {"stems", names(stemPaths)},
                             {"references", names(referencePaths)},
                             {"warnings", warnings}};
    // The text is built before the moves, so an error here leaves no output in place.
    std::string json = JSONWriter::write(report);

    std::vector<fs::path> moved;
    try {
        // Going backwards makes the mix the last file to appear, so once it exists its stems and
        // references are already there.
        for (auto target = targets.rbegin(); target != targets.rend(); ++target) {
            OutputFile::moveNoReplace(staged(*target), *target);
            moved.push_back(*target);
        }
    } catch (...) {
        std::error_code ignored;
        // Only files this run put in place are listed in moved. Removal errors are ignored so that
        // the original error reaches the caller.
        for (const fs::path& file : moved) fs::remove(file, ignored);
        throw;
    }
    return json;
}

} // namespace velbo
