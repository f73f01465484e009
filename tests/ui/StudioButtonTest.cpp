/*
 * Tests the studio buttons on two levels. The style tests pass a state to `look` and compare the
 * returned values, with no widget involved. The widget tests show real buttons, send them events
 * and compare grabbed pixels with theme colours resolved for the dark appearance, or question them
 * through Qt's accessibility interface. The reduced motion setting is shared by the whole process,
 * so tests that change it set it back to false at their end.
 */
#include "UiTestSupport.hpp"

#include "ui/StudioAccessibility.hpp"
#include "ui/StudioButton.hpp"
#include "ui/ToolButton.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QEnterEvent>
#include <QHBoxLayout>

#include <limits>

namespace velbo {
namespace {

using Variant = StudioButtonStyle::Variant;

// Turns a colour into a word so that the table below stays readable and a failure names what was
// found. Comparison is by value and the first match wins, so if two theme colours were equal the
// later name would never be returned. A colour missing from the list gives "other".
std::string nameOf(const std::optional<ThemeColor>& color) {
    if (!color) return "clear";
    const std::pair<const ThemeColor*, const char*> names[] = {
        {&Theme::accent, "accent"}, {&Theme::onAccent, "onAccent"},     {&Theme::accentInk, "accentInk"},
        {&Theme::text, "text"},     {&Theme::secondary, "secondary"},   {&Theme::tertiary, "tertiary"},
        {&Theme::raised, "raised"}, {&Theme::activeFill, "activeFill"}, {&Theme::danger, "danger"},
        {&Theme::hairlineStrong, "hairlineStrong"},
    };
    for (auto [color2, name] : names)
        if (*color2 == *color) return name;
    return "other";
}

// The rows cover the places where one state overrides another. A disabled ghost button ignores
// hover and press: no layer, opacity 0.45, scale 1. An active ghost gets no layer from hovering
// alone, but does when pressed. Higher contrast gives primary, secondary and outline a tertiary
// border, while a ghost stays without one.
TEST(StudioButtonStyle, ResolvesFillLabelLayersAndBorderFromTheState) {
    struct Case {
        Variant variant;
        bool active, enabled, hovering, pressed, contrast;
        const char *fill, *label, *border;
        double hover, opacity, scale;
    };
    const Case cases[] = {
        // variant, active, enabled, hovering, pressed, contrast → fill, label, border, hover layer, opacity, scale
        {Variant::primary, false, true, false, false, false, "accent", "onAccent", "clear", 0, 1, 1},
        {Variant::primary, true, true, false, false, false, "accent", "onAccent", "clear", 0, 1, 1},
        {Variant::secondary, false, true, true, false, false, "raised", "text", "clear", 1, 1, 1},
        {Variant::secondary, true, true, false, false, false, "activeFill", "accentInk", "clear", 0, 1, 1},
        {Variant::ghost, false, true, false, false, false, "clear", "secondary", "clear", 0, 1, 1},
        {Variant::ghost, false, true, true, false, false, "clear", "text", "clear", 1, 1, 1},
        {Variant::ghost, false, false, true, true, false, "clear", "secondary", "clear", 0, 0.45, 1},
        {Variant::ghost, true, true, true, false, false, "activeFill", "accentInk", "clear", 0, 1, 1},
        {Variant::ghost, true, true, true, true, false, "activeFill", "accentInk", "clear", 1, 1, 0.98},
        {Variant::outline, false, true, false, false, false, "clear", "text", "hairlineStrong", 0, 1, 1},
        {Variant::outline, false, true, false, false, true, "clear", "text", "tertiary", 0, 1, 1},
        {Variant::danger, true, true, false, false, false, "activeFill", "danger", "clear", 0, 1, 1},
        {Variant::danger, false, false, false, true, false, "clear", "danger", "clear", 0, 0.45, 1},
        {Variant::secondary, false, true, false, false, true, "raised", "text", "tertiary", 0, 1, 1},
        {Variant::primary, true, true, false, false, true, "accent", "onAccent", "tertiary", 0, 1, 1},
        {Variant::ghost, false, true, false, false, true, "clear", "secondary", "clear", 0, 1, 1},
    };
    for (const Case& c : cases) {
        StudioButtonStyle style(c.variant, StudioControlSize::sm, false, c.active);
        // In order: enabled, reduced motion, device scale, higher contrast.
        StudioButtonStyle::Environment env{c.enabled, false, 1, c.contrast};
        StudioButtonStyle::Look look = style.look(c.pressed, c.hovering, env);
        // Names the row in each failure message, since all rows share the same checks.
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.variant) << " active " << c.active << " enabled "
                                          << c.enabled << " hovering " << c.hovering << " pressed " << c.pressed
                                          << " contrast " << c.contrast);
        EXPECT_EQ(nameOf(look.fill), c.fill);
        EXPECT_EQ(nameOf(look.foreground), c.label);
        EXPECT_EQ(nameOf(look.border), c.border);
        EXPECT_EQ(look.hoverOpacity, c.hover);
        EXPECT_EQ(look.opacity, c.opacity);
        EXPECT_EQ(look.scale, c.scale);
    }
}

TEST(StudioButtonStyle, PressScalesOnlyWithMotion) {
    StudioButtonStyle style(Variant::secondary);
    EXPECT_EQ(style.look(true, false, {true, false, 1, false}).scale, 0.98);
    // Only the second flag differs from the call above. `look` takes pressed first and hovering
    // second, so the layer expected here comes from the press alone.
    StudioButtonStyle::Look reduced = style.look(true, false, {true, true, 1, false});
    EXPECT_EQ(reduced.scale, 1);
    EXPECT_EQ(reduced.hoverOpacity, 1) << "the press layer still switches";
}

// The width is 1 / scale, but at most 1: scale 2 gives 0.5, while 0.5 would give 2 and is held at
// 1. Zero and NaN have no usable quotient and must also give 1.
TEST(StudioButtonStyle, BordersAreOneDevicePixelAndNeverWiderThanAPoint) {
    const std::pair<double, double> cases[] = {
        {1, 1}, {2, 0.5}, {3, 1.0 / 3}, {0.5, 1}, {0, 1}, {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (auto [scale, width] : cases) {
        StudioButtonStyle::Look look =
            StudioButtonStyle(Variant::outline).look(false, false, {true, false, scale, false});
        EXPECT_DOUBLE_EQ(look.borderWidth, width) << scale;
    }
}

// Checks the size hint, so no window is needed. The width of a label depends on the font, so for
// text the test only asks for more than the padding on both sides.
TEST(StudioButton, TakesTheHeightOfItsSizeAndIconOnlyASquare) {
    struct Case {
        StudioControlSize size;
        bool iconOnly;
        int width;  // 0: whatever the label needs
        int height;
    };
    const Case cases[] = {
        {StudioControlSize::xs, false, 0, 24}, {StudioControlSize::sm, false, 0, 28},
        {StudioControlSize::md, false, 0, 32}, {StudioControlSize::lg, false, 0, 40},
        {StudioControlSize::xs, true, 24, 24}, {StudioControlSize::md, true, 32, 32},
    };
    for (const Case& c : cases) {
        StudioButton button(c.iconOnly ? QString() : QStringLiteral("打开工程…"),
                            StudioButtonStyle(Variant::secondary, c.size, c.iconOnly));
        // An icon-only button has no text, so the symbol is its whole content.
        if (c.iconOnly) button.setLeadingSymbol(StudioButton::Symbol{QStringLiteral("xmark.circle.fill"), 12});
        QSize hint = button.sizeHint();
        EXPECT_EQ(hint.height(), c.height);
        if (c.width) EXPECT_EQ(hint.width(), c.width);
        else EXPECT_GT(hint.width(), 2 * metrics(c.size).paddingX);
    }
}

// A button on its own in a window of the appearance, at 1x.
struct Shown {
    QWidget window;
    // Owned by `window`, which becomes its parent through the layout; the pointer is valid as long
    // as this struct lives.
    StudioButton* button;
    explicit Shown(const StudioButtonStyle& style, const QString& text = QStringLiteral("导出")) {
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(10, 10, 10, 10);
        button = new StudioButton(text, style);
        layout->addWidget(button);
        test::showOn(&window, 1);
    }
    // Sends the event straight to the button, so no real pointer is needed and the handler has run
    // when this returns.
    void hover(bool on) {
        if (on) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(button, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(button, &leave);
        }
    }
};

TEST(StudioButton, DisabledDrawsAtReducedOpacityWithoutTheHoverLayer) {
    // Without motion the hover layer is at full strength at once, so the grabs below need no
    // waiting.
    StudioAccessibility::shared().setReduceRuzodi(true);
    Shown shown(StudioButtonStyle(Variant::primary));
    QPoint fill(3, 3);  // inside the plate, clear of the label and the corner
    QColor window = Theme::window.resolve(Appearance::dark);
    QColor accent = Theme::accent.resolve(Appearance::dark);
    EXPECT_TRUE(test::near(test::grab(shown.button).pixelColor(fill), accent));

    shown.hover(true);
    QColor lit = test::grab(shown.button).pixelColor(fill);
    EXPECT_TRUE(test::near(lit, test::over(Theme::hover.resolve(Appearance::dark), accent)));

    // Disabled while still hovered, so this also shows that the layer goes away.
    shown.button->setEnabled(false);
    QImage disabled = test::grab(shown.button);
    // The expected colour is the accent at 45% over the window; `accent` is changed only here,
    // after its last use as an opaque colour.
    accent.setAlphaF(0.45f);
    EXPECT_TRUE(test::near(disabled.pixelColor(fill), test::over(accent, window)));
    shown.hover(false);
    // The whole image is compared exactly, unlike the single pixels above.
    EXPECT_EQ(test::grab(shown.button), disabled) << "hovering a disabled button changes nothing";
    // An EXPECT that fails does not leave the test, so this line is still reached. An ASSERT added
    // above could return early and leave the setting on for later tests.
    StudioAccessibility::shared().setReduceRuzodi(false);
}

TEST(StudioButton, HoverLayerFadesInWithMotionAndSwitchesAtOnceWithout) {
    QPoint fill(3, 3);
    // A ghost button has no fill at rest, so the window's colour shows through at the sampled
    // point.
    QColor clear = Theme::window.resolve(Appearance::dark);
    QColor lit = test::over(Theme::hover.resolve(Appearance::dark), clear);
    for (bool reduce : {false, true}) {
        StudioAccessibility::shared().setReduceRuzodi(reduce);
        Shown shown(StudioButtonStyle(Variant::ghost));
        EXPECT_TRUE(test::near(test::grab(shown.button).pixelColor(fill), clear));
        shown.hover(true);
        QColor first = test::grab(shown.button).pixelColor(fill);
        // This grab follows the event with no event loop in between. An animation has had almost
        // no time to advance, while a direct switch must already be complete.
        if (reduce) EXPECT_TRUE(test::near(first, lit)) << "the layer switches at once";
        else EXPECT_TRUE(test::near(first, clear)) << "the layer starts to fade in from nothing";
        // Runs the event loop so that the fade can proceed, and fails if the final colour is not
        // reached before the timeout.
        EXPECT_TRUE(QTest::qWaitFor([&] { return test::near(test::grab(shown.button).pixelColor(fill), lit, 1); }));
    }
    StudioAccessibility::shared().setReduceRuzodi(false);
}

TEST(StudioButton, RingsKeyboardFocusAndTakesNoFocusFromAClick) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* first = new ToolButton(QStringLiteral("backward.frame"), QStringLiteral("上一帧  ←"), std::nullopt, {});
    auto* second = new ToolButton(QStringLiteral("forward.frame"), QStringLiteral("下一帧  →"), std::nullopt, {});
    layout->addWidget(first);
    layout->addWidget(second);
    test::showOn(&window, 1);
    // Keyboard focus is only given to widgets in the active window.
    test::activate(&window);
    QColor ink = Theme::accentInk.resolve(Appearance::dark);
    // At the middle of a button 28 wide.
    QPoint edge(14, 1);  // on the ring, just inside the top of the outline

    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_FALSE(second->hasFocus()) << "a click leaves the keyboard focus where it was";
    EXPECT_FALSE(test::near(test::grab(second).pixelColor(edge), ink, 40));

    // Tab moves on from the widget that has focus, so the first button must hold it before the key
    // is sent.
    first->setFocus(Qt::TabFocusReason);
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(test::near(test::grab(second).pixelColor(edge), ink, 40));
    // The ring follows the focus and must be gone from the button just left.
    EXPECT_FALSE(test::near(test::grab(first).pixelColor(edge), ink, 40));
}

// The spoken name is the part of the title before the first double space, so "上一帧  ←  (备用)" is
// read as "上一帧", and a title that starts with the spaces has an empty name. The tooltip keeps the
// full title. The state has three values: absent means the button is not checkable and has no
// spoken value, while false and true are read as off and on.
TEST(ToolButton, ReadsItsNameBeforeTheShortcutAndItsOnOffValue) {
    struct Case {
        const char* title;
        std::optional<bool> active;
        const char *name, *value;
    };
    const Case cases[] = {
        {"添加或移除标记  M", std::nullopt, "添加或移除标记", ""},
        {"循环播放  L", false, "循环播放", "已关闭"},
        {"循环播放  L", true, "循环播放", "已开启"},
        {"安全框与三分线", std::nullopt, "安全框与三分线", ""},
        {"  Ctrl+R", std::nullopt, "", ""},
        {"上一帧  ←  (备用)", std::nullopt, "上一帧", ""},
    };
    for (const Case& c : cases) {
        QString title = QString::fromUtf8(c.title);
        ToolButton button(QStringLiteral("repeat"), title, c.active, {});
        // Qt keeps and owns this interface, so the test must not delete it.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&button);
        ASSERT_NE(a, nullptr);
        SCOPED_TRACE(c.title);
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(a->text(QAccessible::Value), QString::fromUtf8(c.value));
        EXPECT_EQ(button.toolTip(), title);
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_EQ(a->state().checkable, c.active.has_value());
        // Comparing the optional with true gives false when it is empty, so no separate check is
        // needed.
        EXPECT_EQ(a->state().checked, c.active == true);
        EXPECT_EQ(button.buttonStyle().active, c.active == true) << "absent counts as off";
    }
}

TEST(ToolButton, IsAGhostSquareThatRunsItsActionFromClickAndAssistiveTechnology) {
    int runs = 0;
    ToolButton button(QStringLiteral("arrow.clockwise"), QStringLiteral("重新加载  Ctrl+R"), std::nullopt, [&] { ++runs; });
    // The same 28 as the `sm` height in the size test above.
    EXPECT_EQ(button.sizeHint(), QSize(28, 28));
    EXPECT_EQ(button.buttonStyle().variant, Variant::ghost);
    button.click();
    // The count is read right after this with no event loop in between, so the action has to run
    // before the call returns.
    QAccessible::queryAccessibleInterface(&button)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(runs, 2);
    button.setEnabled(false);
    // Qt ignores `click` on a disabled button, so the count stays at 2.
    button.click();
    EXPECT_EQ(runs, 2);
}

} // namespace
} // namespace velbo
