/*
 * Lists the layers of the model's frame and, below them, the selected layer's place and size. A
 * click only writes the model's selection; the model's change signal then leads to refresh, which
 * restyles the rows and fills the details, so a selection made elsewhere takes the same path.
 * LazyRows calls makeRow when a row first comes into view, so a new row takes its whole look from
 * the model. Wherever the selection serves as an index, it passes through validSelection first.
 */
#include "LayerInspector.hpp"

#include "LazyRows.hpp"
#include "engine/base/NumberText.hpp"
#include "studio/model/StudioModel.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioHairline.hpp"
#include "ui/StudioIcon.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/PlainToolTip.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace velbo {

namespace {

// Checks the selection against the present layers: with 3 of them, 0 to 2 pass, while -1, 3 or no
// selection give nullopt.
std::optional<std::size_t> validSelection(const StudioModel& model) {
    auto s = model.selected();
    if (!s || *s < 0 || *s >= static_cast<std::int64_t>(model.layers().size())) return std::nullopt;
    return static_cast<std::size_t>(*s);
}

} // namespace

LayerInspector::LayerInspector(StudioModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedWidth(panelWidth);
    studioText(this, StudioTextStyle::control);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    header->setFixedHeight(40);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    auto* title = new StudioLabel(QStringLiteral("图层"));
    studioText(title, StudioTextStyle::title);
    count_ = new StudioLabel;
    count_->setFont(studioMonospacedFont(font().pixelSize()));
    count_->setColor(Theme::tertiary);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(count_);
    column->addWidget(header);

    // Rows are 28 high with 2 between them, so row 3 starts at 90.
    list_ = new LazyRows({28, 2, 8, 0}, [this](int index) { return makeRow(index); });
    column->addWidget(list_, 1);
    hairline_ = new StudioHairline(Qt::Horizontal);
    column->addWidget(hairline_);

    details_ = new QWidget;
    auto* grid = new QGridLayout(details_);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    const char* names[] = {"X", "Y", "W", "H"};
    for (int i = 0; i < 4; ++i) {
        auto* name = new StudioLabel(QString::fromLatin1(names[i]));
        values_[i] = new StudioLabel;
        for (auto* label : {name, values_[i]}) {
            label->setFont(studioMonospacedFont(spec(StudioTextStyle::caption).size));
            label->setColor(Theme::secondary);
        }
        grid->addWidget(name, i / 2, (i % 2) * 2);
        grid->addWidget(values_[i], i / 2, (i % 2) * 2 + 1);
    }
    // An empty fifth column takes the spare width, which keeps the names and values together at
    // the left.
    grid->setColumnStretch(4, 1);
    column->addWidget(details_);

    connect(&model, &StudioModel::changed, this, [this](StudioModel::Property property) {
        using P = StudioModel::Property;
        // New layers update the row texts but leave the scroll position alone; just a newly set
        // selection scrolls the list.
        if (property == P::layers || property == P::info) refresh(true, false);
        if (property == P::selected) refresh(false, model_.selected().has_value());
    });
    // The signal reports later changes, so the state the model already has is read here.
    refresh(true, false);
}

// Scales each axis by its own ratio: a project 1920 wide previewed at 960 turns x 100 into 200.
// The casts keep the divisions in floating point, and the preview's width and height must not be
// zero.
QRectF LayerInspector::nativeBounds(QRectF b, const ProjectInfo& info) {
    double sx = static_cast<double>(info.nativeWidth) / info.width;
    double sy = static_cast<double>(info.nativeHeight) / info.height;
    return QRectF(b.x() * sx, b.y() * sy, b.width() * sx, b.height() * sy);
}

QString LayerInspector::number(double value) { return QString::fromStdString(NumberText::fixed(value, 0)); }

QString LayerInspector::detailText() const {
    // isHidden looks at the grid's own state, so the text can be read before the panel is on
    // screen; isVisible would also need every parent shown.
    if (details_->isHidden()) return {};
    return QStringLiteral("X %1 Y %2 W %3 H %4")
        .arg(values_[0]->text(), values_[1]->text(), values_[2]->text(), values_[3]->text());
}

// The index must be below the number of layers, which holds because refresh gives the list exactly
// that count.
QWidget* LayerInspector::makeRow(int index) {
    // An empty optional equals no index, so without a valid selection no row is active.
    bool selected = validSelection(model_) == static_cast<std::size_t>(index);
    const std::string& label = model_.layers()[static_cast<std::size_t>(index)].label;
    auto* button = new StudioButton(StudioButtonStyle(StudioButtonStyle::Variant::ghost, StudioControlSize::sm, false, selected));
    button->setToolTip(plainToolTip(QString::fromStdString(label)));
    button->setAccessibleName(QString::fromStdString(label));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    auto* icon = new StudioIcon(QStringLiteral("square.on.square"), 12);
    icon->setColor(selected ? Theme::accentInk : Theme::tertiary);
    auto* text = new StudioLabel(QString::fromStdString(label));
    // refresh finds the label again by this name to change its text in place.
    text->setObjectName(QStringLiteral("layerLabel"));
    text->setFont(font());
    for (QWidget* part : {static_cast<QWidget*>(icon), static_cast<QWidget*>(text)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    row->addWidget(text, 1);
    // The selection is compared at the time of the click, as it may have changed since the row was
    // built. Clicking the selected row clears it.
    connect(button, &StudioButton::clicked, this, [this, index] {
        if (validSelection(model_) == static_cast<std::size_t>(index)) model_.selected.set(std::nullopt);
        else model_.selected.set(index);
    });
    return button;
}

// With rows set, the row count and labels follow the layers; without it just the active look does.
// With scroll set, a valid selection is brought into view. The details are brought up to date
// either way.
void LayerInspector::refresh(bool rows, bool scroll) {
    count_->setText(QString::number(model_.layers().size()));
    auto selected = validSelection(model_);
    // Rows are keyed by index: a new frame's layers update the rows in place, and a new
    // selection restyles them (a row may be the sender of the click that got here).
    if (rows) list_->setCount(static_cast<int>(model_.layers().size()));
    // A row not built yet is null and is skipped; makeRow gives it the current look later.
    for (int i = 0; i < list_->count(); ++i)
        if (auto* button = qobject_cast<StudioButton*>(list_->row(i))) {
            bool on = selected == static_cast<std::size_t>(i);
            StudioButtonStyle style = button->buttonStyle();
            // Restyles just the rows whose state flips: going from layer 2 to layer 5 touches two
            // at most.
            if (style.active != on) {
                style.active = on;
                button->setButtonStyle(style);
                if (auto* icon = button->findChild<StudioIcon*>()) icon->setColor(on ? Theme::accentInk : Theme::tertiary);
            }
            if (!rows) continue;
            QString label = QString::fromStdString(model_.layers()[static_cast<std::size_t>(i)].label);
            auto* text = button->findChild<StudioLabel*>(QStringLiteral("layerLabel"));
            if (!text || text->text() == label) continue;
            text->setText(label);
            button->setToolTip(plainToolTip(label));
            button->setAccessibleName(label);
        }
    hairline_->setVisible(selected.has_value() && model_.info());
    details_->setVisible(selected.has_value() && model_.info());
    if (selected && model_.info()) {
        QRectF r = nativeBounds(model_.layers()[*selected].bounds, *model_.info());
        double v[] = {r.x(), r.y(), r.width(), r.height()};
        for (int i = 0; i < 4; ++i) values_[i]->setText(number(v[i]));
    }
    if (scroll && selected) {
        // The details just shown take their room first.
        layout()->activate();
        list_->ensureRowVisible(static_cast<int>(*selected));
    }
}

// This colour also shows behind the rows, because LazyRows turns off the background fill of its
// viewport and content.
void LayerInspector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::card.in(this));
}

} // namespace velbo
