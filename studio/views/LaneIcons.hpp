#pragma once

#include "studio/preview/ProjectInfo.hpp"
#include "studio/timeline/LaneLayout.hpp"

#include <QWidget>

#include <vector>

class QMenu;

namespace velbo {

class StudioButton;
class StudioModel;

// The narrow column left of the timeline's tracks: an icon for the filmstrip, the scene
// rows and the text lanes, and for every sound lane a menu to mute or solo it.
class LaneIcons : public QWidget {
    Q_OBJECT
public:
    LaneIcons(StudioModel& model, const ProjectInfo& info, const LaneLayout& layout, QWidget* parent = nullptr);

    // The sound's name in its menu: the lane's label, "参考" before it for a reference.
    static QString name(const StudioSound& sound);
    // 独听, 静音, 仅可独听, 正常 or 其他轨道独听.
    static QString state(const StudioModel& model, const StudioSound& sound);
    // The track button's help text: name, state and the sound's own name, as rich text
    // that shows the sound's name literally.
    static QString help(const StudioModel& model, const StudioSound& sound);
    // The menu's actions for the sound, rebuilt each time it opens.
    void fillMenu(QMenu& menu, const StudioSound& sound);

    // One button per sound, in the order of the project's sounds.
    const std::vector<StudioButton*>& trackButtons() const { return buttons_; }
    // The film, scene and text lanes' icons as the pointer and assistive tools meet them.
    const std::vector<QWidget*>& laneLabels() const { return laneLabels_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    StudioModel& model_;
    ProjectInfo info_;
    LaneLayout layout_;
    std::vector<StudioButton*> buttons_;
    std::vector<QWidget*> laneLabels_;
};

} // namespace velbo
