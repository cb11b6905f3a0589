/*
 * Checks which files of a scene snapshot are collected for sharing, and how such a list is cut
 * down by name. The first test lays out a take in a temporary folder, points a snapshot at it and
 * compares the collected names, in order, for two background styles. The second filters a fixed
 * list of URLs that needs no files on disk.
 */
#include "export/ShareAssets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::exporting;

namespace {

// Creates missing parent folders and writes one byte. The check is an EXPECT because gtest's
// ASSERT macros need a function returning void.
QUrl touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    return QUrl::fromLocalFile(path);
}

// Folders are dropped here, so two files with one name look alike; the first test therefore also
// compares a whole URL.
QStringList names(const QList<QUrl> &urls)
{
    QStringList out;
    for (const QUrl &url : urls)
        out << QFileInfo(url.toLocalFile()).fileName();
    return out;
}

} // namespace

TEST(ShareAssets, TheTakesFilesOnceByNameInTheirOrder)
{
    QTemporaryDir dir;
    const QString take = dir.filePath(QStringLiteral("take"));
    render::SceneRenderSnapshot snapshot;
    snapshot.videoURL = touch(take + QStringLiteral("/screen.mp4"));
    snapshot.clipBaseDirectory = QUrl::fromLocalFile(take);
    snapshot.cursorTrackURL = touch(take + QStringLiteral("/cursor.json"));
    touch(take + QStringLiteral("/part.mov"));
    // This file exists, so its absence from the result comes from lying outside the take folder,
    // unlike gone.mov, which is never created.
    touch(dir.filePath(QStringLiteral("outside.mov")));
    model::Clip clip;
    clip.sourceFile = QStringLiteral("part.mov");
    model::Clip outside;
    outside.sourceFile = QStringLiteral("../outside.mov");
    model::Clip missing;
    missing.sourceFile = QStringLiteral("gone.mov");
    // The first clip is listed twice but part.mov is expected once.
    snapshot.clips = { clip, outside, missing, clip };
    model::AudioClip voice;
    voice.url = touch(take + QStringLiteral("/voice.m4a"));
    model::AudioClip sameName;
    sameName.url = touch(dir.filePath(QStringLiteral("other/voice.m4a")));
    snapshot.voiceClips = { voice, sameName };
    snapshot.backgroundMusicURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("no-music.mp3")));
    snapshot.customBackgroundURL = touch(dir.filePath(QStringLiteral("wall.png")));
    // The voiceover exists on disk, yet neither expected list contains it.
    snapshot.aiVoiceoverURL = touch(dir.filePath(QStringLiteral("ai.mp3")));

    snapshot.background = model::BackgroundStyle::bone;
    EXPECT_EQ(
        names(collectShareAssets(snapshot)), (QStringList { "screen.mp4", "cursor.json", "part.mov", "voice.m4a" }));
    // Only the style changes between the two calls: wall.png was there all along and is expected
    // only now.
    snapshot.background = model::BackgroundStyle::customImage;
    const QList<QUrl> assets = collectShareAssets(snapshot);
    EXPECT_EQ(names(assets), (QStringList { "screen.mp4", "cursor.json", "part.mov", "voice.m4a", "wall.png" }));
    EXPECT_EQ(assets[3], voice.url) << "the first file of a name wins";
}

TEST(ShareAssets, ExcludingNamesMatchesWholeNamesCaseSensitively)
{
    const QList<QUrl> assets { QUrl::fromLocalFile(QStringLiteral("/a/one.mp4")),
        QUrl::fromLocalFile(QStringLiteral("/a/caf\u00e9.m4a")), QUrl::fromLocalFile(QStringLiteral("/b/three.png")),
        QUrl::fromLocalFile(QStringLiteral("/c/three.png")) };
    // Excluding "three.png" drops the file from both /b and /c, while "one" does not match
    // one.mp4.
    const struct {
        QSet<QString> names;
        QStringList kept;
    } cases[] = {
        { {}, { "/a/one.mp4", "/a/caf\u00e9.m4a", "/b/three.png", "/c/three.png" } },
        { { "caf\u00e9.m4a" }, { "/a/one.mp4", "/b/three.png", "/c/three.png" } },
        { { "cafe\u0301.m4a" }, { "/a/one.mp4", "/b/three.png", "/c/three.png" } }, // canonically equal
        { { "three.png" }, { "/a/one.mp4", "/a/caf\u00e9.m4a" } },
        { { "ONE.mp4", "one" }, { "/a/one.mp4", "/a/caf\u00e9.m4a", "/b/three.png", "/c/three.png" } },
    };
    for (const auto &c : cases) {
        QStringList kept;
        for (const QUrl &url : shareAssetsExcludingNames(assets, c.names))
            kept << url.toLocalFile();
        EXPECT_EQ(kept, c.kept);
    }
    EXPECT_TRUE(shareAssetsExcludingNames({}, { QStringLiteral("x") }).isEmpty());
}
