// Appending a further recording to the screen lane: measured and copied into the
// take's folder on workers, or nothing at all.
#include "EditorTestSupport.h"

#include "foundation/Async.h"
#include "MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

// A take folder beside loose source files, all under one temporary root that is deleted when the
// Take goes out of scope.
struct Take {
    QTemporaryDir root;
    QString folder() const { return root.filePath(QStringLiteral("take")); }
    QString outside(const QString &name) const { return root.filePath(name); }

    Take()
    {
        QDir(root.path()).mkpath(QStringLiteral("take"));
        // The video stays empty: it gives the folder a file to list, and makeState sets the length
        // by hand instead of measuring it.
        QFile screen(folder() + QStringLiteral("/screen.mp4"));
        EXPECT_TRUE(screen.open(QIODevice::WriteOnly));
    }

    // The folder is a parameter, not folder(), so that a case can point the state at a folder that
    // is missing or read-only.
    std::unique_ptr<EditorState> makeState(const QString &takeFolder) const
    {
        auto state = std::make_unique<EditorState>(
            QUuid::createUuid(), QUrl::fromLocalFile(takeFolder + QStringLiteral("/screen.mp4")), std::nullopt);
        model::Clip main = clip(0, 5);
        state->setClips({ main });
        state->setDuration(5);
        state->setTrimEnd(5);
        return state;
    }
};

// Hidden files are listed too, so a leftover dot file would show up. A missing folder gives an
// empty list, which lets the before and after comparison work for that case as well.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(MediaAppendClip, AppendsACopyAndExtendsTheOutPoint)
{
    Take take;
    const QString movie = take.outside(QStringLiteral("more.mp4"));
    ombrix::test::MovieSpec spec;
    spec.frames = 60; // 2 s at 30 frames per second
    ombrix::test::writeCounterMovie(movie, spec);
    const auto state = take.makeState(take.folder());

    const std::optional<QUrl> copy = ombrix::waitFor(state->appendClip(QUrl::fromLocalFile(movie)));
    ASSERT_TRUE(copy);
    const QFileInfo info(copy->toLocalFile());
    EXPECT_EQ(info.path(), take.folder());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^clip-[0-9A-Fa-f]{8}\\.mp4$")).match(info.fileName()).hasMatch())
        << info.fileName().toStdString();
    EXPECT_EQ(info.size(), QFileInfo(movie).size());
    // The listing is sorted by name, so the clip- copy comes before screen.mp4, and a stray
    // partial file would break the match.
    EXPECT_EQ(filesIn(take.folder()), (QStringList { info.fileName(), QStringLiteral("screen.mp4") }));

    ASSERT_EQ(state->clips().size(), 2);
    const model::Clip appended = state->clips().last();
    EXPECT_EQ(appended.sourceFile, info.fileName());
    EXPECT_EQ(appended.sourceStart, 0);
    EXPECT_NEAR(appended.sourceEnd, 2, 0.1);
    EXPECT_EQ(appended.headOffset, 0);
    // The old out point 5 moves by the measured length, about 2, to about 7. The measured value is
    // used because the check above lets it differ from 2 by 0.1.
    EXPECT_NEAR(state->trimEnd(), 5 + appended.sourceEnd, 1e-9);
    EXPECT_FALSE(state->selectedScreenClipID().has_value());
    // The clip and the moved out point form one undo step, so a single undo must bring back both.
    EXPECT_EQ(state->undoStack().size(), 1);
    state->undo();
    EXPECT_EQ(state->clips().size(), 1);
    EXPECT_EQ(state->trimEnd(), 5);
}

TEST(MediaAppendClip, NothingIsAppendedOrLeftBehindWhenItCannotBeDone)
{
    Take take;
    const QString movie = take.outside(QStringLiteral("more.mp4"));
    ombrix::test::MovieSpec spec;
    spec.frames = 30;
    ombrix::test::writeCounterMovie(movie, spec);
    const QString text = take.outside(QStringLiteral("notes.mp4"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a movie");
    }
    const QString readOnly = take.outside(QStringLiteral("locked"));
    QDir().mkpath(readOnly);
    // The file has to be created before write permission goes. Read and execute stay, so the
    // folder can still be listed.
    QFile(readOnly + QStringLiteral("/screen.mp4")).open(QIODevice::WriteOnly);
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    struct Case {
        const char *name;
        QString source;
        QString takeFolder;
    };
    std::vector<Case> cases = {
        { "an unreadable file", text, take.folder() },
        { "a missing file", take.outside(QStringLiteral("gone.mp4")), take.folder() },
        { "a take folder that is gone", movie, take.outside(QStringLiteral("gone")) },
    };
    // Permissions do not hold the superuser back.
    if (geteuid() != 0)
        cases.push_back({ "a read-only take folder", movie, readOnly });
    // Each case gets a fresh state, so canUndo and the snapshot speak for that attempt alone.
    for (const Case &c : cases) {
        const auto state = take.makeState(c.takeFolder);
        const QStringList before = filesIn(c.takeFolder);
        const EditorSnapshot snapshot = state->captureSnapshot();
        EXPECT_FALSE(ombrix::waitFor(state->appendClip(QUrl::fromLocalFile(c.source)))) << c.name;
        EXPECT_EQ(state->captureSnapshot(), snapshot) << c.name;
        EXPECT_FALSE(state->canUndo()) << c.name;
        EXPECT_EQ(filesIn(c.takeFolder), before) << c.name;
    }
    // Write permission comes back so that the temporary root can delete the folder's contents when
    // take is destroyed.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
