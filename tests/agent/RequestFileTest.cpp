/*
 * Checks which files a deep-link request may hand over, by running the file check on a small tree
 * of real files, links and a pipe. A file that passes yields its resolved path, and a refused one
 * throws an error whose kind and message are both compared. The result depends on the caller's
 * origin, on the tool's working folder and on the agent folder, which is passed in so that the
 * test's own home is used.
 */
#include "agent/RequestFile.h"
#include "agent/ToolChannel.h"
#include "foundation/Paths.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include "TempHome.h"

using namespace ombrix;
using agent::RequestFileErrorKind;
using agent::RequestOrigin;

namespace {

// A tool's working folder and the agent folder, with a few files and the things that
// are not plain files.
class RequestFiles : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no case is judged on a half-built
    // tree.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(project()));
        ASSERT_TRUE(QDir().mkpath(agentFolder));
        write(project() + QStringLiteral("/plan.json"));
        write(project() + QStringLiteral("/sub/voice.mp3"));
        write(project() + QStringLiteral("/.ssh/id_ed25519"));
        write(project() + QStringLiteral("/.env"));
        write(agentFolder + QStringLiteral("/plan.json"));
        write(home.path() + QStringLiteral("/outside.txt"));
        ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/elsewhere")));
        write(home.path() + QStringLiteral("/elsewhere/x.txt"));
        // The link points to a plain file in the same folder, which would pass by itself. Its
        // refusal can only come from being a link.
        ASSERT_TRUE(QFile::link(project() + QStringLiteral("/plan.json"), project() + QStringLiteral("/link.json")));
        // Here the folder is the link and leads out of the project. The file behind it is an
        // ordinary one, so the escape shows only once the whole path is resolved.
        ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/elsewhere"), project() + QStringLiteral("/linked")));
        // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the
        // test.
        ASSERT_EQ(::mkfifo(QFile::encodeName(project() + QStringLiteral("/pipe")).constData(), 0600), 0);
    }

    // Creates the parent folders as well, which is how "sub" and ".ssh" come into being. The
    // assertion leaves only this function, but the failure it records still stops the test before
    // its body.
    static void write(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }

    QString project() const { return home.path() + QStringLiteral("/project"); }
    // The relative part is appended as it is, so a "../" in it reaches the check unresolved.
    QUrl file(const QString &relative) const { return QUrl::fromLocalFile(project() + QLatin1Char('/') + relative); }

    // The refusal's kind and message, or nothing when the file passed.
    std::optional<std::pair<RequestFileErrorKind, QString>> refusal(const QUrl &url, const RequestOrigin &origin) const
    {
        // Only the check's own error becomes a refusal; another exception would surface as a test
        // failure.
        try {
            agent::checkRequestFile(url, origin, agentFolder);
            return std::nullopt;
        } catch (const agent::RequestFileError &error) {
            return std::pair(error.kind(), error.userMessage());
        }
    }

    test::TempHome home;
    // Built from the home's path, so it must stay declared after the home.
    const QString agentFolder = home.path() + QStringLiteral("/runtime/ombrix/agent-production");
    RequestOrigin tool = RequestOrigin::tool(home.path() + QStringLiteral("/project"));
};

} // namespace

TEST_F(RequestFiles, ARegularFileOfTheToolsFolderOrTheAgentFolderPasses)
{
    // The expected path is resolved too, because the temporary home may itself lie behind a link.
    EXPECT_EQ(agent::checkRequestFile(file(QStringLiteral("plan.json")), tool, agentFolder),
        QFileInfo(project() + QStringLiteral("/plan.json")).canonicalFilePath());
    EXPECT_NO_THROW(agent::checkRequestFile(file(QStringLiteral("sub/voice.mp3")), tool, agentFolder));
    EXPECT_NO_THROW(agent::checkRequestFile(
        QUrl::fromLocalFile(agentFolder + QStringLiteral("/plan.json")), RequestOrigin::tool(QString()), agentFolder))
        << "the agent folder needs no working folder";
    // "localhost" as the host still means this computer, whereas the host "server" in the next
    // test does not.
    EXPECT_NO_THROW(agent::checkRequestFile(
        QUrl(QStringLiteral("file://localhost") + project() + QStringLiteral("/plan.json")), tool, agentFolder));
    // The ".." is resolved before the folder is compared, so sub/../plan.json comes out as
    // plan.json.
    EXPECT_EQ(agent::checkRequestFile(file(QStringLiteral("sub/../plan.json")), tool, agentFolder),
        QFileInfo(project() + QStringLiteral("/plan.json")).canonicalFilePath())
        << "a '..' that stays inside";
    // The default agent folder is the private runtime folder's.
    EXPECT_EQ(agent::agentFolder(), Paths::privateTemporaryFolder() + QStringLiteral("/agent-production"));
}

TEST_F(RequestFiles, EveryOtherFileIsRefusedWithItsNameAndTheRule)
{
    // Only root can give a file away, so without root the file is never made. The last row of the
    // table then expects "does not exist" in place of the owner's refusal.
    if (::geteuid() == 0) {
        write(project() + QStringLiteral("/theirs.json"));
        ASSERT_EQ(::chown(QFile::encodeName(project() + QStringLiteral("/theirs.json")).constData(), 65534, 65534), 0);
    }
    // Some rows break more than one rule and so fix which is reported. /dev/null lies outside both
    // folders, yet it is refused as a device, so the type is judged before the place. The key in
    // .ssh has a plain name itself, and it is the hidden folder on its path that counts.
    const struct {
        const char *name;
        QUrl url;
        RequestOrigin origin;
        RequestFileErrorKind kind;
        const char *says;
    } cases[] = {
        { "from outside", file(QStringLiteral("plan.json")), RequestOrigin::outside(),
            RequestFileErrorKind::fromOutside, "only Ombrix's command-line tool can hand over files" },
        { "a web address", QUrl(QStringLiteral("https://example.org/plan.json")), tool,
            RequestFileErrorKind::notLocalFile, "is not a file on this computer" },
        { "another machine's file", QUrl(QStringLiteral("file://server") + project() + QStringLiteral("/plan.json")),
            tool, RequestFileErrorKind::notLocalFile, "is not a file on this computer" },
        { "a symbolic link", file(QStringLiteral("link.json")), tool, RequestFileErrorKind::symbolicLink,
            "is a symbolic link" },
        { "a named pipe", file(QStringLiteral("pipe")), tool, RequestFileErrorKind::notRegularFile,
            "is a named pipe, not a regular file" },
        { "a folder", file(QStringLiteral("sub")), tool, RequestFileErrorKind::notRegularFile,
            "is a folder, not a regular file" },
        { "a device", QUrl::fromLocalFile(QStringLiteral("/dev/null")), tool, RequestFileErrorKind::notRegularFile,
            "is a device" },
        { "missing", file(QStringLiteral("nothing.json")), tool, RequestFileErrorKind::missing, "does not exist" },
        { "a '../' escape", file(QStringLiteral("../outside.txt")), tool, RequestFileErrorKind::outsideFolders,
            "is outside the folders files may come from" },
        { "through a linked folder", file(QStringLiteral("linked/x.txt")), tool, RequestFileErrorKind::outsideFolders,
            "is outside the folders" },
        { "outside both folders", QUrl::fromLocalFile(home.path() + QStringLiteral("/outside.txt")), tool,
            RequestFileErrorKind::outsideFolders, "working folder" },
        { "a key in .ssh", file(QStringLiteral(".ssh/id_ed25519")), tool, RequestFileErrorKind::hiddenName, "hidden" },
        { "a hidden file", file(QStringLiteral(".env")), tool, RequestFileErrorKind::hiddenName, "hidden" },
        { "another user's file", file(QStringLiteral("theirs.json")), tool,
            ::geteuid() == 0 ? RequestFileErrorKind::otherOwner : RequestFileErrorKind::missing,
            ::geteuid() == 0 ? "belongs to another user" : "does not exist" },
    };
    for (const auto &c : cases) {
        const auto refused = refusal(c.url, c.origin);
        // Fatal, because the lines below read the refusal and an empty optional must not be
        // dereferenced.
        ASSERT_TRUE(refused) << c.name;
        EXPECT_EQ(refused->first, c.kind) << c.name << ": " << refused->second.toStdString();
        EXPECT_TRUE(refused->second.contains(QString::fromUtf8(c.says)))
            << c.name << ": " << refused->second.toStdString();
        // Files are named by their path and other addresses in full. For the file on another
        // machine the path begins with "//server", so the host is part of what the message must
        // show.
        const QString shown = c.url.isLocalFile() ? c.url.toLocalFile() : c.url.toString();
        EXPECT_TRUE(refused->second.contains(shown)) << c.name << " names the file: " << refused->second.toStdString();
    }
}
