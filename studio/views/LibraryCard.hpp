#pragma once

#include "studio/model/LibraryRecord.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace velbo {

class LibraryBrowser;
class StudioModel;

// The hover scrub over a card's picture: where the pointer came in and, once it moved
// more than 1.5 % of the width from there, where it is (fractions of the width).
struct LibraryScrub {
    std::optional<double> origin;
    std::optional<double> fraction;

    // The frame of `count` the scrub shows; none before scrubbing begins.
    std::optional<int> index(int count) const;
    // The pointer at `p` (clamped to 0...1); true when `fraction` changed.
    bool move(double p);
};

// One project of the library: its 16:9 picture (poster, spinner or failure, the current
// badge, the time badge, the scrub bar) and three lines below it. Hovering sideways scrubs
// the preview frames; a click opens the project, at the scrubbed time when scrubbing.
class LibraryCard final : public QWidget {
    Q_OBJECT

public:
    LibraryCard(StudioModel& model, std::shared_ptr<LibraryRecord> row, QWidget* parent = nullptr);
    ~LibraryCard() override;

    const std::shared_ptr<LibraryRecord>& row() const { return row_; }
    void setToolbarFocused(bool focused);
    const LibraryScrub& scrub() const { return scrub_; }

    // What the card shows, derived from the record and the model.
    bool current() const;
    bool hover() const;
    bool focused() const;
    std::optional<std::string> status() const;
    std::string subtitle() const;
    std::string details() const;
    std::optional<double> scrubTime() const;
    // The duration badge ("01:23") or, while scrubbing, the frame's time ("00:04.27").
    std::optional<std::string> badge() const;
    QString accessibilityLabel() const;
    QString accessibilityValue() const;
    // The default press, then "快速查看上次导出" with an export and "重新生成预览" unless building.
    QStringList accessibilityActions() const;
    void accessibilityAction(const QString& name);
    // The context menu's entries with their enabled state, in order (separators empty).
    std::vector<std::pair<QString, bool>> menuEntries() const;
    // The folder the file actions name: the entry file's folder for an example.
    std::filesystem::path folder() const;

    // The picture's frame in the card.
    QRectF picture() const;
    // Pointer over the picture at x (card coordinates), or leaving it.
    void hoverPicture(std::optional<double> x);
    void open();
    void regenerate();
    void copyPath();

    static constexpr double textHeight = 72;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void changed();
    LibraryBrowser& browser() const;

    StudioModel& model_;
    std::shared_ptr<LibraryRecord> row_;
    bool toolbarFocused_ = false;
    LibraryScrub scrub_;
    std::optional<double> lastTime_;
    bool shown_ = false;
};

} // namespace velbo
