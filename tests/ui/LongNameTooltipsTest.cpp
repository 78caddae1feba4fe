#include "ui/LongNameTooltips.h"

#include <QFontMetricsF>
#include <QListView>
#include <QStringListModel>

#include <gtest/gtest.h>

#include <map>

namespace harbrook {
namespace {

TEST(LongNameTooltipRule, ANameShowsOnlyWhenStrictlyWiderThanTheLimit)
{
    // One row per case: list width, margin width, name width, and whether the name shows.
    const struct {
        int listWidth;
        double margin;
        double name;
        bool shows;
    } cases[] = {
        {531, 36.0, 495.0, false},  // exactly as wide as the limit
        {531, 36.0, 495.01, true}, {531, 36.0, 100.0, false},
        {531, 36.0, 0.0, false},   {531, 36.5, 494.4, true},  // 494.5 rounds to the even 494
        {531, 35.5, 495.9, false},                            // 495.5 rounds to the even 496
        {531, 35.5, 496.1, true},  {20, 36.0, 0.0, true},     // a list narrower than the margin
    };
    for (const auto& row : cases) {
        EXPECT_EQ(needsToolTip(row.name, toolTipLimit(row.listWidth, row.margin)), row.shows)
            << row.listWidth << " " << row.margin << " " << row.name;
    }
}

// The two lists of the main window with scripted pointer positions: the row under the pointer per
// list, -1 when it is over no row.
class LongNameTooltips : public testing::Test {
protected:
    LongNameTooltips()
    {
        files.setModel(&fileRows);
        partials.setModel(&partialRows);
        files.setFixedWidth(531);
        files.setToolTip(QStringLiteral("Downloaded Files"));
    }
    void pointAt(int fileRow, int partialRow)
    {
        rows[&files] = fileRow;
        rows[&partials] = partialRow;
        tooltips.tick();
    }
    // A name of the list's font at least `pixels` wide.
    [[nodiscard]] QString nameWiderThan(double pixels) const
    {
        const QFontMetricsF metrics(files.font());
        QString name = QStringLiteral("Artist - Title");
        while (metrics.horizontalAdvance(name) <= pixels) name += u'x';
        return name;
    }
    [[nodiscard]] int limit() const
    {
        return toolTipLimit(files.width(), QFontMetricsF(files.font()).horizontalAdvance(QStringLiteral("123456")));
    }

    QListView files;
    QListView partials;
    QStringListModel fileRows;
    QStringListModel partialRows;
    std::map<const QAbstractItemView*, int> rows{{&files, -1}, {&partials, -1}};
    harbrook::LongNameTooltips tooltips{files, partials, nullptr,
                                        [this](const QAbstractItemView& list) { return rows.at(&list); }};
};

TEST_F(LongNameTooltips, TicksEvery75Milliseconds)
{
    EXPECT_TRUE(tooltips.timer().isActive());
    EXPECT_EQ(tooltips.timer().interval(), 75);
}

TEST_F(LongNameTooltips, LongThenShortThenOffTheRows)
{
    const QString longName = nameWiderThan(limit());
    fileRows.setStringList({longName, QStringLiteral("short.mp3")});

    pointAt(-1, -1);
    EXPECT_EQ(files.toolTip(), QStringLiteral("Downloaded Files"));
    pointAt(0, -1);
    EXPECT_EQ(files.toolTip(), longName);
    pointAt(1, -1);
    EXPECT_EQ(files.toolTip(), QString());
    pointAt(-1, -1);
    EXPECT_EQ(files.toolTip(), QString());
}

TEST_F(LongNameTooltips, TheIncompleteDownloadListShowsEveryNameAndKeepsTheLast)
{
    partialRows.setStringList({QStringLiteral("a.dat"), QStringLiteral("a.dat.BACKUP")});
    EXPECT_EQ(partials.toolTip(), QString());
    pointAt(-1, 0);
    EXPECT_EQ(partials.toolTip(), QStringLiteral("a.dat"));
    pointAt(-1, 1);
    EXPECT_EQ(partials.toolTip(), QStringLiteral("a.dat.BACKUP"));
    pointAt(-1, -1);
    EXPECT_EQ(partials.toolTip(), QStringLiteral("a.dat.BACKUP"));
    EXPECT_EQ(files.toolTip(), QStringLiteral("Downloaded Files"));
}

}  // namespace
}  // namespace harbrook
