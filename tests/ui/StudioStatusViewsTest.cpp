/*
 * Checks the task progress row and the message view by building each one, driving it through its
 * public calls and reading back the child widgets it exposes. Tables of cases drive the clamping,
 * cutting and icon tests, each loop building a fresh widget per case. Text and size are checked on
 * widgets that are not shown. The ground colour needs a real window: test::showOn applies the
 * appearance and waits for exposure before a pixel is grabbed.
 */
#include "UiTestSupport.hpp"

#include "ui/StudioButton.hpp"
#include "ui/StudioClampedLabel.hpp"
#include "ui/StudioIcon.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioMessage.hpp"
#include "ui/StudioTaskProgress.hpp"
#include "ui/ToolButton.hpp"

#include <QAccessible>
#include <QProgressBar>
#include <QVBoxLayout>

#include <limits>

namespace velbo {
namespace {

TEST(StudioTaskProgress, ClampsProgressAndShowsWholePercentages) {
    struct Case {
        double progress;
        double stored;
        const char* percent;
        bool barFull;
    };
    // The label rounds to whole percents while the bar keeps finer steps, so the two may disagree
    // near the ends. At 0.004 the label reads 0% but the bar has left its minimum; at 0.996 the
    // label reads 100% but the bar is not yet full. NaN must be stored as 0, as it would otherwise
    // slip through ordinary comparisons.
    const Case cases[] = {
        {-0.2, 0, "0%", false},
        {1.7, 1, "100%", true},
        {std::numeric_limits<double>::quiet_NaN(), 0, "0%", false},
        {0.004, 0.004, "0%", false},
        {0.5, 0.5, "50%", false},
        {0.996, 0.996, "100%", false},
        {1, 1, "100%", true},
    };
    // The default locale is shared by the whole process, so it is set back after the loop. EXPECT
    // checks carry on after a failure, which lets a failing case still reach that reset.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    for (const Case& c : cases) {
        StudioTaskProgress row(QStringLiteral("导出"), c.progress, {});
        SCOPED_TRACE(c.progress);
        EXPECT_EQ(row.progress(), c.stored);
        EXPECT_EQ(row.percentLabel()->text(), QString::fromUtf8(c.percent));
        // Comparing two booleans tests both directions: the bar is full when the case says so and
        // short of full when it does not.
        EXPECT_EQ(row.bar()->value() == row.bar()->maximum(), c.barFull);
        EXPECT_EQ(row.bar()->value() == row.bar()->minimum(), c.stored == 0);
    }
    QLocale::setDefault(QLocale::c());
}

TEST(StudioTaskProgress, FormatsThePercentageInTheLocalesOwnForm) {
    // German separates number and sign with a no-break space, so an ordinary space would fail
    // here. Turkish puts the sign first, which rules out simply appending it to the number.
    EXPECT_EQ(StudioTaskProgress::percentText(0.5, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("50\u00A0%"));
    EXPECT_EQ(StudioTaskProgress::percentText(0.5, QLocale(QLocale::Turkish, QLocale::Turkey)), QStringLiteral("%50"));
    EXPECT_EQ(StudioTaskProgress::percentText(0.25, QLocale(QLocale::English, QLocale::UnitedStates)), QStringLiteral("25%"));
}

TEST(StudioTaskProgress, NamesItsCancelButtonAfterTheTaskAndKeepsItsWidth) {
    int cancelled = 0;
    StudioTaskProgress row(QStringLiteral("导出"), 0, [&] { ++cancelled; });
    EXPECT_EQ(row.cancelButton()->toolTip(), QStringLiteral("取消导出"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row.cancelButton())->text(QAccessible::Name), QStringLiteral("取消导出"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row.bar())->text(QAccessible::Name), QStringLiteral("导出"));
    // click() runs its handler before returning, so the counter can be read at once.
    row.cancelButton()->click();
    EXPECT_EQ(cancelled, 1);

    // The width is taken at 0%, the shortest text, and must still hold at 7%, 42% and 100%, so the
    // row does not shift as the digits grow.
    int width = row.sizeHint().width();
    for (double p : {0.07, 0.42, 1.0}) {
        row.setProgress(p);
        EXPECT_EQ(row.sizeHint().width(), width) << p;
    }
    EXPECT_EQ(row.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(row.percentLabel()->width(), 38);

    // With no title there is nothing to name, so the tooltip is the bare verb.
    StudioTaskProgress untitled(QString(), 0.3, {});
    EXPECT_EQ(untitled.cancelButton()->toolTip(), QStringLiteral("取消"));
}

TEST(StudioMessage, CutsALongMessageAfterFourLinesAndKeepsItWholeInTheTooltip) {
    QString sentence = QStringLiteral("工程无法加载：第 12 行的场景引用了不存在的资源文件。");
    QString longText;
    for (int i = 0; i < 12; ++i) longText += sentence;
    struct Case {
        QString text;
        int lines;
        bool cut;
    };
    // The limit is reached in two ways: by wrapping one long paragraph and by explicit line
    // breaks, where six lines are cut to four. The last case fills exactly four lines and must
    // stay uncut, which pins the boundary.
    const Case cases[] = {
        {sentence, 1, false},
        {longText, StudioMessage::maximumLines, true},
        {QStringLiteral("一\n二\n三\n四\n五\n六"), StudioMessage::maximumLines, true},
        {QStringLiteral("一\n二\n三\n四"), 4, false},
    };
    for (const Case& c : cases) {
        StudioMessage message(c.text);
        StudioClampedLabel* label = message.text();
        int lines = 0;
        QString shown = label->shownText(400, &lines);
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.cut);
        EXPECT_EQ(shown == c.text, !c.cut);
        // A tooltip may carry its text as markup, so it is turned back to plain text before the
        // comparison.
        EXPECT_EQ(test::tooltipText(label->toolTip()), c.text);
        // A narrower label wraps more and needs at least as much height. Equality is allowed
        // because text cut at the line limit has the same number of lines at both widths.
        EXPECT_LE(label->heightForWidth(400), label->heightForWidth(200));
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
}

TEST(StudioMessage, InformationAndFailureFormsDifferInIconColourAndGround) {
    struct Case {
        bool failure;
        const char* symbol;
        const ThemeColor& iconColor;
        const char* iconName;
    };
    const Case cases[] = {
        {false, "info.circle", Theme::secondary, "提示"},
        {true, "exclamationmark.triangle.fill", Theme::danger, "错误"},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(480, 60);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The button starts as primary so that the later style check proves the message restyles
        // its actions to small outline buttons.
        auto* retry = new StudioButton(QStringLiteral("重试"), StudioButtonStyle(StudioButtonStyle::Variant::primary));
        auto* message = new StudioMessage(QStringLiteral("无法读取工程"), c.failure, {retry});
        layout->addWidget(message);
        test::showOn(&window, 1, Appearance::light);
        EXPECT_EQ(message->icon()->symbol(), QString::fromLatin1(c.symbol));
        EXPECT_EQ(message->icon()->color(), c.iconColor);
        EXPECT_EQ(message->icon()->accessibleName(), QString::fromUtf8(c.iconName));
        EXPECT_EQ(retry->buttonStyle(), StudioButtonStyle(StudioButtonStyle::Variant::outline, StudioControlSize::sm));
        EXPECT_GT(retry->x(), 480 / 2) << "actions sit at the trailing edge";

        QColor ground = test::grab(message).pixelColor(2, 2);
        QColor expected = Theme::raised.resolve(Appearance::light);
        if (c.failure) {
            QColor tint = Theme::danger.resolve(Appearance::light);
            tint.setAlphaF(0.12f);
            // The expected ground is the danger colour at 12% over the window colour, so each
            // channel is 0.12 of the tint plus 0.88 of what lies beneath.
            expected = test::over(tint, Theme::window.resolve(Appearance::light));
        }
        EXPECT_TRUE(test::near(ground, expected)) << c.failure;
    }
}

} // namespace
} // namespace velbo
