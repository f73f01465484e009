#pragma once

#include "studio/runtime/Task.hpp"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace velbo {

class LibraryCard;
class LibraryRecord;
class StudioButton;
class StudioSearchField;
class StudioSegmentedControl;
class StudioTaskProgress;
class StudioModel;

// The library screen: a toolbar (folder, aspect filter, search, order, refresh), a band
// for the export's progress or a notice, and a grid of project cards that builds cards
// only near the visible area, or the empty or failure state. Everything it shows lives in
// the browser and the model; it keeps them told of the columns, the focus and the window.
class StudioLibrary final : public QWidget {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    StudioLibrary(StudioModel& model, Path directory, bool standalone, QWidget* parent = nullptr);
    ~StudioLibrary() override;

    void setDirectory(Path directory);
    const Path& directory() const { return directory_; }

    // Columns of cards for a grid this wide: (width − 30) ÷ 270, at least one.
    static int columnsFor(double width);
    // The toolbar's compact form below this width.
    static constexpr double compactBelow = 980;
    bool compact() const { return compact_; }

    StudioSearchField* search() const { return search_; }
    StudioSegmentedControl* aspectControl() const { return aspect_; }
    StudioButton* sortMenu() const { return sort_; }
    StudioButton* folderMenu() const { return folder_; }
    StudioButton* backButton() const { return back_; }
    QWidget* emptyState() const { return empty_; }
    QScrollArea* gallery() const { return scroll_; }
    // The cards built now, by record id.
    const std::map<std::string, LibraryCard*>& cards() const { return cards_; }
    LibraryCard* card(const std::string& id) const;
    // Starts loading the folder again (the window does this when shown or asked).
    void reload();
    const TaskHandle<>& loadTask() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildBar();
    void refreshBar();
    void refreshBand();
    void refreshContent();
    void layoutGrid();
    void placeCards();
    void scrollTo(const std::string& id);
    void syncFocus();

    StudioModel& model_;
    Path directory_;
    bool standalone_;
    bool compact_ = false;
    bool wasExporting_ = false;
    QMetaObject::Connection focusWatch_;

    QWidget* bar_;
    QHBoxLayout* barRow_;
    StudioButton* back_ = nullptr;
    QWidget* backLine_ = nullptr;
    StudioButton* folder_ = nullptr;
    StudioSegmentedControl* aspect_ = nullptr;
    StudioSearchField* search_ = nullptr;
    StudioButton* sort_ = nullptr;
    QVBoxLayout* band_;
    QWidget* bandWidget_ = nullptr;
    StudioTaskProgress* progress_ = nullptr;
    QWidget* loadingPane_;
    QWidget* empty_ = nullptr;
    QVBoxLayout* contentColumn_;
    QScrollArea* scroll_;
    QWidget* canvas_;
    // The grid's sections: where each shown record's card goes.
    struct Slot {
        std::shared_ptr<LibraryRecord> record;
        QRect frame;
    };
    std::vector<Slot> slots_;
    std::vector<QWidget*> decorations_;
    std::map<std::string, LibraryCard*> cards_;
};

} // namespace velbo
