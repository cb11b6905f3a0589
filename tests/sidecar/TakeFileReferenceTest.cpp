/*
 * Checks the two directions of a file reference in a sidecar: resolving a stored reference to a
 * path inside the take folder, and turning a path into the reference to store. Resolving works on
 * real folders and links in a temporary directory, because where a link leads decides whether a
 * reference is accepted. Writing is checked on plain strings with a made-up "/take" folder. Both
 * tests run a table of cases and name the failing input in the message.
 */
#include "SidecarTestSupport.h"

#include "library/TakeFileReference.h"

using namespace ombrix;
using library::fileReference;
using library::ReferenceMatch;
using library::resolveInTakeFolder;
using sidecar::test::TakeFolder;

TEST(TakeFileReference, ReferencesResolveOnlyInsideTheTakeFolder)
{
    TakeFolder take;
    take.write(QStringLiteral("voice/mic.m4a"), "audio");
    take.writeOutside(QStringLiteral("secret.txt"), "secret");
    QDir(take.path()).mkpath(QStringLiteral("sub"));
    // The four links cover a file outside, a folder outside, a folder inside and a target that
    // does not exist. The first, second and fourth lead out of the take.
    ASSERT_TRUE(take.link(take.outside() + QStringLiteral("/secret.txt"), QStringLiteral("linked.txt")));
    ASSERT_TRUE(take.link(take.outside(), QStringLiteral("elsewhere")));
    ASSERT_TRUE(take.link(take.path() + QStringLiteral("/voice"), QStringLiteral("voices")));
    ASSERT_TRUE(take.link(take.outside() + QStringLiteral("/gone.txt"), QStringLiteral("dangling.txt")));

    struct Case {
        const char *reference;
        const char *resolved; // relative to the take, or nullptr for none
    };
    const Case cases[] = {
        { "screen.mp4", "screen.mp4" },
        { "voice/mic.m4a", "voice/mic.m4a" },
        { "./voice/../screen.mp4", "screen.mp4" },
        { "missing.m4a", "missing.m4a" }, // a missing file is no reason to refuse
        { "sub/missing.m4a", "sub/missing.m4a" },
        { "voices/mic.m4a", "voices/mic.m4a" }, // a link that stays inside
        { "/etc/passwd", "etc/passwd" }, // joined as a relative path
        { "../outside/secret.txt", nullptr },
        { "voice/../../outside/secret.txt", nullptr },
        { "..", nullptr },
        { "", nullptr },
        { ".", nullptr },
        { "linked.txt", nullptr }, // a link to a file elsewhere
        { "elsewhere/secret.txt", nullptr }, // through a linked folder
        { "elsewhere/not-there.txt", nullptr }, // a missing file below a linked folder
        { "dangling.txt", nullptr },
    };
    for (const Case &c : cases) {
        // The result is the joined and cleaned path, not the real one: "voices/mic.m4a" keeps the
        // name of the link although the file lies in "voice". The link target only decides between
        // accepting and refusing.
        const std::optional<QString> resolved = resolveInTakeFolder(take.path(), QString::fromUtf8(c.reference));
        // In the refusing branch the message dereferences the result. That is sound because
        // GoogleTest evaluates the message only on failure, when a value is present.
        if (c.resolved)
            EXPECT_EQ(resolved, take.file(QString::fromUtf8(c.resolved))) << c.reference;
        else
            EXPECT_FALSE(resolved.has_value()) << c.reference << " gave " << resolved->toStdString();
    }

    // The folder itself reached through a link: references are checked against its
    // real place.
    const QString linkedTake = take.outside() + QStringLiteral("/take-link");
    ASSERT_TRUE(QFile::link(take.path(), linkedTake));
    // The real path of the video does not start with the path of the link, so the folder has to be
    // resolved too before the two are compared. The returned path still uses the spelling the
    // caller passed in.
    EXPECT_EQ(
        resolveInTakeFolder(linkedTake, QStringLiteral("screen.mp4")), linkedTake + QStringLiteral("/screen.mp4"));
    EXPECT_FALSE(resolveInTakeFolder(linkedTake, QStringLiteral("linked.txt")));

    EXPECT_TRUE(library::isFileInsideFolder(take.file(QStringLiteral("screen.mp4")), take.path()));
    EXPECT_FALSE(library::isFileInsideFolder(take.file(QStringLiteral("linked.txt")), take.path()));
    // A folder inside the take is not accepted as a file, even though its location is fine.
    EXPECT_FALSE(library::isFileInsideFolder(take.file(QStringLiteral("voice")), take.path()));
}

TEST(TakeFileReference, WritersRecordPathsBelowTheFolderElseTheFileName)
{
    struct Case {
        const char *file;
        ReferenceMatch match;
        const char *reference;
    };
    const Case cases[] = {
        { "/take/voice.m4a", ReferenceMatch::asTheyStand, "voice.m4a" },
        { "/take/sub/voice.m4a", ReferenceMatch::asTheyStand, "sub/voice.m4a" },
        { "/take-2/voice.m4a", ReferenceMatch::asTheyStand, "voice.m4a" }, // a sibling with a longer name
        { "/elsewhere/deep/voice.m4a", ReferenceMatch::asTheyStand, "voice.m4a" },
        { "/take/../take/voice.m4a", ReferenceMatch::asTheyStand, "../take/voice.m4a" }, // reads back inside
        { "/take/./sub/voice.m4a", ReferenceMatch::asTheyStand, "./sub/voice.m4a" },
        { "/take/./sub/voice.m4a", ReferenceMatch::standardized, "sub/voice.m4a" },
        { "/other/../take/background.png", ReferenceMatch::standardized, "background.png" },
        { "/other/../take/background.png", ReferenceMatch::asTheyStand, "background.png" },
    };
    // With asTheyStand, "/take/../take/voice.m4a" begins with "/take/" and keeps the rest,
    // "../take/voice.m4a". "/other/../take/background.png" gives the same reference both ways:
    // standardized finds it below the folder, asTheyStand falls back to the file name.
    for (const Case &c : cases)
        EXPECT_EQ(
            fileReference(QString::fromUtf8(c.file), QStringLiteral("/take"), c.match), QString::fromUtf8(c.reference))
            << c.file;
}
