#include "StoryEvents.hpp"

#include "CardSurface.hpp"
#include "StoryPlainButton.hpp"

#include "studio/timeline/Timestamp.hpp"
#include "ui/StudioClampedLabel.hpp"
#include "ui/StudioIcon.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"

#include <QBoxLayout>
#include <QPainter>

namespace velbo {

namespace {

StudioLabel* plain(const QString& text, std::optional<ThemeColor> color, QWidget* parent) {
    auto* label = new StudioLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setColor(color);
    return label;
}

// Monospaced digits at the caption size.
QFont digits() { return studioMonospacedFont(spec(StudioTextStyle::caption).size); }


} // namespace

StoryEvents::StoryEvents(const StoryGraph::Chapter& chapter, std::vector<StoryGraph::Event> marks, QString captionLabel,
                         std::function<void(double)> seek, QWidget* parent)
    : QScrollArea(parent), events_(chapter.events), captionLabel_(std::move(captionLabel)), seek_(std::move(seek)) {
    events_.insert(events_.end(), marks.begin(), marks.end());
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new CardSurface;
    studioText(content_, StudioTextStyle::caption);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(14, 4, 14, 4);
    column_->setSpacing(0);
    setWidget(content_);
    rebuild();
}

QString StoryEvents::tooltip(const StoryGraph::Event& event) {
    QString text = QString::fromStdString(event.title) + QStringLiteral("  ·  ") + QString::fromStdString(timestamp(event.at));
    if (event.end) text += QStringLiteral(" – ") + QString::fromStdString(timestamp(*event.end));
    return text;
}

QAbstractButton* StoryEvents::header(Kind kind) const {
    for (const auto& [k, button] : headers_)
        if (k == kind) return button;
    return nullptr;
}

void StoryEvents::rebuild() {
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    headers_.clear();
    rows_.clear();
    if (events_.empty()) {
        auto* none = plain(QStringLiteral("本章暂无时间线事件"), Theme::tertiary, content_);
        none->setContentsMargins(8, 8, 8, 8);
        column_->addWidget(none);
    }
    for (Kind kind : {Kind::subtitle, Kind::mark, Kind::audio, Kind::cue}) {
        std::vector<const StoryGraph::Event*> group;
        for (const auto& event : events_)
            if (event.kind == kind) group.push_back(&event);
        if (group.empty()) continue;
        bool isOpen = open_ == kind;
        auto* header = new StoryPlainButton(content_);
        header->setFixedHeight(26);
        auto* chevron = new StudioIcon(isOpen ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 9,
                                       StudioWeight::regular, header);
        chevron->setColor(Theme::secondary);
        header->row()->addWidget(chevron);
        QString heading = kind == Kind::cue     ? QStringLiteral("事件")
                          : kind == Kind::audio ? QStringLiteral("声音")
                          : kind == Kind::mark  ? QStringLiteral("标记")
                                                : captionLabel_;
        header->row()->addWidget(plain(heading, Theme::secondary, header));
        header->row()->addStretch(1);
        auto* count = plain(QString::number(group.size()), Theme::secondary, header);
        count->setFont(digits());
        header->row()->addWidget(count);
        connect(header, &QAbstractButton::clicked, this, [this, kind] {
            open_ = open_ == kind ? std::nullopt : std::optional<Kind>(kind);
            rebuild();
        });
        column_->addWidget(header);
        headers_.emplace_back(kind, header);
        if (!isOpen) continue;
        for (const StoryGraph::Event* event : group) {
            auto* row = new StoryPlainButton(content_);
            row->row()->setContentsMargins(0, 5, 0, 5);
            auto* time = plain(QString::fromStdString(timestamp(event->at)), Theme::tertiary, row);
            time->setFont(digits());
            time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            time->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            row->row()->addWidget(time, 0, Qt::AlignTop);
            auto* title = new StudioClampedLabel(QString::fromStdString(event->title), 2, row);
            title->setTextFormat(Qt::PlainText);
            title->setTextInteractionFlags(Qt::NoTextInteraction);
            title->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->row()->addWidget(title, 1);
            row->setToolTip(tooltip(*event));
            row->setObjectName(QString::fromStdString(event->id));
            double at = event->at;
            connect(row, &QAbstractButton::clicked, this, [this, at] { seek_(at); });
            column_->addWidget(row);
            rows_.push_back(row);
        }
    }
    column_->addStretch(1);
    // Shown now rather than on the next turn of the event loop, so the list is whole at once.
    for (int k = 0; k < column_->count(); ++k)
        if (QWidget* part = column_->itemAt(k)->widget()) part->show();
}

} // namespace velbo
