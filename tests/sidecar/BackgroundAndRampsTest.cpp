/*
 * Checks how the editor state takes in a custom background image and how it places and deletes
 * speed ramps. Each test builds its own take folder, gets a state from it, calls setters and
 * actions, and compares the resulting values and often the undo stack size. Steps inside a test
 * build on each other, since images, ramps and undo steps carry over, so a moved or added edit
 * shifts later expectations.
 */
#include "SidecarTestSupport.h"

#include "foundation/Async.h"
#include "library/LibraryError.h"

#include <QBuffer>
#include <QImage>

using namespace ombrix;
using editor::EditorState;
using sidecar::test::TakeFolder;

namespace {

// Drops ids and speeds but keeps list order, so a comparison also checks the order of the ramps.
QList<std::pair<double, double>> spans(const QList<model::SpeedRamp> &ramps)
{
    QList<std::pair<double, double>> out;
    for (const model::SpeedRamp &ramp : ramps)
        out.append({ ramp.start, ramp.end });
    return out;
}

// A small picture encoded as `format` ("PNG", "JPG").
QByteArray pictureBytes(const char *format)
{
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(QColor(30, 140, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

} // namespace

TEST(CustomBackground, PickedImagesAreCopiedIntoTheTake)
{
    TakeFolder take;
    auto state = take.makeState();
    const struct {
        const char *picked;
        // The extension comes from the trimmed, lower-cased name: "Photo.JPG " gives jpg, while an
        // unlisted suffix (txt) or none at all falls back to png.
        const char *extension;
    } cases[] = { { "Photo.JPG ", "jpg" }, { "notes.txt", "png" }, { "plain", "png" }, { "art.gif", "gif" } };
    for (const auto &c : cases) {
        // "art.gif" holds PNG data and still keeps gif, so the content does not decide the
        // extension.
        const QByteArray bytes = pictureBytes(QByteArray(c.extension) == "jpg" ? "JPG" : "PNG");
        take.writeOutside(QString::fromLatin1(c.picked), bytes);
        const QUrl picked = QUrl::fromLocalFile(take.outside() + QLatin1Char('/') + QString::fromLatin1(c.picked));
        const QUrl copy = ombrix::waitFor(state->setCustomBackgroundImage(picked));
        const QFileInfo info(copy.toLocalFile());
        EXPECT_EQ(info.path(), take.path()) << c.picked;
        EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("background-"))) << c.picked;
        EXPECT_EQ(info.suffix(), QString::fromLatin1(c.extension)) << c.picked;
        // 11 characters for "background-" plus 36, the length of a hyphenated UUID without braces.
        EXPECT_EQ(info.completeBaseName().size(), 11 + 36);
        EXPECT_EQ(sidecar::test::readAll(copy.toLocalFile()), bytes);
        EXPECT_EQ(state->customBackgroundURL(), copy);
        EXPECT_EQ(state->background(), model::BackgroundStyle::customImage);
    }
    // One step per pick, although each pick sets both the image and the style.
    EXPECT_EQ(state->undoStack().size(), 4);

    // A copy that fails changes nothing.
    const std::optional<QUrl> before = state->customBackgroundURL();
    EXPECT_THROW(ombrix::waitFor(state->setCustomBackgroundImage(
                     QUrl::fromLocalFile(take.outside() + QStringLiteral("/gone.png")))),
        library::LibraryError);
    EXPECT_EQ(state->customBackgroundURL(), before);
    EXPECT_EQ(state->undoStack().size(), 4);
}

TEST(CustomBackground, ClearingFallsBackToBone)
{
    TakeFolder take;
    auto state = take.makeState();
    state->setBackground(model::BackgroundStyle::venturaBlue);
    state->clearCustomBackground(); // nothing to clear: no undo step
    EXPECT_TRUE(state->undoStack().isEmpty());

    state->setCustomBackgroundURL(take.url(QStringLiteral("background-1.png")));
    state->clearCustomBackground(); // an image remembered under a built-in style
    EXPECT_FALSE(state->customBackgroundURL());
    EXPECT_EQ(state->background(), model::BackgroundStyle::venturaBlue);
    // The style set at the start recorded nothing, as the empty stack showed.
    EXPECT_EQ(state->undoStack().size(), 1);

    // The image is already gone here, so only the style is left to clear.
    state->setBackground(model::BackgroundStyle::customImage);
    state->clearCustomBackground();
    EXPECT_EQ(state->background(), model::BackgroundStyle::bone);
}

TEST(SpeedRamps, AddedAtThePlayheadWithinTrimsAndNeighbours)
{
    TakeFolder take;
    auto state = take.makeState();
    state->setTrimEnd(60);

    state->setCurrentTime(59.8);
    state->addSpeedRampAtPlayhead(5, 2);
    EXPECT_TRUE(state->speedRamps().isEmpty()); // 0.2 s left
    state->setCurrentTime(58);
    state->addSpeedRampAtPlayhead(5, 2);
    // 58 + 5 would be 63, so the ramp is cut at the trim end.
    EXPECT_EQ(spans(state->speedRamps()), (QList<std::pair<double, double>> { { 58, 60 } }));
    EXPECT_EQ(state->selectedSpeedRampID(), state->speedRamps()[0].id);

    state->setSpeedRamps({ { QUuid::createUuid(), 14, 20, 2 }, { QUuid::createUuid(), 10, 12, 2 } });
    // 11.0 lies inside the ramp 10 to 12; 13.8 leaves only 0.2 s before the one at 14.
    for (const double playhead : { 11.0, 13.8 }) {
        state->setCurrentTime(playhead);
        state->addSpeedRampAtPlayhead(5, 2);
        EXPECT_EQ(state->speedRamps().size(), 2) << playhead;
    }
    state->setCurrentTime(12.5);
    state->addSpeedRampAtPlayhead(5, 20);
    // The new ramp is cut from 17.5 to 14 by its neighbour, and the list, set out of order above,
    // is now sorted by start.
    EXPECT_EQ(spans(state->speedRamps()), (QList<std::pair<double, double>> { { 10, 12 }, { 12.5, 14 }, { 14, 20 } }));
    EXPECT_EQ(state->speedRamps()[1].speed, 8);

    state->setCurrentTime(30);
    state->addSpeedRampAtPlayhead(5, 0.01);
    // Speeds stay within 0.1 to 8, and NaN below ends at the upper bound.
    EXPECT_EQ(state->speedRamps().last().speed, 0.1);
    state->setCurrentTime(40);
    state->addSpeedRampAtPlayhead(5, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(state->speedRamps().last().speed, 8);

    // Before trimStart the ramp starts at trimStart.
    state->setSpeedRamps({});
    state->setTrimStart(5);
    state->setCurrentTime(1);
    state->addSpeedRampAtPlayhead(5, 2);
    // The full 5 s count from trimStart, not from the playhead.
    EXPECT_EQ(spans(state->speedRamps()), (QList<std::pair<double, double>> { { 5, 10 } }));
}

TEST(SpeedRamps, DeletingClearsOnlyItsOwnSelection)
{
    TakeFolder take;
    auto state = take.makeState();
    const model::SpeedRamp a { QUuid::createUuid(), 1, 2, 2 };
    const model::SpeedRamp b { QUuid::createUuid(), 3, 4, 2 };
    state->setSpeedRamps({ a, b });
    state->setSelectedSpeedRampID(a.id);

    // An id that matches no ramp changes nothing and records no undo step.
    state->deleteSpeedRamp(QUuid::createUuid());
    EXPECT_EQ(state->speedRamps().size(), 2);
    EXPECT_TRUE(state->undoStack().isEmpty());
    state->deleteSpeedRamp(b.id);
    EXPECT_EQ(state->speedRamps(), QList<model::SpeedRamp> { a });
    EXPECT_EQ(state->selectedSpeedRampID(), a.id);
    state->deleteSpeedRamp(a.id);
    EXPECT_TRUE(state->speedRamps().isEmpty());
    EXPECT_FALSE(state->selectedSpeedRampID());
    EXPECT_EQ(state->undoStack().size(), 2);
}
