#pragma once

#include "support/TimelineProject.hpp"

#include "studio/model/StudioModel.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <QDir>

#include <memory>

namespace velbo::test {

// A 10 s timeline at 60 fps: three scenes (the second at 1.0–1.5 s), cues, text lines
// and, when asked, three sound lanes.
inline ProjectInfo viewsInfo(bool sounds) {
    ProjectInfo info = timelineInfo(600);
    info.width = 1920;
    info.height = 1080;
    info.scenes = {{"intro", "开场 Intro", 0, 1}, {"turn", "转折", 1, 0.5}, {"close", "尾声", 1.5, 8.5}};
    info.cues = {{"鼓点", 2, 3.5}, {"hit", 6, std::nullopt}};
    info.subtitles = {{"你好，世界", 0.5, 2.5}, {"第二句字幕", 4, 6}};
    if (sounds) {
        info.sounds = {soundOf(AudioLane::master, {clipOf("/sounds/bed.wav", AudioLane::master, 0, 10)}),
                       soundOf(AudioLane::voice, {clipOf("/sounds/line1.wav", AudioLane::voice, 0.5, 2),
                                                  clipOf("/sounds/line2.wav", AudioLane::voice, 4, 3)}),
                       soundOf(AudioLane::music, {clipOf("/sounds/theme.wav", AudioLane::music, 0, 10)}, true)};
    }
    return info;
}

// A model with the project open and the whole timeline as work area.
inline std::unique_ptr<StudioModel> openModel(const ProjectInfo& info) {
    auto model = std::make_unique<StudioModel>();
    model->info.set(info);
    model->area.set(ClosedRange{0, info.timeline.count - 1});
    return model;
}

// Where screenshots go: <folder>/<view>-<appearance>@<scale>x.png.
inline QString shotPath(const QString& view, Appearance appearance, double scale,
                        const QString& folder = QStringLiteral(VELBO_SHOTS_DIR)) {
    QDir().mkpath(folder);
    return QStringLiteral("%1/%2-%3@%4x.png")
        .arg(folder, view, appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"))
        .arg(static_cast<int>(scale));
}

} // namespace velbo::test
