// Media dropped on the editor screen: which item of a drag counts, which URLs are
// imported, the toasts, the placement at the display time, and cancelling.
#include "ScreenFixture.h"

#include "editor/screen/CaptionsCommit.h"
#include "editor/screen/EditorMediaDrop.h"
#include "editor/state/EditorState.h"
#include "media/MediaError.h"
#include "MediaFixtures.h"

#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

// A video conversion that runs until it is stopped, leaving a partial file behind
// until then.
class SlowTools final : public MediaImportTools {
public:
    // Atomic because the conversion raises it on its own thread while the test thread polls it;
    // mutable because convertVideo is const.
    mutable std::atomic<bool> started = false;
    void convertVideo(const QString &, const QString &destination, std::stop_token stop) const override
    {
        // The partial file is written and closed before `started` goes up, so a test that has seen
        // the flag knows there is a file in place. An empty takeFiles() afterwards then means it
        // was removed, not that it was never made.
        QFile partial(destination);
        partial.open(QIODevice::WriteOnly);
        partial.write(QByteArray(4096, 'x'));
        partial.close();
        started = true;
        // Nothing but a stop request ends this loop, so a test using these tools has to cancel the
        // import or destroy the drop handler.
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The stop is reported as a Cancelled error, which lets the cancelling test check that it
        // brings up no "Import failed" toast.
        throw media::MediaError(media::MediaError::Kind::Cancelled, QStringLiteral("stopped"));
    }
};

// A ten-second take with a drop handler on its screen state. The handler is built on `*screen`, so
// `screen` is created before `drop`, and as members go in reverse order `drop` is destroyed first.
struct DropTake : ScreenFixture {
    explicit DropTake(std::shared_ptr<const MediaImportTools> tools = {})
    {
        setDuration(QStringLiteral("screen.mp4"), 10); // what the background probe finds
        EditorScreenServices s = screenServices();
        s.editor.mediaImport = std::move(tools);
        screen = std::make_unique<EditorScreenState>(inputs(), s);
        EditorState &state = screen->state();
        // One clip covers the whole take, so the 2 s and 7 s drop times lie inside it and clip
        // counts in the tests start from 1.
        state.setClips({ model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 10, 0 } });
        state.setDuration(10);
        state.setTrimEnd(10);
        drop = std::make_unique<EditorMediaDrop>(*screen);
    }
    QString dropped(const QString &name) const { return outside.filePath(name); }
    // True means the drop was taken, not that anything was imported: a refused URL also returns
    // true and shows up as a toast.
    bool dropURLs(const QList<QUrl> &urls)
    {
        QMimeData data;
        data.setUrls(urls);
        return drop->handleDrop(data);
    }
    // Waits up to 60 s for the import to end, then runs the events still queued so the toasts and
    // the state can be checked. It hides the fixture's own settle(), and a failed ASSERT here
    // leaves only this method, not the calling test. It needs `drop` to be alive.
    void settle()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !drop->isImporting(); }, 60000));
        QCoreApplication::processEvents();
    }
    QStringList takeFiles() const
    {
        // Hidden files are listed too, so a leftover under a dot name would also be noticed.
        // Folders are left out, and so is the take's own recording below.
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        names.removeAll(QStringLiteral("screen.mp4"));
        return names;
    }
    struct Toast {
        QString title;
        QString detail;
    };
    Toast lastToast() const
    {
        // No toast gives two empty strings, and a toast without a detail gives an empty detail, so
        // callers can compare without checking first.
        if (toasts.toasts().isEmpty())
            return {};
        const auto &toast = toasts.toasts().last();
        return { toast.title, toast.detail.value_or(QString()) };
    }

    // Dropped files live apart from the take's folder, so takeFiles() shows what an import put
    // there and never the source itself.
    QTemporaryDir outside;
    std::unique_ptr<EditorScreenState> screen;
    std::unique_ptr<EditorMediaDrop> drop;
};

void writeImage(const QString &path)
{
    // The format is named in the save call, so the path's ending doesn't decide it. A failed save
    // marks the test as failed but only returns from this helper.
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(path, "PNG"));
}

} // namespace

TEST(EditorMediaDrop, TheFirstOfferedItemIsReadAsAURL)
{
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/media/a.mov"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/media/b.png"));
    // `offered` and `url` are separate because they can differ: picture bytes count as media on
    // offer, yet hold no URL.
    const struct {
        const char *name;
        std::function<void(QMimeData &)> fill;
        bool offered;
        std::optional<QUrl> url;
    } cases[] = {
        { "three files: the first",
            [&](QMimeData &d) {
                d.setUrls({ a, b, QUrl::fromLocalFile("/c.m4a") });
            },
            true, a },
        { "a URI list wins over a movie",
            [&](QMimeData &d) {
                // The movie bytes name b while the list names a, so the result tells which of the
                // two was read.
                d.setData(QStringLiteral("video/mp4"), b.toEncoded());
                d.setUrls({ a });
            },
            true, a },
        { "a movie type's bytes naming a URL",
            [&](QMimeData &d) { d.setData(QStringLiteral("video/quicktime"), b.toEncoded()); }, true, b },
        { "picture bytes are no URL",
            [&](QMimeData &d) { d.setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)); },
            true, std::nullopt },
        { "a plain path", [&](QMimeData &d) { d.setText(QStringLiteral("/media/a.mov")); }, true, a },
        { "a web address stays one", [&](QMimeData &d) { d.setText(QStringLiteral("https://example.com/a.mov")); },
            true, QUrl(QStringLiteral("https://example.com/a.mov")) },
        { "nothing of media", [&](QMimeData &d) { d.setData(QStringLiteral("application/x-color"), "red"); }, false,
            std::nullopt },
    };
    for (const auto &row : cases) {
        QMimeData data;
        row.fill(data);
        // Starts false, so a call that never sets it fails in the rows that expect true.
        bool offered = false;
        EXPECT_EQ(EditorMediaDrop::droppedURL(data, &offered), row.url) << row.name;
        EXPECT_EQ(offered, row.offered) << row.name;
        EXPECT_EQ(EditorMediaDrop::offersMedia(data), row.offered) << row.name;
    }
}

TEST(EditorMediaDrop, OnlyAnExistingRegularLocalFileIsImported)
{
    DropTake take;
    const QString file = take.dropped(QStringLiteral("logo.png"));
    writeImage(file);
    const QString fifo = take.dropped(QStringLiteral("pipe"));
    // A named pipe exists but is no regular file, and opening one to read can block until a writer
    // comes, so it has to be turned down by its type. 0600 lets only the owner read and write it.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QDir(take.outside.path()).mkdir(QStringLiteral("folder"));
    EXPECT_TRUE(EditorMediaDrop::isImportableFile(QUrl::fromLocalFile(file)));
    // The two remote URLs carry the path of the real logo.png, so a check that looked at the path
    // alone would let them through. The others are local: one missing, one folder, one pipe and
    // one device.
    const QList<QUrl> refused { QUrl(QStringLiteral("https://example.com") + file),
        QUrl(QStringLiteral("ftp://host") + file), QUrl::fromLocalFile(take.dropped(QStringLiteral("missing.png"))),
        QUrl::fromLocalFile(take.dropped(QStringLiteral("folder"))), QUrl::fromLocalFile(fifo),
        QUrl::fromLocalFile(QStringLiteral("/dev/null")) };
    for (const QUrl &url : refused) {
        EXPECT_FALSE(EditorMediaDrop::isImportableFile(url)) << url.toString().toStdString();
        // A refusal is complete when handleDrop returns: there is no settle() here, no import is
        // running and exactly one toast has been added.
        const qsizetype before = take.toasts.toasts().size();
        EXPECT_TRUE(take.dropURLs({ url }));
        EXPECT_FALSE(take.drop->isImporting());
        ASSERT_EQ(take.toasts.toasts().size(), before + 1);
        EXPECT_EQ(take.lastToast().title, QStringLiteral("Import failed"));
        EXPECT_EQ(take.lastToast().detail, QStringLiteral("Ombrix could not read the dropped file URL."));
    }
    // Bytes that are no URL end the same way.
    QMimeData bytes;
    // The length is passed explicitly; these four bytes are only the start of a PNG signature.
    bytes.setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    EXPECT_TRUE(take.drop->handleDrop(bytes));
    EXPECT_EQ(take.lastToast().title, QStringLiteral("Import failed"));
    // Checked once after all seven refusals, so a trace left by an earlier one would still show
    // here.
    EXPECT_TRUE(take.screen->state().videoOverlays().isEmpty());
    EXPECT_TRUE(take.takeFiles().isEmpty());
}

TEST(MediaEditorDrop, EachKindIsImportedAtTheDisplayTimeWithItsToast)
{
    DropTake take;
    EditorState &state = take.screen->state();
    const QString logo = take.dropped(QStringLiteral("brand.png"));
    writeImage(logo);
    const QString tone = take.dropped(QStringLiteral("voice.m4a"));
    ombrix::test::writeTone(tone, 1.0);
    const QString movie = take.dropped(QStringLiteral("extra.mp4"));
    ombrix::test::MovieSpec spec;
    spec.frames = 15;
    ombrix::test::writeCounterMovie(movie, spec);

    // A live scrub time places the import, not the playhead.
    state.setCurrentTime(2);
    // The two times differ on purpose: the logo landing at 7 rather than 2 shows which one was
    // used.
    take.screen->setLiveEditorDisplayTime(7);
    QMimeData path;
    path.setText(logo);
    ASSERT_TRUE(take.drop->handleDrop(path));
    take.settle();
    EXPECT_EQ(take.lastToast().title, QStringLiteral("Logo added"));
    EXPECT_EQ(take.lastToast().detail, QStringLiteral("brand.png"));
    ASSERT_EQ(state.videoOverlays().size(), 1);
    EXPECT_DOUBLE_EQ(state.videoOverlays()[0].startTime, 7);

    // With the live time cleared the placement falls back to the playhead, so the audio starts at
    // 2.
    take.screen->setLiveEditorDisplayTime(std::nullopt);
    ASSERT_TRUE(take.dropURLs({ QUrl::fromLocalFile(tone) }));
    take.settle();
    EXPECT_EQ(take.lastToast().title, QStringLiteral("Audio imported"));
    EXPECT_EQ(take.lastToast().detail, QStringLiteral("voice.m4a"));
    ASSERT_EQ(state.voiceClips().size(), 1);
    EXPECT_DOUBLE_EQ(state.voiceClips()[0].startTime, 2);

    ASSERT_TRUE(take.dropURLs({ QUrl::fromLocalFile(movie) }));
    take.settle();
    EXPECT_EQ(take.lastToast().title, QStringLiteral("Video imported"));
    EXPECT_EQ(take.lastToast().detail, QStringLiteral("extra.mp4"));
    // A movie joins the take as a clip: the one from the constructor plus this one make 2.
    EXPECT_EQ(state.clips().size(), 2);

    // A file the import cannot read says why.
    const QString text = take.dropped(QStringLiteral("notes.txt"));
    // The text file exists and is a regular local file, so it gets past the check on the URL and
    // fails in the import itself. Its detail is therefore only required not to be empty.
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not media");
    notes.close();
    ASSERT_TRUE(take.dropURLs({ QUrl::fromLocalFile(text) }));
    take.settle();
    EXPECT_EQ(take.lastToast().title, QStringLiteral("Import failed"));
    EXPECT_FALSE(take.lastToast().detail.isEmpty());
    // The progress toasts are gone.
    for (const auto &toast : take.toasts.toasts())
        EXPECT_NE(toast.title, QStringLiteral("Importing media"));
}

TEST(MediaEditorDrop, CancellingLeavesNoFileAndNoClip)
{
    // Shared, so the test can still read `started` after handing the tools to the take.
    auto tools = std::make_shared<SlowTools>();
    DropTake take(tools);
    const QString movie = take.dropped(QStringLiteral("long.mp4"));
    ombrix::test::MovieSpec spec;
    spec.frames = 5;
    ombrix::test::writeCounterMovie(movie, spec);
    ASSERT_TRUE(take.dropURLs({ QUrl::fromLocalFile(movie) }));
    ASSERT_TRUE(take.drop->isImporting());
    // Cancelling before this point could stop the import before the partial file exists, and the
    // check for leftovers would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tools->started.load(); }, 10000));
    // The sticky toast names the file and carries "Cancel".
    const auto progress = take.toasts.toasts().last();
    EXPECT_EQ(progress.detail, QStringLiteral("long.mp4"));
    ASSERT_EQ(progress.actions.size(), 1);
    EXPECT_EQ(progress.actions[0].label, QStringLiteral("Cancel"));
    // `progress` is a copy, so its action stays valid even when performing it removes the toast
    // from the list.
    progress.actions[0].perform();
    take.settle();
    EXPECT_EQ(take.screen->state().clips().size(), 1);
    EXPECT_TRUE(take.takeFiles().isEmpty()) << take.takeFiles().join(',').toStdString();
    for (const auto &toast : take.toasts.toasts()) {
        EXPECT_NE(toast.title, QStringLiteral("Import failed"));
        EXPECT_NE(toast.title, QStringLiteral("Importing media"));
    }

    // Closing the screen stops a running import too.
    tools->started = false;
    // The flag was lowered first; left true from the first run, it would let the wait below pass
    // before the second conversion had begun.
    ASSERT_TRUE(take.dropURLs({ QUrl::fromLocalFile(movie) }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tools->started.load(); }, 10000));
    take.drop.reset();
    // settle() can't be used once `drop` is gone, so the end of the import is seen by its file
    // vanishing from the take's folder.
    EXPECT_TRUE(QTest::qWaitFor([&] { return take.takeFiles().isEmpty(); }, 10000))
        << take.takeFiles().join(',').toStdString();
    // Runs events a little longer, so a late result of the stopped import would show up in the
    // checks that follow.
    QTest::qWait(50);
    EXPECT_EQ(take.screen->state().clips().size(), 1);
    for (const auto &toast : take.toasts.toasts())
        EXPECT_NE(toast.title, QStringLiteral("Importing media"));
}

TEST(CaptionsCommit, BlankCaptionsGoInOneUndoStepAndTheFileFollows)
{
    DropTake take;
    EditorState &state = take.screen->state();
    // Spaces around "Hello" tell dropping blank captions apart from trimming the kept ones; the
    // blank one holds a newline and a tab besides spaces.
    const model::CaptionSegment hello { QUuid::createUuid(), 0, 1, QStringLiteral(" Hello "), {} };
    const model::CaptionSegment blank { QUuid::createUuid(), 1, 2, QStringLiteral(" \n\t "), {} };
    const model::CaptionSegment world { QUuid::createUuid(), 2, 3, QStringLiteral("world"), {} };
    const qsizetype steps = state.undoStack().size();
    commitCaptionEdits(state, take.toasts, { hello, blank, world });
    EXPECT_EQ(state.captions(), (QList<model::CaptionSegment> { hello, world })); // kept untrimmed
    // Removing the blank caption adds no step of its own, which is why the single undo below
    // empties the list.
    EXPECT_EQ(state.undoStack().size(), steps + 1);
    EditorState::waitForPendingWrites();
    ASSERT_TRUE(QTest::qWaitFor([&] { return take.exists(QStringLiteral("captions.json")); }, 5000));
    QCoreApplication::processEvents();
    // Compared before the undo, while the state still holds the two captions that were written.
    EXPECT_EQ(model::decodeCaptionsFile(take.read(QStringLiteral("captions.json"))), state.captions());
    state.undo();
    EXPECT_TRUE(state.captions().isEmpty());
}

TEST(CaptionsCommit, AFailedWriteKeepsTheEditsAndSaysSo)
{
    DropTake take;
    EditorState &state = take.screen->state();
    // A folder where the file goes: the write fails for anyone.
    ASSERT_TRUE(QDir(take.folder).mkdir(QStringLiteral("captions.json")));
    const model::CaptionSegment line { QUuid::createUuid(), 0, 1, QStringLiteral("Kept"), {} };
    commitCaptionEdits(state, take.toasts, { line });
    EditorState::waitForPendingWrites();
    // The wait runs the event loop, so a toast raised after the write has ended can still arrive.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return take.toastTitles().contains(QStringLiteral("Caption edits didn't save to disk")); }, 5000));
    // The failed write doesn't roll the edit back: the caption stays in the state.
    EXPECT_EQ(state.captions(), QList<model::CaptionSegment> { line });
}
