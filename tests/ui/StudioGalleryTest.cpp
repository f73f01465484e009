/*
 * Builds one window of samples from the UI kit and saves pictures of it as PNG files. The Gallery
 * constructor fills a single column from top to bottom: section() opens a titled block, and row()
 * gives a holder whose horizontal layout takes the samples. The test shows a fresh Gallery for
 * each scale and appearance, focuses one search field, grabs the picture and writes it to
 * VELBO_UI_GALLERY_DIR. It checks the picture's size, that the save worked and that dark and light
 * differ; no check compares the drawing with a reference.
 */
#include "UiTestSupport.hpp"

#include "ui/StudioButton.hpp"
#include "ui/StudioHairline.hpp"
#include "ui/StudioIcon.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioMessage.hpp"
#include "ui/StudioSearchField.hpp"
#include "ui/StudioSegmentedControl.hpp"
#include "ui/StudioSymbols.hpp"
#include "ui/StudioTaskProgress.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/ToolButton.hpp"
#include "ui/WindowDragArea.hpp"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace velbo {
namespace {

using Variant = StudioButtonStyle::Variant;

// A swatch of one palette colour over the window colour.
class Swatch : public QWidget {
public:
    // A bare QWidget has no size hint, so without this fixed size the stretch at the end of the
    // row would leave the swatch no room.
    explicit Swatch(const ThemeColor& color) : color_(color) { setFixedSize(28, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The colour is resolved against this widget at paint time, so the same swatch follows
        // whichever appearance its window has. fillRect blends by default, so a translucent colour
        // shows mixed with the window beneath it.
        painter.fillRect(rect(), color_.in(this));
    }

private:
    ThemeColor color_;
};

// Returns the holder rather than its layout. QWidget::layout() hands back a plain QLayout, which
// has no addStretch, so callers cast it to the QHBoxLayout installed here. The holder is made
// without a parent and gets one from the column, which must already belong to a widget.
QWidget* row(QVBoxLayout* column, int spacing = 8) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    // Without this the style's default margins would indent each row against the labels and
    // hairlines that sit directly in the column.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    column->addWidget(holder);
    return holder;
}

// The 6 points come on top of the column's own spacing, so a gap before a section is wider than
// one between rows.
void section(QVBoxLayout* column, const QString& title) {
    column->addSpacing(6);
    column->addWidget(new StudioHairline);
    auto* label = new StudioLabel(title);
    studioText(label, StudioTextStyle::caption);
    label->setColor(Theme::tertiary);
    column->addWidget(label);
}

// Every control of the kit in one window.
class Gallery : public QWidget {
public:
    // Widgets made here with a bare new are owned by nobody until a layout takes them; from then
    // on they are deleted together with the Gallery.
    Gallery() {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(20, 16, 20, 20);
        column->setSpacing(8);
        studioText(this, StudioTextStyle::body);

        // A header bar: drag strip behind, title, reload, export menu.
        auto* header = row(column);
        // The strip is a child of the header but is not added to its layout, so the layout never
        // moves it and its geometry is set by hand below. lower() keeps it behind the title and
        // buttons, which would otherwise be covered.
        auto* drag = new WindowDragArea({}, header);
        drag->lower();
        auto* title = new StudioLabel(QStringLiteral("一分钟看懂光合作用 · Velbo"));
        studioText(title, StudioTextStyle::title);
        header->layout()->addWidget(title);
        header->layout()->addWidget(new ToolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("重新加载  Ctrl+R"), std::nullopt, {}));
        static_cast<QHBoxLayout*>(header->layout())->addStretch();
        auto* exportMenu = new StudioButton(QStringLiteral("导出"), StudioButtonStyle(Variant::primary));
        exportMenu->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("square.and.arrow.up"), 13, StudioWeight::medium});
        exportMenu->setTrailingSymbol(StudioButton::Symbol{QStringLiteral("chevron.down"), 9, StudioWeight::bold});
        header->layout()->addWidget(exportMenu);
        header->layout()->addWidget(new StudioTaskProgress(QStringLiteral("导出"), 0.42, {}));
        // Wider than any header here needs, because nothing resizes the strip later. A child is
        // clipped to its parent, so the surplus beyond the header does not show.
        drag->setGeometry(0, 0, 2000, 40);

        section(column, QStringLiteral("文字样式 Text styles"));
        // std::pair deduces const char* for each sample, which gives the entries one common type
        // although the literals differ in length; a braced list in a range-for needs that.
        for (auto [style, sample] : {std::pair{StudioTextStyle::sectionTitle, "工程库 Library"},
                                     std::pair{StudioTextStyle::title, "场景列表 Scenes 12 章"},
                                     std::pair{StudioTextStyle::body, "正文：预览分辨率与导出帧率 1920 × 1080 · 60.0 fps"},
                                     std::pair{StudioTextStyle::control, "控件：循环播放 安全框与三分线"},
                                     std::pair{StudioTextStyle::caption, "说明：最近修改 2 分钟前"},
                                     std::pair{StudioTextStyle::timecode, "00:01:23.45 / 00:04:00.00"}}) {
            auto* label = new StudioLabel(QString::fromUtf8(sample));
            studioText(label, style);
            column->addWidget(label);
        }

        section(column, QStringLiteral("按钮 Buttons: primary secondary ghost outline danger · normal / active / disabled"));
        // State 0 is normal, 1 active and 2 disabled, in the order the section title gives. Each
        // pass adds one row with all five variants.
        for (int state = 0; state < 3; ++state) {
            auto* line = row(column);
            for (auto [variant, text] : {std::pair{Variant::primary, "打开工程…"}, std::pair{Variant::secondary, "工作区"},
                                         std::pair{Variant::ghost, "音轨"}, std::pair{Variant::outline, "工程库"},
                                         std::pair{Variant::danger, "清除标记"}}) {
                // Active is part of the style and is fixed at construction, while disabled is the
                // ordinary widget property set on the next line.
                auto* button = new StudioButton(QString::fromUtf8(text), StudioButtonStyle(variant, StudioControlSize::sm, false, state == 1));
                button->setEnabled(state != 2);
                if (variant == Variant::outline)
                    button->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("square.grid.2x2"), 12});
                line->layout()->addWidget(button);
            }
            static_cast<QHBoxLayout*>(line->layout())->addStretch();
        }
        auto* sizes = row(column);
        // Each size appears twice, as a text button and as a square one with only a symbol. The
        // symbol takes its size from metrics(size), so it grows with the button, and only the md
        // square is shown active.
        for (StudioControlSize size : studioControlSizes) {
            sizes->layout()->addWidget(new StudioButton(QStringLiteral("导出 Export"), StudioButtonStyle(Variant::secondary, size)));
            auto* square = new StudioButton(StudioButtonStyle(Variant::ghost, size, true, size == StudioControlSize::md));
            square->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("xmark.circle.fill"), metrics(size).icon});
            sizes->layout()->addWidget(square);
        }
        static_cast<QHBoxLayout*>(sizes->layout())->addStretch();

        section(column, QStringLiteral("工具按钮 Tool buttons and transport"));
        // A spacing of 2 instead of the default 8 keeps the transport buttons together as one
        // group.
        auto* tools = row(column, 2);
        tools->layout()->addWidget(new ToolButton(QStringLiteral("backward.end"), QStringLiteral("上一个场景边界  ↑"), std::nullopt, {}));
        tools->layout()->addWidget(new ToolButton(QStringLiteral("backward.frame"), QStringLiteral("上一帧  ←"), std::nullopt, {}));
        auto* play = new StudioButton(StudioButtonStyle(Variant::primary, StudioControlSize::md, true));
        play->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("play.fill"), 14, StudioWeight::medium});
        tools->layout()->addWidget(play);
        tools->layout()->addWidget(new ToolButton(QStringLiteral("forward.frame"), QStringLiteral("下一帧  →"), std::nullopt, {}));
        tools->layout()->addWidget(new ToolButton(QStringLiteral("forward.end"), QStringLiteral("下一个场景边界  ↓"), std::nullopt, {}));
        tools->layout()->addWidget(new StudioHairline(Qt::Vertical));
        // This button and the next two pass a bool where their neighbours pass std::nullopt. One
        // is true and two are false, so both values appear in the picture.
        tools->layout()->addWidget(new ToolButton(QStringLiteral("repeat"), QStringLiteral("循环播放  L"), true, {}));
        tools->layout()->addWidget(new ToolButton(QStringLiteral("speaker.wave.2"), QStringLiteral("仅静音预览"), false, {}));
        tools->layout()->addWidget(new ToolButton(QStringLiteral("viewfinder"), QStringLiteral("安全框与三分线"), false, {}));
        tools->layout()->addWidget(new ToolButton(QStringLiteral("camera"), QStringLiteral("保存当前帧 PNG  Ctrl+Shift+S"), std::nullopt, {}));
        tools->layout()->addWidget(new ToolButton(QStringLiteral("bookmark"), QStringLiteral("添加或移除标记  M"), std::nullopt, {}));
        tools->layout()->addWidget(new ToolButton(QStringLiteral("no.such.symbol"), QStringLiteral("占位"), std::nullopt, {}));
        static_cast<QHBoxLayout*>(tools->layout())->addStretch();

        section(column, QStringLiteral("分段控件 Segmented control · 搜索 Search"));
        auto* pickers = row(column, 12);
        // The options are internal ids and the function at the end turns them into the text shown.
        // It treats everything except "structure" as scenes, so a third option would need its own
        // branch.
        auto* structure = new StudioSegmentedControl(QStringLiteral("侧栏内容"), {"structure", "scenes"}, QStringLiteral("scenes"), {},
                                                     true, [](const QString& o) { return o == "structure" ? QStringLiteral("结构") : QStringLiteral("场景"); });
        structure->setFixedWidth(180);
        pickers->layout()->addWidget(structure);
        pickers->layout()->addWidget(new StudioSegmentedControl(QStringLiteral("比例"), {"16:9", "9:16", "1:1", "4:3"}, QStringLiteral("9:16"),
                                                                {"1:1"}, false));
        // The same four ratios with only 90 points, for the case where the row does not fit and
        // the control falls back to its menu.
        auto* narrow = new StudioSegmentedControl(QStringLiteral("比例"), {"16:9", "9:16", "1:1", "4:3"}, QStringLiteral("16:9"));
        narrow->setFixedWidth(90);
        pickers->layout()->addWidget(narrow);
        static_cast<QHBoxLayout*>(pickers->layout())->addStretch();
        auto* searches = row(column, 16);
        // row() sets zero margins, but the focus ring reaches 3 points beyond the field and would
        // be cut off at the holder's edge. Four points leave room for it.
        searches->layout()->setContentsMargins(4, 4, 4, 4);
        auto* empty = new StudioSearchField(QStringLiteral("搜索工程"), QStringLiteral("按标题或编号筛选"));
        empty->setFixedWidth(220);
        searches->layout()->addWidget(empty);
        // Kept in a member because focus cannot be given yet: the window has to be shown and
        // active first, which the test sees to.
        focused = new StudioSearchField(QStringLiteral("搜索工程"), QStringLiteral("按标题或编号筛选"));
        focused->setText(QStringLiteral("光合作用"));
        focused->setFixedWidth(220);
        searches->layout()->addWidget(focused);
        static_cast<QHBoxLayout*>(searches->layout())->addStretch();

        section(column, QStringLiteral("消息 Messages"));
        auto* info = new StudioMessage(QStringLiteral("已导出到 ~/Movies/photosynthesis.mp4"), false,
                                       {new StudioButton(QStringLiteral("在文件管理器中显示"), StudioButtonStyle(Variant::ghost))});
        column->addWidget(info);
        QString failure = QStringLiteral("工程无法加载：project.tsx 第 12 行的场景引用了不存在的资源文件 assets/leaf.png。"
                                         "请检查路径是否在工程文件夹内，或者重新导出素材后再试一次。");
        // The text is repeated three times so that it cannot fit on one line of the column, which
        // is 720 points wide (760 less two margins of 20).
        column->addWidget(new StudioMessage(failure + failure + failure, true,
                                            {new StudioButton(QStringLiteral("重试"), StudioButtonStyle(Variant::ghost))}));

        section(column, QStringLiteral("图标 Symbols (14 medium, 12 regular)"));
        // Has no parent until addLayout() below hands it to the column.
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(4);
        grid->setVerticalSpacing(2);
        QStringList names = StudioSymbols::names();
        for (int i = 0; i < names.size(); ++i) {
            for (int big = 0; big < 2; ++big) {
                auto* icon = new StudioIcon(names[i], big ? 14 : 12, big ? StudioWeight::medium : StudioWeight::regular);
                icon->setColor(big ? Theme::text : Theme::secondary);
                icon->setToolTip(names[i]);
                // Every symbol takes two cells, the small one directly above the big one, with 24
                // symbols to a band. Symbol 30 lies in the second band: its small icon goes to row
                // 2, column 6 and its big one to row 3, column 6.
                grid->addWidget(icon, (i / 24) * 2 + big, i % 24);
            }
        }
        column->addLayout(grid);

        section(column, QStringLiteral("调色板 Palette"));
        auto* swatches = row(column, 3);
        // The list holds pointers, so the colours are copied only once, into each swatch. The 23
        // swatches need 23 × 28 + 22 × 3 = 710 points and just fit the 720 available; a 24th would
        // need 741.
        for (const ThemeColor* color : {&Theme::window, &Theme::card, &Theme::raised, &Theme::floating, &Theme::stage,
                                         &Theme::text, &Theme::secondary, &Theme::tertiary, &Theme::quaternary, &Theme::hover,
                                         &Theme::hairline, &Theme::hairlineStrong, &Theme::accent, &Theme::onAccent,
                                         &Theme::accentInk, &Theme::activeFill, &Theme::activeBorder, &Theme::ok,
                                         &Theme::warning, &Theme::danger, &Theme::voice, &Theme::music, &Theme::effects})
            swatches->layout()->addWidget(new Swatch(*color));
        static_cast<QHBoxLayout*>(swatches->layout())->addStretch();
        // Takes up the spare height, so the rows above are not spread out over the window.
        column->addStretch();
    }

    // Owned by the Gallery through its parent chain. It only gains focus when the test asks for
    // it.
    StudioSearchField* focused;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::window.in(this));
    }
};

TEST(StudioGallery, RendersEveryControlInBothAppearancesAtOneAndTwoTimes) {
    // QImage::save does not create directories, so this has to come before the first save.
    QDir().mkpath(QStringLiteral(VELBO_UI_GALLERY_DIR));
    for (double scale : {1.0, 2.0}) {
        // Index 0 is dark and 1 is light. The pair lives outside the inner loop so that both can
        // be compared at the end of each scale.
        QImage images[2];
        for (Appearance appearance : {Appearance::dark, Appearance::light}) {
            Gallery gallery;
            gallery.resize(760, 1100);
            test::showOn(&gallery, scale, appearance);
            test::activate(&gallery);
            // Focus takes effect only in an active window, hence the order: show, activate, focus,
            // grab.
            gallery.focused->setFieldFocus(true);
            QImage image = test::grab(&gallery);
            // The picture is measured in device pixels. At scale 2 a window of 760 × 1100 must
            // give 1520 × 2200. The window's size is read again here because the layout may have
            // enlarged it.
            EXPECT_EQ(image.size(), gallery.size() * scale);
            QString name = QStringLiteral("%1/gallery-%2@%3x.png")
                               .arg(QStringLiteral(VELBO_UI_GALLERY_DIR),
                                    appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"))
                               .arg(scale);
            EXPECT_TRUE(image.save(name)) << name.toStdString();
            images[appearance == Appearance::dark ? 0 : 1] = image;
        }
        // Equal pictures would mean that the appearance never reached the widgets.
        EXPECT_NE(images[0], images[1]);
    }
}

} // namespace
} // namespace velbo
