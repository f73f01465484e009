/*
 * Checks that `plainToolTip` keeps markup, entities, repeated spaces and line breaks visible as
 * typed.
 */
#include "UiTestSupport.hpp"

#include "ui/PlainToolTip.hpp"

namespace velbo {
namespace {

TEST(PlainToolTip, ShowsTheTextAsWritten) {
    for (const QString& text : {QStringLiteral("<img src=x>&A"), QStringLiteral("<b>副歌</b> &amp; 高潮"),
                                QStringLiteral("01 Opening  ·  00:04.50"), QStringLiteral("第一行\n第二行"),
                                QStringLiteral("/tmp/a<b>/project.tsx")}) {
        EXPECT_EQ(test::tooltipText(plainToolTip(text)), text) << text.toStdString();
        // Qt must take the result as rich text, or it would show the escapes literally.
        EXPECT_TRUE(Qt::mightBeRichText(plainToolTip(text)));
    }
    // Qt shows no tooltip for an empty string, so no wrapper may be added.
    EXPECT_TRUE(plainToolTip(QString()).isEmpty());
}

} // namespace
} // namespace velbo
