/*
 * Checks where the app's folders land, how a file is replaced and how a posted notification
 * arrives. The folder and file tests create a TempHome first and compare against its directories,
 * so it must exist before any path is asked for. The notification test needs no home and listens
 * to the shared AppEvents object through a signal spy.
 */
#include "foundation/Paths.h"
#include "foundation/AppEvents.h"
#include "foundation/FileUtil.h"

#include "TempHome.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

using namespace ombrix;

TEST(Paths, EveryFolderFollowsTheTemporaryHome)
{
    test::TempHome home;
    EXPECT_EQ(Paths::applicationSupport(), home.dataHome());
    EXPECT_EQ(Paths::appDataRoot(), home.dataHome() + QStringLiteral("/Ombrix"));
    EXPECT_EQ(Paths::caches(), home.cacheHome());
    EXPECT_EQ(Paths::config(), home.configHome());
    EXPECT_EQ(Paths::desktop(), home.path() + QStringLiteral("/Desktop"));
    EXPECT_EQ(Paths::pictures(), home.path() + QStringLiteral("/Pictures"));
    EXPECT_EQ(Paths::userDefaultsFile(), home.configHome() + QStringLiteral("/Ombrix/Ombrix.conf"));
}

TEST(Paths, TemporaryFolderIsPrivateAndFallsBackWithoutARuntimeDir)
{
    test::TempHome home;
    // Qt reports the current user's rights beside the owner's, so a folder the user owns shows
    // both sets. Group and others must have none.
    const auto privateMode
        = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    const QString folder = Paths::privateTemporaryFolder();
    EXPECT_EQ(folder, home.runtimeDir() + QStringLiteral("/ombrix"));
    EXPECT_EQ(QFile::permissions(folder), privateMode);

    // A folder left world-readable is tightened.
    QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ReadOther | QFile::ExeOther);
    Paths::privateTemporaryFolder();
    EXPECT_EQ(QFile::permissions(folder), privateMode);

    // Without a runtime folder the private one moves below the cache home, and new temporary files
    // follow it there.
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(Paths::privateTemporaryFolder(), home.cacheHome() + QStringLiteral("/ombrix-tmp"));
    const QString file = Paths::temporaryFilePath(QStringLiteral("ombrix-"), QStringLiteral(".mp4"));
    EXPECT_TRUE(file.startsWith(home.cacheHome() + QStringLiteral("/ombrix-tmp/ombrix-")));
    EXPECT_TRUE(file.endsWith(QStringLiteral(".mp4")));
    // The same prefix and suffix must give a different name each time, so two callers do not write
    // to one file.
    EXPECT_NE(file, Paths::temporaryFilePath(QStringLiteral("ombrix-"), QStringLiteral(".mp4")));
}

TEST(FileUtil, AtomicWriteReplacesWholeOrLeavesTheOldFile)
{
    // Waiting for the disk or not, a write replaces the file whole and leaves nothing
    // else in its folder, and a failed one leaves what was there.
    for (const files::Sync sync : { files::Sync::toDisk, files::Sync::none }) {
        SCOPED_TRACE(int(sync));
        test::TempHome home;
        const QString path = home.path() + QStringLiteral("/doc.json");
        const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        ASSERT_TRUE(files::writeAtomically(path, "old", owner, nullptr, sync));
        EXPECT_EQ(QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        // The first write created the file; this one covers replacing it.
        ASSERT_TRUE(files::writeAtomically(path, "new", owner, nullptr, sync));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("new"));

        QString error;
        // The parent folder does not exist, and the write must fail with a message, not create it.
        EXPECT_FALSE(
            files::writeAtomically(home.path() + QStringLiteral("/missing/dir/doc.json"), "x", {}, &error, sync));
        EXPECT_FALSE(error.isEmpty());
        // A folder in the way: it stays, and no part of the write is left beside it.
        const QString folder = home.path() + QStringLiteral("/taken");
        ASSERT_TRUE(QDir().mkdir(folder));
        // Cleared so that the text from the failure above cannot satisfy the next check.
        error.clear();
        EXPECT_FALSE(files::writeAtomically(folder, "x", owner, &error, sync));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(QFileInfo(folder).isDir());
        // Hidden files are listed too, since a leftover may have a name that starts with a dot.
        // Folders are not, so "taken" itself does not appear.
        const QStringList left = QDir(home.path()).entryList(QDir::Files | QDir::Hidden);
        // The filter matches part of a name, so a leftover named after doc.json would show up as a
        // second entry.
        EXPECT_EQ(left.filter(QStringLiteral("doc.json")), QStringList { QStringLiteral("doc.json") });
        EXPECT_TRUE(left.filter(QStringLiteral("taken")).isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(AppEvents, PostedNotificationsReachEveryObserver)
{
    QSignalSpy spy(&AppEvents::shared(), &AppEvents::posted);
    AppEvents::shared().post(AppEvents::kEditorUndo);
    AppEvents::shared().post(AppEvents::kEditorRedo, { { QStringLiteral("source"), QStringLiteral("menu") } });
    // An assertion that ends the test, because the lines below index into the recorded signals:
    // argument 0 is the name and argument 1 the map of details.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("KovaEditorMenuCommand.undo"));
    EXPECT_EQ(spy.at(1).at(1).toMap().value(QStringLiteral("source")).toString(), QStringLiteral("menu"));
}
