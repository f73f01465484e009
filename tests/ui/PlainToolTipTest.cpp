#include "ui/PlainToolTip.hpp"

#include <QTextDocument>

#include <gtest/gtest.h>

namespace velbo {
namespace {

// What a tooltip shows for its text: rich text when it looks like markup, else as is.
QString shown(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

TEST(PlainToolTip, ShowsTheTextAsWritten) {
    for (const QString& text : {QStringLiteral("<img src=x>&A"), QStringLiteral("<b>副歌</b> &amp; 高潮"),
                                QStringLiteral("01 Opening  ·  00:04.50"), QStringLiteral("第一行\n第二行"),
                                QStringLiteral("/tmp/a<b>/project.tsx")}) {
        EXPECT_EQ(shown(plainToolTip(text)), text) << text.toStdString();
        EXPECT_TRUE(Qt::mightBeRichText(plainToolTip(text)));
    }
    EXPECT_TRUE(plainToolTip(QString()).isEmpty());
}

} // namespace
} // namespace velbo
