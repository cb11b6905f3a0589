/*
 * Checks the export cache from key to eviction: what goes into a key, how source files are
 * fingerprinted, when an entry is served, checked or replaced, and how stores that run after the
 * hand-over behave. An entry is an output, a companion and a manifest that share a 64-digit key as
 * the stem of their names. Most tests export through a frame stage that writes a few predictable
 * bytes, then read a render count and the files in the folder. Stores run in the background, so a
 * test calls waitForStores() before it looks at an entry, or holds the store thread on a pipe to
 * fix the order of events.
 */
#include "render/ExportRenderCache.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "media/MediaProbe.h"
#include "render/ExportError.h"
#include "render/ExportSidecarWriter.h"
#include "render/FileHashIndex.h"
#include "render/pipeline/SceneVideoExporter.h"

#include "TempHome.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <future>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace ombrix;
using namespace ombrix::exporting;
using render::SceneRenderSnapshot;
using render::SceneVideoExporter;

namespace {

// A file that cannot be opened reads as empty, so two missing files compare as equal; where that
// matters, presence needs a check of its own.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The assertion ends only this helper. The calling test is marked as failed but goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Sets access and modification time alike, in whole seconds.
void setModified(const QString &path, qint64 seconds)
{
    const utimbuf times { seconds, seconds };
    ::utime(QFile::encodeName(path).constData(), &times);
}

// Seconds and nanoseconds as one number, so 1700000000 s and 5 ns give 1700000000000000005, which
// fits an int64. The seconds are widened before the multiplication. If stat() fails, the zeroed
// struct yields 0.
qint64 modifiedNs(const QString &path)
{
    struct stat info { };
    ::stat(QFile::encodeName(path).constData(), &info);
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The reverse of modifiedNs(): division gives the seconds and the remainder the nanoseconds. It
// expects a time at or after 1970, as a negative remainder is no valid nanosecond count.
void setModifiedNs(const QString &path, qint64 ns)
{
    const timespec times[2]
        = { { time_t(ns / 1000000000), long(ns % 1000000000) }, { time_t(ns / 1000000000), long(ns % 1000000000) } };
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// A made-up entry of `cache` named after `name`.
ExportRenderCache::Lookup lookupOf(const QString &folder, const QByteArray &name, const char *extension = ".mp4")
{
    // Hashing the name gives 64 hex digits, the form of a real key, so different names get entries
    // of their own without a snapshot behind them.
    const QString key = QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex());
    return ExportRenderCache::Lookup { key, folder + u'/' + key + QLatin1String(extension),
        folder + u'/' + key + QStringLiteral(".kova.json") };
}

// Holds the cache's store thread on a store that reads a pipe, until release(): the
// stores queued after it have been asked for and not made.
class StoresHeld {
public:
    // Returns once both ends of the pipe are open. From then on the store waits for bytes that
    // never come, and it goes on only when the write end is closed and the read reaches its end.
    StoresHeld(ExportRenderCache &cache, const QString &folder)
        : m_pipe(folder + QStringLiteral("/held.fifo"))
    {
        // The folder and the pipe may remain from an earlier holder of the same test. mkfifo()
        // then fails without effect, and the pipe already there is opened.
        QDir().mkpath(folder);
        ::mkfifo(QFile::encodeName(m_pipe).constData(), 0600);
        // Opening a pipe for writing blocks until somebody opens it for reading, and the reverse
        // holds too. The two opens therefore need two threads: this one for writing, and the store
        // requested below for reading.
        std::future<int> writer = std::async(
            std::launch::async, [this] { return ::open(QFile::encodeName(m_pipe).constData(), O_WRONLY); });
        cache.storeAfterHandOver(m_pipe, lookupOf(cache.folder(), "held"));
        m_writer = writer.get();
    }
    ~StoresHeld() { release(); }
    void release()
    {
        if (m_writer >= 0)
            ::close(m_writer);
        // Marks the end as closed, so that the destructor after an explicit release() does not
        // close the descriptor again.
        m_writer = -1;
    }

private:
    QString m_pipe;
    int m_writer = -1;
};

// Gives each test a home of its own with a take inside, and the cache folder below that home. The
// render count is atomic because the frame stage that raises it may run on another thread.
class ExportCacheTest : public ::testing::Test {
protected:
    ombrix::test::TempHome home;
    QString take = home.path() + QStringLiteral("/take");
    QString cacheFolder = home.cacheHome() + QStringLiteral("/Ombrix/ExportCache");
    std::atomic<int> renders = 0;

    void SetUp() override
    {
        QDir().mkpath(take);
        writeFile(take + QStringLiteral("/screen.mp4"), QByteArray(4096, 's'));
        writeFile(take + QStringLiteral("/voice.m4a"), QByteArray(512, 'v'));
        // Not part of the basic snapshot. Tests use it as a second audio or image path when they
        // edit one.
        writeFile(take + QStringLiteral("/music.m4a"), QByteArray(512, 'm'));
    }

    // Each call makes new ids for the clip, the voice and the caption. Two exports of snapshot()
    // can only share an entry because ids stay out of the key.
    SceneRenderSnapshot snapshot() const
    {
        SceneRenderSnapshot s;
        s.videoURL = QUrl::fromLocalFile(take + QStringLiteral("/screen.mp4"));
        s.clipBaseDirectory = QUrl::fromLocalFile(take);
        s.trimStart = 0;
        s.trimEnd = 3;
        s.background = model::BackgroundStyle::none;
        s.videoSize = QSizeF(160, 90);
        s.clips = { model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 3, 0 } };
        model::AudioClip voice;
        voice.id = QUuid::createUuid();
        voice.startTime = 0.5;
        voice.duration = 1;
        voice.url = QUrl::fromLocalFile(take + QStringLiteral("/voice.m4a"));
        voice.label = QStringLiteral("Voice 1");
        s.voiceClips = { voice };
        s.captions = { model::CaptionSegment { QUuid::createUuid(), 0, 1, QStringLiteral("Hello"), {} } };
        s.muteRegions = {};
        // A third has no finite decimal or binary form, so the key also depends on how such
        // numbers are written out.
        s.cursorSamples = { { 0, 0.5, 0.5 }, { 1.0 / 3, 0.25, 0.125 } };
        s.cameraSamples = { render::CameraSample { 0, 1, 0.5, 0.5 } };
        return s;
    }

    // The stand-in stages with a frame writer that writes a small deterministic file
    // instead of encoding (the cache only looks at bytes).
    SceneVideoExporter exporter(ExportRenderCache *cache, bool encode = false)
    {
        SceneVideoExporter::Options options;
        options.stages = render::ExportStages::standIns();
        if (!encode) {
            options.stages.framesAttempt = [this](const render::FramesAttempt &a) {
                ++renders;
                // The content depends only on the end of the frame range, so rendering the same
                // snapshot twice gives the same bytes, and a replaced entry can be compared with
                // the first.
                writeFile(a.outputPath, QByteArray("frames ") + QByteArray::number(a.frames.end));
            };
        } else {
            // A copy of the stage being wrapped; the new one counts the run and hands over to it.
            auto encodeFrames = options.stages.framesAttempt;
            options.stages.framesAttempt = [this, encodeFrames](const render::FramesAttempt &a) {
                ++renders;
                encodeFrames(a);
            };
        }
        options.encoders = media::EncoderFactory().softwareOnly();
        options.cache = cache;
        options.recordingDuration = [](const QString &) -> std::optional<double> { return 3.0; };
        return SceneVideoExporter(std::move(options));
    }

    // Resolves the profile from the trimmed length and the source size before asking for the key,
    // because lookup() takes the finished profile beside the settings. With the snapshot above
    // that is 3 s and 160x90.
    QString key(ExportRenderCache &cache, const SceneRenderSnapshot &s, ExportKind kind = ExportKind::web1080,
        const ExportSettings &settings = {})
    {
        const ExportProfile p = profile(kind, settings, s.trimEnd - s.trimStart, s.sourceSizeWithoutBackground());
        return cache.lookup(s, kind, settings, p).key;
    }

    // Lists the whole folder, including files that belong to no entry, so callers filter by key or
    // by a part of the name.
    QStringList entryFiles() const { return QDir(cacheFolder).entryList({ QStringLiteral("*.*") }, QDir::Files); }
};

} // namespace

TEST_F(ExportCacheTest, WhatChangesTheKey)
{
    ExportRenderCache cache(cacheFolder);
    const SceneRenderSnapshot base = snapshot();
    // Every comparison below is against this key, taken while the source files are untouched.
    const QString baseKey = key(cache, base);
    EXPECT_EQ(baseKey.size(), 64);
    EXPECT_EQ(key(cache, base), baseKey) << "stable";

    using Edit = std::function<void(SceneRenderSnapshot &)>;
    const struct {
        const char *name;
        Edit edit;
        // True where the edit must lead to another key. Ids and the voice label are the false
        // cases, as they do not show in the exported file. Some true cases do not show in this
        // snapshot either: the custom wallpaper changes the key although the background is none.
        // The key goes by what is set and not by what takes effect.
        bool changes;
    } cases[] = {
        { "trim start", [](auto &s) { s.trimStart = 0.5; }, true },
        { "trim end", [](auto &s) { s.trimEnd = 2.5; }, true },
        { "original volume", [](auto &s) { s.originalAudioVolume = 0.5f; }, true },
        { "voice volume", [](auto &s) { s.voiceClips[0].volume = 0.5f; }, true },
        { "mute",
            [](auto &s) {
                s.muteRegions = { model::MuteRegion { QUuid::createUuid(), 1, 2 } };
            },
            true },
        { "music path",
            [this](auto &s) { s.backgroundMusicURL = QUrl::fromLocalFile(take + QStringLiteral("/music.m4a")); },
            true },
        { "music volume", [](auto &s) { s.backgroundMusicVolume = 0.5f; }, true },
        { "click sounds", [](auto &s) { s.cursorClickSounds = true; }, true },
        { "click sound volume", [](auto &s) { s.cursorClickSoundVolume = 0.4f; }, true },
        { "caption text", [](auto &s) { s.captions[0].text = QStringLiteral("Hi"); }, true },
        { "head offset", [](auto &s) { s.clips[0].headOffset = 0.5; }, true },
        { "cursor sample", [](auto &s) { s.cursorSamples[1].x = 0.75; }, true },
        { "cursor sample added",
            [](auto &s) {
                s.cursorSamples.append({ 2.5, 0.1, 0.2 });
            },
            true },
        { "camera sample", [](auto &s) { s.cameraSamples[0].focusY = 0.3; }, true },
        { "ring colour", [](auto &s) { s.cursorRingColor = QColor(10, 20, 30, 40); }, true },
        { "ring size", [](auto &s) { s.cursorRingSize = 61; }, true },
        { "ring style", [](auto &s) { s.cursorRingStyleName = QStringLiteral("sparkle"); }, true },
        { "crop", [](auto &s) { s.cropRect = QRectF(1, 2, 30, 40); }, true },
        { "recording frame", [](auto &s) { s.recordingFrame = QRectF(0.1, 0.1, 0.8, 0.8); }, true },
        { "wallpaper", [](auto &s) { s.background = model::BackgroundStyle::chalk; }, true },
        { "custom wallpaper",
            [this](auto &s) { s.customBackgroundURL = QUrl::fromLocalFile(take + QStringLiteral("/music.m4a")); },
            true },
        { "video size", [](auto &s) { s.videoSize = QSizeF(160, 100); }, true },
        { "window title", [](auto &s) { s.windowTitle = QStringLiteral("Notes"); }, true },
        { "face cam scale", [](auto &s) { s.zoomReactiveFaceCamScale = 0.5; }, true },
        { "motion blur", [](auto &s) { s.cursorMotionBlur = true; }, true },
        { "voice clip path",
            [this](auto &s) { s.voiceClips[0].url = QUrl::fromLocalFile(take + QStringLiteral("/music.m4a")); }, true },
        { "clip id", [](auto &s) { s.clips[0].id = QUuid::createUuid(); }, false },
        { "caption id", [](auto &s) { s.captions[0].id = QUuid::createUuid(); }, false },
        { "voice id and label",
            [](auto &s) {
                s.voiceClips[0].id = QUuid::createUuid();
                s.voiceClips[0].label = QStringLiteral("Renamed");
            },
            false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy per case, so that edits do not add up and a difference belongs to the one
        // field named.
        SceneRenderSnapshot edited = base;
        c.edit(edited);
        EXPECT_EQ(key(cache, edited) != baseKey, c.changes);
    }

    // The kind and the settings count beside the snapshot, which stays the same in these cases.
    const struct {
        const char *name;
        ExportKind kind;
        ExportSettings settings;
    } presets[] = {
        { "kind", ExportKind::square, {} },
        { "fps", ExportKind::web1080, { ExportAspectRatio::automatic, ExportFPSOption::fps24 } },
        { "quality", ExportKind::web1080,
            { ExportAspectRatio::automatic, ExportFPSOption::automatic, ExportQuality::high } },
    };
    for (const auto &p : presets)
        EXPECT_NE(key(cache, base, p.kind, p.settings), baseKey) << p.name;

    // A touched source (same bytes, new time) is fingerprinted again.
    setModified(take + QStringLiteral("/screen.mp4"), 1700000000);
    // Must remain behind the other comparisons: once the time has moved, the base snapshot no
    // longer gives baseKey, and a later check for a difference would pass without testing its
    // edit.
    EXPECT_NE(key(cache, base), baseKey);

    SceneRenderSnapshot broken = base;
    // JSON has no NaN, so a snapshot that holds one gets no key and the lookup throws.
    broken.inset = std::nan("");
    EXPECT_ANY_THROW(key(cache, broken));
}

TEST_F(ExportCacheTest, TheKeyIsTheHashOfTheRecordsEncoding)
{
    // The bytes written directly are the record's encoding, so that keys (and the entries
    // stored under them) stay those of the object form.
    ExportRenderCache cache(cacheFolder);
    // Fills the optional members, so that each branch of the direct writer meets its counterpart
    // in the object form.
    SceneRenderSnapshot rich = snapshot();
    rich.aiVoiceoverURL = QUrl::fromLocalFile(take + QStringLiteral("/voice.m4a"));
    rich.backgroundMusicURL = QUrl::fromLocalFile(take + QStringLiteral("/music.m4a"));
    rich.cursorTrackURL = QUrl::fromLocalFile(take + QStringLiteral("/voice.m4a"));
    rich.customBackgroundURL = QUrl::fromLocalFile(take + QStringLiteral("/music.m4a"));
    rich.background = model::BackgroundStyle::customImage;
    // A negative width shows whether both forms treat a rectangle that is not normalised in the
    // same way.
    rich.cropRect = QRectF(10, 20, -30, 40);
    rich.recordingFrame = QRectF(0.9, 0.8, -0.5, -0.25);
    rich.cursorRingStyleName = QStringLiteral("sparkle");
    rich.cursorRingColor = QColor(10, 20, 30, 128);
    // Quotes, a slash and letters beyond ASCII, which a JSON writer has to escape or pass through
    // in exactly one way to keep the bytes equal.
    rich.windowTitle = QStringLiteral("Plan \"Q3\" — notes/ä");
    model::VideoOverlayClip face;
    face.id = QUuid::createUuid();
    face.url = QUrl::fromLocalFile(take + QStringLiteral("/screen.mp4"));
    face.startTime = 0.5;
    face.duration = 2;
    face.volume = 0.25f;
    rich.videoOverlays = { face };
    // Many fractions without a short decimal form, such as 1 / 60 or 1 / 199, because a single
    // digit written differently would change the key.
    for (int i = 0; i < 200; ++i) {
        rich.cursorSamples.append({ 0.4 + i / 60.0, i / 199.0, 1 - i / 310.0 });
        rich.cameraSamples.append(render::CameraSample { i / 30.0, 1 + i / 300.0, 0.5, 1.0 / 3 });
    }
    const ExportSettings limited { ExportAspectRatio::automatic, ExportFPSOption::fps24, ExportQuality::high, 1280,
        std::int64_t(8'000'000) };
    const struct {
        const char *name;
        SceneRenderSnapshot snapshot;
        ExportKind kind;
        ExportSettings settings;
    } cases[] = {
        { "plain", snapshot(), ExportKind::web1080, {} },
        { "every optional member", rich, ExportKind::web1080, limited },
        { "gif", rich, ExportKind::gif, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ExportProfile p = profile(
            c.kind, c.settings, c.snapshot.trimEnd - c.snapshot.trimStart, c.snapshot.sourceSizeWithoutBackground());
        // The record encoded as an object is the reference. keyBytes() must give the same bytes,
        // and the key must be the SHA-256 of them in hex, so the two ways cannot drift apart
        // unnoticed.
        const QByteArray encoded = json::encode(cache.keyRecord(c.snapshot, c.kind, c.settings, p));
        EXPECT_EQ(cache.keyBytes(c.snapshot, c.kind, c.settings, p), encoded);
        EXPECT_EQ(cache.lookup(c.snapshot, c.kind, c.settings, p).key,
            QString::fromLatin1(QCryptographicHash::hash(encoded, QCryptographicHash::Sha256).toHex()));
    }

    SceneRenderSnapshot broken = snapshot();
    // Infinity has no JSON form either. The direct writer has to refuse it with the encoder's own
    // error type and not write some text for it.
    broken.cursorSamples[1].t = std::numeric_limits<double>::infinity();
    const ExportProfile p = profile(ExportKind::web1080, {}, 3, broken.sourceSizeWithoutBackground());
    EXPECT_THROW(cache.keyBytes(broken, ExportKind::web1080, {}, p), json::EncodeError);
}

TEST_F(ExportCacheTest, FileHashIndexHashesOnlyWhatChanged)
{
    const QString file = take + QStringLiteral("/voice.m4a");
    const QString indexPath = cacheFolder + QStringLiteral("/file-hashes.json");
    QDir().mkpath(cacheFolder);
    // Starting from an unreadable index shows that it counts as empty and is written anew, and
    // does not make the hashing fail.
    writeFile(indexPath, "{not json");
    setModified(file, 1700000000);

    FileHashIndex index(indexPath);
    const FileHashRecord first = index.fileHash(file);
    EXPECT_EQ(
        first.sha256, QString::fromLatin1(QCryptographicHash::hash(readAll(file), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(first.modifiedAt, 1700000000);
    EXPECT_TRUE(readAll(indexPath).startsWith("{\"")) << "a malformed index is replaced";

    // Same size and time: the stored hash stands, also for a new reader of the index.
    writeFile(file, QByteArray(512, 'w'));
    // Writing moved the time to now. Putting it back leaves a file with other bytes but the same
    // size and time, which the index cannot tell from the old one.
    setModified(file, 1700000000);
    // A new object can know the hash only from the file on disk, so this also shows that the first
    // one saved it.
    EXPECT_EQ(FileHashIndex(indexPath).fileHash(file).sha256, first.sha256);

    // A new time: hashed again.
    setModified(file, 1700000100);
    const FileHashRecord touched = FileHashIndex(indexPath).fileHash(file);
    // The file has held other bytes since the step before; only now, with a new time, is it read
    // and the difference found.
    EXPECT_NE(touched.sha256, first.sha256);
    EXPECT_EQ(touched.modifiedAt, 1700000100);
    EXPECT_ANY_THROW(index.fileHash(take + QStringLiteral("/missing.mp4")));
}

// The size is an unsigned 64-bit number. 18446744073709551616 is 2 to the power of 64, one more
// than fits, and 1e30 is far beyond it. Such a record, like one with a negative size, makes the
// whole index unreadable and is not skipped on its own.
TEST(ExportFileHashIndex, ARecordWithASizeNoFileCanHaveRefusesTheIndex)
{
    const struct {
        const char *size;
        bool read;
    } cases[]
        = { { "1048576", true }, { "0", true }, { "-1", false }, { "1e30", false }, { "18446744073709551616", false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // Built as text, because the sizes to be refused could not be put into a record of the
        // proper type.
        const QByteArray index
            = QByteArray(R"({"/tmp/b.png":{"modifiedAt":1.5,"path":"/tmp/b.png","sha256":"00","size":)") + c.size
            + "}}";
        const auto records = decodeFileHashIndex(index);
        ASSERT_EQ(records.has_value(), c.read);
        if (records) {
            EXPECT_EQ(records->value(QStringLiteral("/tmp/b.png")).size, QByteArray(c.size).toULongLong());
        }
    }
}

TEST_F(ExportCacheTest, DamagedEntriesMissRenderAndAreReplaced)
{
    ExportRenderCache cache(cacheFolder);
    const QString first = exporter(&cache).exportFile(snapshot(), ExportKind::web1080, {}, {}, {});
    ASSERT_EQ(renders, 1);
    cache.waitForStores(); // stored after the file was handed over
    // value(0) gives an empty name when no entry was stored, and the length check after it, 64
    // digits plus the 4 characters of .mp4, then stops the test before a wrong path is damaged.
    const QString entry = QDir(cacheFolder).entryList({ QStringLiteral("*.mp4") }).value(0);
    ASSERT_EQ(entry.size(), 64 + 4);
    const QString output = cacheFolder + u'/' + entry;
    const QString sidecar = render::exportSidecarPath(output);
    const QString manifest = cacheFolder + u'/' + entry.left(64) + QStringLiteral(".manifest.json");

    using Damage = std::function<void()>;
    // Each case breaks one piece of the entry. The lambdas capture the paths by reference and work
    // on whatever entry the case before left behind, which is a complete one, since each round
    // ends with the entry replaced.
    const struct {
        const char *name;
        Damage damage;
    } cases[] = {
        { "truncated", [&] { QFile(output).resize(QFileInfo(output).size() / 2); } },
        { "byte flipped",
            [&] {
                // Flipping one bit keeps the size, but the rewritten file gets a new modification
                // time, so the digest is compared and the change is found.
                QByteArray bytes = readAll(output);
                bytes[0] = char(bytes[0] ^ 0x20);
                writeFile(output, bytes);
            } },
        { "zero bytes", [&] { writeFile(output, {}); } },
        { "no companion", [&] { QFile::remove(sidecar); } },
        { "no manifest", [&] { QFile::remove(manifest); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        const int before = renders;
        // One export does two things here: it renders because the entry is not accepted, and it
        // queues the store that replaces the entry.
        const QString again = exporter(&cache).exportFile(snapshot(), ExportKind::web1080, {}, {}, {});
        EXPECT_EQ(renders, before + 1) << "rendered again";
        cache.waitForStores();
        EXPECT_EQ(readAll(again), readAll(output)) << "entry replaced";
        QList<QString> reports;
        // A further export proves that the new entry is complete. A piece left damaged would make
        // it render again and raise the count.
        exporter(&cache).exportFile(snapshot(), ExportKind::web1080, {},
            [&](const std::optional<QString> &m, double) { reports << m.value_or(QString()); }, {});
        EXPECT_EQ(renders, before + 1) << "the replaced entry serves the next export";
        EXPECT_EQ(reports, QList<QString> { QStringLiteral("Using cached export") });
    }
}

// An entry whose pieces keep the size and modification time they were stored with,
// under a manifest written later, is copied without being read for its digest; any
// other entry is checked against its digests, an older version's too.
TEST_F(ExportCacheTest, EntriesUnchangedSinceStoredAreServedWithoutHashing)
{
    ExportRenderCache cache(cacheFolder);
    const QByteArray rendered = readAll(exporter(&cache).exportFile(snapshot(), ExportKind::web1080, {}, {}, {}));
    cache.waitForStores();
    const QString entry = QDir(cacheFolder).entryList({ QStringLiteral("*.mp4") }).value(0);
    ASSERT_EQ(entry.size(), 64 + 4);
    const QString output = cacheFolder + u'/' + entry;
    const QString manifest = cacheFolder + u'/' + entry.left(64) + QStringLiteral(".manifest.json");

    // The same number of bytes, another first one, the stored time put back.
    auto flipKeepingSizeAndTime = [&](qint64 storedAt) {
        // The flipped byte serves as a marker. If it reaches the exported file, the entry was
        // copied without a digest check; if the export is rendered again, the check took place.
        QByteArray bytes = readAll(output);
        bytes[0] = char(bytes[0] ^ 0x20);
        writeFile(output, bytes);
        // Has to follow the write, which sets the time to now.
        setModifiedNs(output, storedAt);
    };
    const struct {
        const char *name;
        std::function<void(qint64 storedAt)> change;
        bool checked; // false: served as the entry is
    } cases[] = {
        { "manifest written after the piece",
            [&](qint64 storedAt) {
                flipKeepingSizeAndTime(storedAt);
                // One second later than the piece. Size and time match the manifest and the
                // manifest is newer, so the entry is copied as it is, flipped byte included.
                setModifiedNs(manifest, storedAt + 1000000000);
            },
            false },
        { "manifest in the piece's own clock tick",
            [&](qint64 storedAt) {
                flipKeepingSizeAndTime(storedAt);
                // With equal times, a change made right after the store could carry the same time
                // and go unseen. The time proves nothing then, and the digest decides.
                setModifiedNs(manifest, storedAt);
            },
            true },
        { "an older version's manifest, without times",
            [&](qint64 storedAt) {
                QByteArray text = readAll(manifest);
                // Without this the replacement below could find nothing, and the case would test
                // an unchanged manifest.
                ASSERT_TRUE(text.contains("\"modifiedNs\""));
                text.replace("\"modifiedNs\"", "\"unknownKey\"");
                writeFile(manifest, text);
                flipKeepingSizeAndTime(storedAt);
                setModifiedNs(manifest, storedAt + 1000000000);
            },
            true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a freshly rendered and stored entry.
        QFile::remove(output);
        // With the output removed the lookup misses, so this export renders and stores a whole
        // entry, free of what the last case did to it.
        exporter(&cache).exportFile(snapshot(), ExportKind::web1080, {}, {}, {});
        cache.waitForStores();
        ASSERT_EQ(readAll(output), rendered);
        // Reads the time from the stored file itself, since that is the one recorded in the
        // manifest.
        c.change(modifiedNs(output));
        const int before = renders;
        const QString again = exporter(&cache).exportFile(snapshot(), ExportKind::web1080, {}, {}, {});
        cache.waitForStores();
        // A checked entry fails its digest and is rendered once more, so the result equals the
        // first render. An unchecked one adds no render and hands out the flipped byte, so the
        // result differs.
        EXPECT_EQ(renders, before + (c.checked ? 1 : 0));
        EXPECT_EQ(readAll(again) == rendered, c.checked);
    }
}

TEST_F(ExportCacheTest, AnUnusableFolderStillExports)
{
    // A folder below a plain file cannot be created, whatever rights the user has. The cache then
    // stores nothing, and the export and its companion must still be delivered.
    writeFile(home.path() + QStringLiteral("/plain-file"), "x");
    ExportRenderCache cache(home.path() + QStringLiteral("/plain-file/ExportCache"));
    const QString file = exporter(&cache).exportFile(snapshot(), ExportKind::web1080, {}, {}, {});
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_TRUE(QFileInfo(render::exportSidecarPath(file)).isFile());
}

TEST_F(ExportCacheTest, ConcurrentStoresOfOneKeyLeaveOneEntry)
{
    ExportRenderCache cache(cacheFolder);
    const SceneRenderSnapshot s = snapshot();
    const ExportProfile p = profile(ExportKind::web1080, {}, 3, s.sourceSizeWithoutBackground());
    const ExportRenderCache::Lookup lookup = cache.lookup(s, ExportKind::web1080, {}, p);
    const QString rendered = home.path() + QStringLiteral("/rendered.mp4");
    writeFile(rendered, QByteArray(200000, 'r'));
    // The companion is stored along with the output and has to be there before the stores begin.
    writeFile(render::exportSidecarPath(rendered), "{}");

    QList<QFuture<void>> stores;
    // Six stores of the same key race each other. The lambdas hold references to local variables,
    // so the loop below has to wait for each of them before the test may return.
    for (int i = 0; i < 6; ++i)
        stores << QtConcurrent::run([&] { cache.store(rendered, lookup); });
    for (auto &store : stores)
        store.waitForFinished();
    const QStringList names = entryFiles();
    EXPECT_EQ(names.filter(QStringLiteral(".pending-")).size(), 0);
    // Output, companion and manifest: three files, however many stores ran.
    EXPECT_EQ(names.filter(lookup.key).size(), 3) << names.join(u' ').toStdString();
    const auto copy = cache.materialize(lookup, ExportKind::web1080, Paths::renderTemporaryFolder());
    ASSERT_TRUE(copy);
    EXPECT_EQ(readAll(*copy), readAll(rendered));
    EXPECT_TRUE(QFileInfo(*copy).fileName().startsWith(QStringLiteral("Ombrix-web1080-cached-")));
}

// A store after the hand-over reads the file and its companion as they were handed
// over, whatever the caller then does with them; an entry is whole or absent.
TEST_F(ExportCacheTest, AStoreAfterTheHandOverKeepsTheFileAsHandedOverOrNothing)
{
    // Used for the comparison at the end, which shows that the entry has the bytes as they were at
    // the hand-over.
    const QByteArray bytes(300000, 'e');
    const struct {
        const char *name;
        // Runs after the store was requested but while the store thread is still held, so its
        // effect comes before the copying in each run.
        std::function<void(const QString &file, std::stop_source &)> afterHandOver;
        bool stored;
    } cases[] = {
        { "moved away",
            [&](const QString &file, std::stop_source &) {
                // Renaming keeps the file itself, so a handle opened at the hand-over still reads
                // it. A store that opened the path later would find the other file written here.
                ASSERT_TRUE(QFile::rename(file, home.path() + QStringLiteral("/Movies-export.mp4")));
                ASSERT_TRUE(
                    QFile::rename(render::exportSidecarPath(file), home.path() + QStringLiteral("/Movies.json")));
                writeFile(file, "another file at the old name");
            },
            true },
        { "removed",
            [&](const QString &file, std::stop_source &) {
                // On POSIX systems an open file can be read after its name is gone, so the entry
                // is still stored in full.
                QFile::remove(file);
                QFile::remove(render::exportSidecarPath(file));
            },
            true },
        { "written again in place",
            [&](const QString &file, std::stop_source &) {
                // Opened without truncation: six bytes change inside the same file and the length
                // stays 300000. An open handle sees the new bytes, so the store has to notice the
                // change and leave no entry.
                QFile out(file);
                ASSERT_TRUE(out.open(QIODevice::ReadWrite));
                out.write("edited");
            },
            false },
        { "export stopped", [&](const QString &, std::stop_source &stop) { stop.request_stop(); }, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExportRenderCache cache(cacheFolder);
        // The case name makes the key, so an entry stored by one case cannot be mistaken for that
        // of the next.
        const ExportRenderCache::Lookup lookup = lookupOf(cacheFolder, c.name);
        const QString file = home.path() + QStringLiteral("/Ombrix-web1080-rendered.mp4");
        writeFile(file, bytes);
        writeFile(render::exportSidecarPath(file), "{\"companion\":1}");
        std::stop_source stop;
        {
            // The inner block sets the order: hold the thread, request the store, change the file,
            // and let the thread go when held leaves the scope. Without it the store could finish
            // before the change.
            StoresHeld held(cache, home.path() + QStringLiteral("/pipes"));
            cache.storeAfterHandOver(file, lookup, stop.get_token());
            c.afterHandOver(file, stop);
        }
        cache.waitForStores();
        EXPECT_EQ(entryFiles().filter(QStringLiteral(".pending-")), QStringList {});
        const auto copy = cache.materialize(lookup, ExportKind::web1080, Paths::renderTemporaryFolder());
        ASSERT_EQ(copy.has_value(), c.stored);
        if (copy) {
            EXPECT_EQ(readAll(*copy), bytes);
            EXPECT_EQ(readAll(render::exportSidecarPath(*copy)), "{\"companion\":1}");
        } else {
            // Nothing under the key may remain, as a lone output or companion would be half an
            // entry.
            EXPECT_EQ(entryFiles().filter(lookup.key), QStringList {});
        }
    }
}

// The next unchanged export, asked while the last one's entry is still being stored,
// waits for it instead of rendering again.
TEST_F(ExportCacheTest, AnUnchangedExportAskedWhileTheEntryIsStoredIsServedFromIt)
{
    ExportRenderCache cache(cacheFolder);
    // Declared after the cache, so it is destroyed first and lets the store thread go even when an
    // assertion ends the test early.
    StoresHeld held(cache, home.path() + QStringLiteral("/pipes"));
    // Returns while the store thread is held, which shows that an export does not wait for its own
    // entry.
    const QString first = exporter(&cache).exportFile(snapshot(), ExportKind::web1080, {}, {}, {});
    ASSERT_EQ(renders, 1);
    EXPECT_EQ(entryFiles().filter(key(cache, snapshot())), QStringList {}) << "stored after the hand-over";
    const QByteArray firstBytes = readAll(first);
    // With the file gone from its path, the entry can only come from what the store took hold of
    // at the hand-over.
    QFile::remove(first); // handed over
    const SceneRenderSnapshot s = snapshot();
    const ExportRenderCache::Lookup lookup = cache.lookup(
        s, ExportKind::web1080, {}, profile(ExportKind::web1080, {}, 3, s.sourceSizeWithoutBackground()));
    // Asked on another thread, because the call waits for the pending store, and that store cannot
    // go on before the release below. On this thread the test would block itself. Should the
    // release come before the question, the answer must be the same.
    std::future<std::optional<QString>> asked = std::async(std::launch::async,
        [&] { return cache.materialize(lookup, ExportKind::web1080, Paths::renderTemporaryFolder()); });
    held.release();
    const std::optional<QString> copy = asked.get();
    ASSERT_TRUE(copy) << "the entry waited for";
    EXPECT_EQ(readAll(*copy), firstBytes);
    // The full way through the exporter, after the direct question to the cache, confirms that
    // both arrive at the same key.
    const QString second = exporter(&cache).exportFile(snapshot(), ExportKind::web1080, {}, {}, {});
    EXPECT_EQ(renders, 1) << "served from the entry";
    EXPECT_EQ(readAll(second), firstBytes);
}

TEST_F(ExportCacheTest, LeastRecentlyUsedEntriesGoFirst)
{
    const QString rendered = home.path() + QStringLiteral("/rendered.gif");
    // No companion is written for this GIF, and it can still be stored and served, whereas an MP4
    // entry without its companion is a miss.
    writeFile(rendered, QByteArray(1000, 'g'));
    // Entries of 1000 bytes plus a small manifest: two come to just over 2000 and fit into 2500, a
    // third goes past it.
    ExportRenderCache cache(cacheFolder, 2500); // room for two entries
    auto lookupOf = [&](char name) {
        const QString key
            = QString::fromLatin1(QCryptographicHash::hash(QByteArray(1, name), QCryptographicHash::Sha256).toHex());
        return ExportRenderCache::Lookup { key, cacheFolder + u'/' + key + QStringLiteral(".gif"),
            cacheFolder + u'/' + key + QStringLiteral(".kova.json") };
    };
    auto manifestOf
        = [&](char name) { return cacheFolder + u'/' + lookupOf(name).key + QStringLiteral(".manifest.json"); };
    auto has = [&](char name) { return QFileInfo::exists(lookupOf(name).outputPath); };

    cache.store(rendered, lookupOf('a'));
    // The manifest's modification time stands for the last use. Set by hand, the times put a 100 s
    // before b, with no need to wait between the stores.
    setModified(manifestOf('a'), 1700000000);
    cache.store(rendered, lookupOf('b'));
    setModified(manifestOf('b'), 1700000100);
    // Using "a" makes "b" the least recently used.
    ASSERT_TRUE(cache.materialize(lookupOf('a'), ExportKind::gif, Paths::renderTemporaryFolder()));
    // This store passes the limit. Serving a has renewed its time, so b is now the oldest and
    // goes, although it was stored after a.
    cache.store(rendered, lookupOf('c'));
    EXPECT_TRUE(has('a'));
    EXPECT_FALSE(has('b'));
    EXPECT_TRUE(has('c'));

    // The entry just stored stays even when it alone is over the limit.
    ExportRenderCache tiny(cacheFolder, 10);
    // With a limit of 10 bytes no entry fits. The store removes a and c, left in the folder by the
    // other cache object, but keeps the one it has just written.
    tiny.store(rendered, lookupOf('d'));
    EXPECT_TRUE(has('d'));
    EXPECT_FALSE(has('a'));
    EXPECT_FALSE(has('c'));
}

// Encodes real frames with the media layer.
class MediaExportCacheTest : public ExportCacheTest { };

TEST_F(MediaExportCacheTest, UnchangedReExportComesFromTheCacheAlsoInANewProcess)
{
    ExportRenderCache cache(cacheFolder);
    // Counter frames are encoded for real here, so the bytes in SetUp()'s screen.mp4 need not be a
    // movie.
    const QString first = exporter(&cache, true).exportFile(snapshot(), ExportKind::web1080, {}, {}, {});
    ASSERT_EQ(renders, 1);
    const auto info = media::MediaProbe::probe(first);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->naturalSize, QSize(160, 90));
    EXPECT_NEAR(info->durationSeconds.value_or(0), 3.0, 0.05);

    // A new cache object on the same folder stands for the next launch (the first
    // one's stores end with its process).
    cache.waitForStores();
    // Shares only the folder with the first cache, so a hit can rest on nothing but the files on
    // disk.
    ExportRenderCache later(cacheFolder);
    struct Report {
        std::optional<QString> message;
        double fraction;
    };
    QList<Report> reports;
    const QString second = exporter(&later, true)
                               .exportFile(snapshot(), ExportKind::web1080, {},
                                   [&](const std::optional<QString> &m, double f) {
                                       reports.append({ m, f });
                                   },
                                   {});
    EXPECT_EQ(renders, 1) << "no renderer ran";
    // A hit reports once, with its message and a fraction of 1, and has no steps of rendering
    // progress.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].message, QStringLiteral("Using cached export"));
    EXPECT_EQ(reports[0].fraction, 1.0);
    // Each export gets a copy of its own, so the user may move or delete one without touching the
    // entry or another export.
    EXPECT_NE(second, first);
    EXPECT_EQ(readAll(second), readAll(first));
    EXPECT_EQ(readAll(render::exportSidecarPath(second)), readAll(render::exportSidecarPath(first)));
}
