#include "library/RecordingThumbnailCache.h"
#include "library/ui/RecordingThumbnail.h"

#include "MediaFixtures.h"
#include "TempHome.h"

#include <gtest/gtest.h>
#include <QHBoxLayout>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QWidget>

#include <atomic>

namespace ombrix::library::test {

namespace {

QImage render(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

class UiRecordingThumbnailTest : public ::testing::Test {
protected:
    QThreadPool pool;
    QSemaphore release;
    std::atomic<int> extractions { 0 };
    RecordingThumbnailCache cache { RecordingThumbnailCacheOptions { [this](const QString &) {
                                                                        ++extractions;
                                                                        release.acquire();
                                                                        return ombrix::test::counterFrame(
                                                                            QSize(320, 180), 15);
                                                                    },
        &pool } };

    ~UiRecordingThumbnailTest() override
    {
        release.release(100);
        pool.waitForDone();
    }
};

TEST_F(UiRecordingThumbnailTest, PlaceholderUntilThePosterThenTheRoundedPoster)
{
    const QString video = QStringLiteral("/library/A/screen.mp4");
    QWidget row;
    row.setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QHBoxLayout(&row);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *card = new RecordingThumbnail(video, QSizeF(160, 90), cache, &row);
    auto *rowThumb = new RecordingThumbnail(video, QSizeF(64, 40), cache, &row);
    layout->addWidget(card);
    layout->addWidget(rowThumb);
    EXPECT_EQ(card->size(), QSize(160, 90));

    row.show();
    EXPECT_FALSE(card->hasPoster());
    const QImage placeholder = render(*card);
    ombrix::test::saveScreenshot(card, QStringLiteral("recording-thumbnail-placeholder"));
    // The symbol sits in the middle in light grey on the dark tile (left of its play
    // triangle, which is cut out); the corners are cut.
    const QColor middle = placeholder.pixelColor(75, 45);
    EXPECT_GT(middle.alpha(), 100);
    EXPECT_GT(middle.red(), 60);
    EXPECT_EQ(placeholder.pixelColor(0, 0).alpha(), 0);
    const QColor tile = placeholder.pixelColor(20, 70);
    EXPECT_GT(tile.alpha(), 40);
    EXPECT_LT(tile.alpha(), 110);
    EXPECT_LT(tile.red(), 30);

    // Both thumbnails of the take wait for one extraction and both show the poster.
    QSignalSpy cardShown(card, &RecordingThumbnail::posterShown);
    QSignalSpy rowShown(rowThumb, &RecordingThumbnail::posterShown);
    release.release();
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return cardShown.count() == 1 && rowShown.count() == 1; }));
    EXPECT_EQ(extractions, 1);
    const QImage poster = render(*card);
    ombrix::test::saveScreenshot(&row, QStringLiteral("recording-thumbnail-posters"));
    EXPECT_EQ(ombrix::test::readCounter(poster), 15); // filled with the 16:9 poster
    EXPECT_EQ(poster.pixelColor(0, 0).alpha(), 0); // still rounded
    EXPECT_EQ(poster.pixelColor(80, 45).alpha(), 255);

    // Shown again later, a new thumbnail finds the poster cached at once.
    RecordingThumbnail again(video, QSizeF(64, 40), cache);
    again.show();
    EXPECT_TRUE(again.hasPoster());
    EXPECT_EQ(extractions, 1);
}

TEST_F(UiRecordingThumbnailTest, FillKeepsTheAspectRatioAndCutsTheOverflow)
{
    release.release();
    // A square tile of a 16:9 poster: the sides are cut, the picture is not squeezed.
    RecordingThumbnail square(QStringLiteral("/library/B/screen.mp4"), QSizeF(90, 90), cache);
    QSignalSpy shown(&square, &RecordingThumbnail::posterShown);
    square.show();
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return shown.count() == 1; }));
    const QImage image = render(square);
    ombrix::test::saveScreenshot(&square, QStringLiteral("recording-thumbnail-square"));
    // The poster's red orientation mark (its top-left 6 %) lies outside the cut.
    const QColor nearCorner = image.pixelColor(6, 6);
    EXPECT_FALSE(nearCorner.red() > 180 && nearCorner.green() < 80) << "the poster was squeezed, not cut";
    // Its grey background fills the tile to the top and bottom edges.
    EXPECT_EQ(image.pixelColor(45, 1).alpha(), 255);
    EXPECT_EQ(image.pixelColor(45, 88).alpha(), 255);
}

} // namespace ombrix::library::test
