/*
 * Records path, lane, length, device, inode, size and times of the plan's clips in plan order, so
 * two snapshots compare equal when duration and every input match; one unsuitable clip makes the
 * whole result empty.
 */
#include "SoundRevision.hpp"

#include <sys/stat.h>

namespace velbo {

std::optional<SoundRevision> SoundRevision::of(const AudioPlan& plan, double duration) {
    if (plan.clips.empty() || !plan.effects.empty()) return std::nullopt;
    SoundRevision revision;
    revision.duration_ = duration;
    for (const AudioPlan::Clip& clip : plan.clips) {
        if (!clip.direct() || clip.peak()) return std::nullopt;
        struct stat st {};
        // lstat describes a link itself, so a link fails the regular-file test.
        if (::lstat(clip.url.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        revision.inputs_.push_back({clip.url, clip.lane, clip.duration, static_cast<std::int64_t>(st.st_dev),
                                    static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
                                    st.st_ctim.tv_sec, st.st_mtim.tv_sec, st.st_ctim.tv_nsec, st.st_mtim.tv_nsec});
    }
    return revision;
}

} // namespace velbo
