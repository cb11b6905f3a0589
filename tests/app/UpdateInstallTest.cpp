// The update install against packages signed in the test with a throw-away key and
// served on 127.0.0.1: the download address, the package checks, the preparation into
// a staging folder, the install scripts in sandboxes and the fixed install program.
#include "app/ui/AlertPresenter.h"
#include "app/ui/UpdateInstallFlow.h"
#include "app/UpdateInstaller.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "platform/BundleInfo.h"
#include "platform/UpdatePackage.h"

#include <gtest/gtest.h>
#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <variant>

#include "SilentServer.h"
#include "TempHome.h"

using namespace ombrix;
using app::AppVersion;
using app::UpdateInstallError;
using app::UpdateRelease;
using Kind = app::UpdateInstallError::Kind;

namespace {

// The identifier both sides of the check agree on: makeInstallFolder writes it into Info.plist by
// default and environment() expects it. The package built with "x.y" is refused because it differs
// from this value.
const QString kIdentifier = QStringLiteral("app.ombrix.test");

// Creates the missing parent folders and replaces existing content. The ASSERT ends only this
// helper, not the test that called it: the failure is recorded and the caller runs on. Empty
// permissions leave the mode the file was created with.
void writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

// A file that is missing or cannot be opened reads as empty, so checks such as contains() simply
// fail on it and waitUntil conditions can poll a file that does not exist yet.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Mode 0755: read, write and execute for the owner (7), read and execute for group and others (5
// and 5).
constexpr QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// The values go into the XML without escaping, so they must hold no "<" or "&". The tests look for
// the version as the raw text "<string>1.5</string>", so the element must stay on one line without
// blanks inside.
QByteArray plist(const QString &version, const QString &build, const QString &identifier, const QString &key = {})
{
    QByteArray text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                      "<key>CFBundleIdentifier</key><string>"
        + identifier.toUtf8() + "</string><key>CFBundleShortVersionString</key><string>" + version.toUtf8()
        + "</string><key>CFBundleVersion</key><string>" + build.toUtf8() + "</string>";
    // Without a key the entry is left out entirely. The release packages are built that way; the
    // installed copy gets the key because its install program checks packages with its own.
    if (!key.isEmpty())
        text += "<key>OmbrixUpdatePublicKey</key><string>" + key.toUtf8() + "</string>";
    return text + "</dict></plist>";
}

// An install folder: its Info.plist, the fixed install program, and bin/ombrix, which
// records its version and arguments in <folder>/../ran-<version> when it runs.
void makeInstallFolder(
    const QString &folder, const QString &version, const QString &identifier = kIdentifier, const QString &key = {})
{
    // The build is fixed at "1", which is why versions built here show as "v1.4.9 (1)" or "v1.5
    // (1)" in the messages the tests compare.
    writeFile(
        folder + QStringLiteral("/share/ombrix/Info.plist"), plist(version, QStringLiteral("1"), identifier, key));
    // The marker lies beside the install folder, so it outlives a replacement of that folder: for
    // opt/Ombrix at 1.5 it is opt/ran-1.5. Its name tells which version was started, and its
    // content is the arguments joined with blanks, ended by a newline.
    writeFile(folder + QStringLiteral("/bin/ombrix"),
        "#!/bin/sh\necho \"$*\" > \"$(dirname \"$0\")/../../ran-" + version.toUtf8() + "\"\n", kExecutable);
    QDir().mkpath(folder + QStringLiteral("/lib/ombrix"));
    // QFile::copy carries the permissions over, so the copied program stays executable. It does
    // not overwrite: an install program already in the folder would be kept.
    QFile::copy(QStringLiteral(OMBRIX_INSTALL_PROGRAM), folder + QStringLiteral("/lib/ombrix/ombrix-install"));
    // A relative link, so it still leads to bin/ombrix after the folder is packed, unpacked and
    // moved. Tests check on the installed copy that it is still a link and not a copy of its
    // target.
    QFile::link(QStringLiteral("ombrix"), folder + QStringLiteral("/bin/ombrix-link"));
}

// Returns the exit code, or -1 when the program does not start, runs longer than 60 seconds or
// ends by a signal. Error output is merged into the normal output. When -1 comes from a failed
// start or a timeout, `output` keeps what it held before.
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(60000))
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A throw-away signing key, made with the same tool a release uses.
struct SigningKey {
    // The path of the PEM file, not the key itself: the packing script is given a file.
    QString privateKey;
    QString publicKey; // the "OmbrixUpdatePublicKey" value
};

// Fills in only the private key. The public key stays empty here, because it is known only once
// makePackage has run the packing script with this key. The check is an EXPECT since ASSERT cannot
// be used in a function that returns a value.
SigningKey makeKey(const QString &folder, const QString &name)
{
    SigningKey key;
    key.privateKey = QDir(folder).filePath(name + QStringLiteral(".pem"));
    EXPECT_EQ(run(QStringLiteral("openssl"),
                  { QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                      QStringLiteral("-out"), key.privateKey }),
        0);
    return key;
}

// Packs `folder` with the release script; returns the public key it prints.
QString makePackage(const QString &folder, const SigningKey &key, const QString &package)
{
    QByteArray output;
    // The script is expected to leave the signature in `package` + ".sig", where serve() and the
    // tests read it. run() merges both output channels and the whole text is taken as the key, so
    // anything else the script printed would end up in the key.
    const int status = run(
        QStringLiteral(OMBRIX_SOURCE_DIR "/scripts/make-update-package"), { folder, key.privateKey, package }, &output);
    EXPECT_EQ(status, 0) << output.toStdString();
    return QString::fromLatin1(output).trimmed();
}

// A loopback HTTP server whose answers a test can change between two preparations. It looks up
// each request in `files` when the request arrives, so a changed or erased entry counts from the
// next request on, and paths without an entry get a 404.
class PackageServer {
public:
    PackageServer()
    {
        // No route is registered, so this handler receives every request. It captures `this`,
        // which ties the handler to the address of this object.
        m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            // Noted before the lookup, so requests that end in a 404 are recorded as well. An
            // empty list therefore proves that nothing was asked for.
            requests.append(request.url().path());
            const auto found = files.find(request.url().path());
            if (found == files.end()) {
                responder.write("missing", "text/plain", QHttpServerResponder::StatusCode::NotFound);
                return;
            }
            responder.write(found->second.second, "application/octet-stream",
                QHttpServerResponder::StatusCode(found->second.first));
        });
        // Port 0 lets the system pick a free port, so test processes running side by side do not
        // collide. listen() returns the port that was picked, and url() builds addresses from it.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
    // Keyed by the URL path with its leading slash; the value is the HTTP status and the body.
    std::map<QString, std::pair<int, QByteArray>> files;
    // The paths in order of arrival, repeats included, so tests can check both the order and the
    // number of downloads.
    QStringList requests;

private:
    QHttpServer m_server;
    quint16 m_port = 0;
};

// Hidden entries are included so that a forgotten dot folder such as ".unpacked" is seen, and
// System so that dangling links are seen too. A folder that does not exist gives an empty list as
// well, so an empty result does not prove that the folder is there.
QStringList entriesOf(const QString &folder, const QStringList &filters = {})
{
    return QDir(folder).entryList(filters, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The pid of a process that has ended.
qint64 endedPid()
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"), {});
    // Read before the wait, because QProcess reports 0 once the process has ended. The wait then
    // collects the process, so it does not linger as a zombie that would still answer to its pid.
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

// Each test starts from a signed 1.5 package on the local server and an installed 1.4 that holds
// the matching public key. The key file, the package and its source lie directly in `sandbox`,
// while everything an install changes lies below `root`, so a test can wipe `root` and begin again
// without packing anew.
class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A prefix whose name holds a quote and a space, as a home folder can.
        root = QDir(sandbox.path()).filePath(QStringLiteral("it's a $(prefix)"));
        // The "$(prefix)" part would be run as a command if a script put the path into shell code
        // without proper quoting, so the name tests more than blanks and quotes.
        QDir().mkpath(root);
        target = QDir(root).filePath(QStringLiteral("opt/Ombrix"));
        key = makeKey(sandbox.path(), QStringLiteral("release"));
        // The release: 1.5 (1) of this application.
        makeInstallFolder(QDir(sandbox.path()).filePath(QStringLiteral("new/Ombrix")), QStringLiteral("1.5"));
        // This has to come before the installed copy is made: the packing script's output is the
        // only source of the public key, and that copy must carry it in its Info.plist.
        publicKey = makePackage(QDir(sandbox.path()).filePath(QStringLiteral("new/Ombrix")), key,
            QDir(sandbox.path()).filePath(QStringLiteral("Ombrix-1.5.tar.gz")));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
        // key.
        ASSERT_FALSE(publicKey.isEmpty());
        // The installed copy: 1.4, trusting the release key.
        makeInstallFolder(target, QStringLiteral("1.4"), kIdentifier, publicKey);
        serve(QStringLiteral("Ombrix-1.5.tar.gz"));
    }

    // Publishes any package from the sandbox under the one address release() names. `status`
    // applies to the package alone; the signature is answered with 200. Both entries are
    // rewritten, so a call also brings back a signature that a test erased.
    void serve(const QString &package, int status = 200)
    {
        const QString path = QDir(sandbox.path()).filePath(package);
        server.files[QStringLiteral("/downloads/Ombrix.tar.gz")] = { status, readAll(path) };
        server.files[QStringLiteral("/downloads/Ombrix.tar.gz.sig")] = { 200, readAll(path + QStringLiteral(".sig")) };
    }

    // The pid belongs to a process that has ended, so the launcher has no app to wait for, and the
    // sleep program returns at once, so its polling costs no time. Network, clock and folders are
    // those of the fixture, which lets tests inspect what is left in them.
    app::UpdateInstallEnvironment environment()
    {
        app::UpdateInstallEnvironment env;
        env.network = &network;
        env.clock = &clock;
        env.publicKey = publicKey;
        env.bundleIdentifier = kIdentifier;
        env.displayName = QStringLiteral("Ombrix");
        env.workBase = work.path();
        env.target = target;
        env.appPid = endedPid();
        env.sleepProgram = QStringLiteral("/bin/true");
        return env;
    }

    UpdateRelease release() const
    {
        return { QStringLiteral("1.5"), QStringLiteral("1"), server.url(QStringLiteral("/downloads/Ombrix.tar.gz")),
            {} };
    }

    // Turns the thrown error into a value, so a test can look at either outcome. Other exception
    // types pass through and fail the test. The expected version stays 1.5 (1) whichever release
    // is chosen, which is how a package with 1.4.9 inside comes to be refused.
    std::variant<app::UpdateInstallPlan, UpdateInstallError> prepare(
        app::UpdateInstallEnvironment env, std::optional<UpdateRelease> chosen = {})
    {
        try {
            return ombrix::waitFor(app::prepareUpdateInstall(chosen.value_or(release()),
                AppVersion::fromRelease(QStringLiteral("1.5"), QStringLiteral("1")), std::move(env)));
        } catch (const UpdateInstallError &error) {
            return error;
        }
    }

    QString updatesFolder() const { return home.cacheHome() + QStringLiteral("/Ombrix/Updates"); }

    test::TempHome home;
    QTemporaryDir sandbox;
    QTemporaryDir work;
    QString root;
    QString target;
    SigningKey key;
    QString publicKey;
    QNetworkAccessManager network;
    // Time moves only when a test calls advance(). The stall limit and the forced exit are
    // measured on this clock, so tests reach them without real waiting.
    VirtualClock clock;
    PackageServer server;
};

} // namespace

TEST(UpdateDownloadURL, WebAddressesOnly)
{
    const platform::BundleInfo::ScopedOverride settings({
        { QStringLiteral("OmbrixShareHost"), QStringLiteral("https://share.ombrix.invalid") },
        { QStringLiteral("OmbrixDownloadURL"), QStringLiteral("https://ombrix.invalid/download") },
    });
    // `url` comes first and `path` counts only without it, as the "/ignored" row shows. A value
    // that starts with "/" is joined to the share host, and with neither given the general
    // download address is used. An `expected` of nullopt means the address is refused.
    struct Case {
        std::optional<QString> url;
        std::optional<QString> path;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        { QStringLiteral("https://dl.ombrix.invalid/Ombrix-1.5.tar.gz"), {},
            QStringLiteral("https://dl.ombrix.invalid/Ombrix-1.5.tar.gz") },
        { QStringLiteral("/downloads/Ombrix-1.5.tar.gz"), QStringLiteral("/ignored"),
            QStringLiteral("https://share.ombrix.invalid/downloads/Ombrix-1.5.tar.gz") },
        { {}, QStringLiteral("/downloads/Ombrix-1.5.tar.gz"),
            QStringLiteral("https://share.ombrix.invalid/downloads/Ombrix-1.5.tar.gz") },
        { {}, {}, QStringLiteral("https://ombrix.invalid/download") },
        { QStringLiteral("http://127.0.0.1:8080/p.tar.gz"), {}, QStringLiteral("http://127.0.0.1:8080/p.tar.gz") },
        { QStringLiteral("file:///etc/passwd"), {}, std::nullopt },
        { QStringLiteral("ftp://dl.ombrix.invalid/p.tar.gz"), {}, std::nullopt },
        { QStringLiteral("javascript:alert(1)"), {}, std::nullopt },
    };
    for (const Case &c : cases) {
        const auto url = app::updateDownloadURL({ QStringLiteral("1.5"), {}, c.url, c.path });
        // Compared as optional text, so a refusal and a wrong address both show up as a plain
        // difference.
        EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, c.expected)
            << c.url.value_or(QStringLiteral("-")).toStdString();
    }
    // An address ending in "/" has no last component to take a name from, so the fallback name is
    // used. "download" is a usable component and is kept even without an extension.
    EXPECT_EQ(app::updatePackageFileName(QUrl(QStringLiteral("https://dl.ombrix.invalid/latest/"))),
        QStringLiteral("Ombrix.tar.gz"));
    EXPECT_EQ(app::updatePackageFileName(QUrl(QStringLiteral("https://ombrix.invalid/download"))),
        QStringLiteral("download"));

    // A share host that is no address gives no download address, "downloadPath" or not.
    const platform::BundleInfo::ScopedOverride broken({ { QStringLiteral("OmbrixShareHost"), QStringLiteral("::") } });
    EXPECT_EQ(app::updateDownloadURL({ QStringLiteral("1.5"), {}, QStringLiteral("/p.tar.gz"), QStringLiteral("/q") }),
        std::nullopt);
}

TEST(UpdatePackage, ArchiveMembersThatCouldLandOutsideAreRefused)
{
    using platform::ArchiveMember;
    // The type letters are those of a tar listing: "-" for a file, "d" for a folder, "l" for a
    // symbolic link. The "h" and "p" rows below stand for a hard link and a FIFO, which are
    // refused whatever their path.
    const auto file = [](const char *path) { return ArchiveMember { '-', QString::fromUtf8(path), {} }; };
    const auto folder = [](const char *path) { return ArchiveMember { 'd', QString::fromUtf8(path), {} }; };
    const auto link = [](const char *path, const char *to) {
        return ArchiveMember { 'l', QString::fromUtf8(path), QString::fromUtf8(to) };
    };
    struct Case {
        const char *what;
        QList<ArchiveMember> members;
        bool accepted;
    };
    // Link targets are judged from the folder the link lies in. "../bin" at Ombrix/lib/up leads to
    // Ombrix/bin and is accepted; "../../x" at Ombrix/bin/l leads to x beside Ombrix and is
    // refused. A member below a link, or a second member under the link's name, is refused because
    // writing it could follow the link.
    const Case cases[] = {
        { "an install folder",
            { folder("Ombrix"), folder("Ombrix/bin"), file("Ombrix/bin/ombrix"), link("Ombrix/bin/cli", "ombrix"),
                link("Ombrix/lib/up", "../bin") },
            true },
        { "an absolute name", { folder("Ombrix"), file("/etc/cron.d/x") }, false },
        { "a climbing name", { folder("Ombrix"), file("Ombrix/../../x") }, false },
        { "a dot component", { folder("Ombrix"), file("Ombrix/./x") }, false },
        { "two top folders", { folder("Ombrix"), folder("Other") }, false },
        { "a file on top", { file("Ombrix") }, false },
        { "an absolute link", { folder("Ombrix"), link("Ombrix/l", "/etc") }, false },
        { "a link leaving the folder", { folder("Ombrix"), link("Ombrix/bin/l", "../../x") }, false },
        { "a member below a link", { folder("Ombrix"), link("Ombrix/l", "bin"), file("Ombrix/l/x") }, false },
        { "a member named twice", { folder("Ombrix"), link("Ombrix/x", "bin"), file("Ombrix/x") }, false },
        { "a hard link", { folder("Ombrix"), ArchiveMember { 'h', QStringLiteral("Ombrix/h"), QStringLiteral("/x") } },
            false },
        { "a FIFO", { folder("Ombrix"), ArchiveMember { 'p', QStringLiteral("Ombrix/p"), {} } }, false },
        { "nothing", {}, false },
    };
    for (const Case &c : cases) {
        QString top;
        // The result is the reason for the refusal, so an empty optional means accepted. The top
        // folder's name is compared for accepted lists only.
        const auto refused = platform::checkArchiveMembers(c.members, &top);
        EXPECT_EQ(!refused, c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(top, QStringLiteral("Ombrix"));
        }
    }

    // The listing of GNU tar with C quoting, names with quotes and blanks included.
    const QByteArray listing = "drwxr-xr-x 0/0               0 2026-12-17 09:25 \"Ombrix/\"\n"
                               "lrwxrwxrwx 0/0               0 2026-12-17 09:25 \"Ombrix/l \\\"x\\\"\" -> \"bin\"\n"
                               "-rw-r--r-- 0/0               3 2026-12-17 09:25 \"Ombrix/bin/a b\\303\\251\"\n";
    // The slash after a folder's name is dropped and the quoting is undone: \" becomes a plain
    // quote, and the octal pair \303\251 becomes the bytes C3 A9, which are "é" in UTF-8.
    const auto members = platform::parseArchiveListing(listing);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 3);
    EXPECT_EQ((*members)[0].path, QStringLiteral("Ombrix"));
    EXPECT_EQ((*members)[1].path, QStringLiteral("Ombrix/l \"x\""));
    EXPECT_EQ((*members)[1].linkTarget, QStringLiteral("bin"));
    EXPECT_EQ((*members)[2].path, QStringLiteral("Ombrix/bin/a bé"));
    // A name whose closing quote is missing makes the whole listing invalid, rather than dropping
    // that one line.
    EXPECT_FALSE(platform::parseArchiveListing("-rw-r--r-- 0/0 3 2026-12-17 09:25 \"unterminated\n"));
}

TEST(UpdatePackage, UnpackingRefusesALinkOutOfThePackageBeforeWritingAnything)
{
    QTemporaryDir sandbox;
    const QString source = sandbox.filePath(QStringLiteral("src"));
    QDir().mkpath(source + QStringLiteral("/Ombrix/bin"));
    // Seen from Ombrix/bin, "../../outside" leads to a name beside the Ombrix folder. The target
    // need not exist, since tar stores the link's text as it is.
    QFile::link(QStringLiteral("../../outside"), source + QStringLiteral("/Ombrix/bin/escape"));
    writeFile(source + QStringLiteral("/Ombrix/bin/ombrix"), "x");
    const QString package = sandbox.filePath(QStringLiteral("p.tar.gz"));
    ASSERT_EQ(run(QStringLiteral("/bin/tar"),
                  { QStringLiteral("-czf"), package, QStringLiteral("-C"), source, QStringLiteral("Ombrix") }),
        0);
    const QString into = sandbox.filePath(QStringLiteral("into"));
    QDir().mkpath(into);
    const auto refused = platform::unpackArchive(package, into);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains(QStringLiteral("leaves the package"))) << refused->toStdString();
    // The empty folder shows that the members are checked before the first one is written, so a
    // refusal needs no cleaning up.
    EXPECT_TRUE(entriesOf(into).isEmpty());

    // Not an archive at all: the tool's own message.
    writeFile(package, "not a package");
    const auto broken = platform::unpackArchive(package, into);
    ASSERT_TRUE(broken);
    EXPECT_TRUE(broken->startsWith(QStringLiteral("tar failed. "))) << broken->toStdString();
}

TEST_F(UpdateInstall, SignaturesHoldOnlyForTheExactPackageAndKey)
{
    const QString package = QDir(sandbox.path()).filePath(QStringLiteral("Ombrix-1.5.tar.gz"));
    const QByteArray signature = readAll(package + QStringLiteral(".sig"));
    // An empty result means the signature holds, and a value is the reason it does not. The
    // EXPECT_TRUE checks below therefore expect refusals.
    EXPECT_EQ(platform::verifyPackageSignature(package, signature, publicKey), std::nullopt);

    const SigningKey foreign = makeKey(sandbox.path(), QStringLiteral("foreign"));
    const QString foreignPackage = QDir(sandbox.path()).filePath(QStringLiteral("foreign.tar.gz"));
    // The same folder packed again with another key gives a correctly signed package, so the next
    // two checks fail for the key or signature alone: first the right signature with the foreign
    // key, then the foreign signature with the right key.
    const QString foreignPublic
        = makePackage(QDir(sandbox.path()).filePath(QStringLiteral("new/Ombrix")), foreign, foreignPackage);
    EXPECT_TRUE(platform::verifyPackageSignature(package, signature, foreignPublic));
    EXPECT_TRUE(platform::verifyPackageSignature(package, readAll(foreignPackage + QStringLiteral(".sig")), publicKey));
    EXPECT_TRUE(platform::verifyPackageSignature(package, signature, QString()));
    // An Ed25519 signature is 64 bytes long. This one has the right length but the wrong content;
    // the next has the right content but is one byte short.
    EXPECT_TRUE(platform::verifyPackageSignature(package, QByteArray(64, 'x'), publicKey));
    EXPECT_TRUE(platform::verifyPackageSignature(package, signature.left(63), publicKey));

    // The raw 32-byte form of the same key holds too.
    const QByteArray der = QByteArray::fromBase64(publicKey.toLatin1());
    EXPECT_EQ(platform::verifyPackageSignature(package, signature, QString::fromLatin1(der.right(32).toBase64())),
        std::nullopt);

    QByteArray changed = readAll(package);
    // Flips one bit in the middle and keeps the length, so nothing but the signature over the
    // content can tell the two files apart.
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
    writeFile(package + QStringLiteral(".changed"), changed);
    EXPECT_TRUE(platform::verifyPackageSignature(package + QStringLiteral(".changed"), signature, publicKey));
}

TEST_F(UpdateInstall, ASignedPackageReplacesTheOldInstallAndTheNewOneRuns)
{
    // The whole way through: download, checks, staging, then the launcher script run as the app
    // would hand over to it. The plan returned by the preparation names the staging folder and the
    // launcher used below.
    auto prepared = prepare(environment());
    // gtest evaluates the streamed message only when the check fails, so
    // std::get<UpdateInstallError> does not throw here on success.
    ASSERT_TRUE(std::holds_alternative<app::UpdateInstallPlan>(prepared))
        << std::get<UpdateInstallError>(prepared).userMessage().toStdString();
    const auto plan = std::get<app::UpdateInstallPlan>(prepared);
    EXPECT_TRUE(entriesOf(work.path()).isEmpty()) << "the work folder is gone";
    EXPECT_EQ(QFileInfo(plan.stagingFolder).path(), updatesFolder());
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(plan.stagingFolder).constData(), &st), 0);
    // Exactly 0700: only the owner may enter the folder in which the checked copy and the scripts
    // wait for the app to quit.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFileInfo(QDir(plan.stagingFolder).filePath(QStringLiteral("Ombrix/bin/ombrix"))).isExecutable());
    // The package is fetched first and then its signature, each once.
    EXPECT_EQ(server.requests,
        (QStringList { QStringLiteral("/downloads/Ombrix.tar.gz"), QStringLiteral("/downloads/Ombrix.tar.gz.sig") }));

    QByteArray output;
    ASSERT_EQ(run(QStringLiteral("/bin/sh"), { plan.launcherScript }, &output), 0) << output.toStdString();
    // The replacement is finished when the launcher returns, so this can be read at once. The
    // relaunched app is a process of its own, and its marker has to be waited for.
    EXPECT_TRUE(readAll(target + QStringLiteral("/share/ombrix/Info.plist")).contains("<string>1.5</string>"));
    EXPECT_TRUE(
        test::waitUntil([&] { return QFileInfo::exists(QFileInfo(target).path() + QStringLiteral("/ran-1.5")); }));
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/bin/ombrix-link")).isSymLink());

    // The old copy is in the Trash, with its .trashinfo naming where it was.
    const QString trash = home.dataHome() + QStringLiteral("/Trash");
    const QStringList trashed = entriesOf(trash + QStringLiteral("/files"));
    ASSERT_EQ(trashed.size(), 1);
    EXPECT_TRUE(trashed[0].startsWith(QStringLiteral("Ombrix previous ")));
    EXPECT_TRUE(readAll(trash + QStringLiteral("/files/") + trashed[0] + QStringLiteral("/share/ombrix/Info.plist"))
                    .contains("<string>1.4</string>"));
    const QByteArray info = readAll(trash + QStringLiteral("/info/") + trashed[0] + QStringLiteral(".trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.toStdString();
    // The path is percent-encoded with the slashes kept. The prefix "it's a $(prefix)" becomes
    // "it%27s%20a%20%24%28prefix%29".
    EXPECT_TRUE(info.contains(QUrl::toPercentEncoding(target, "/"))) << info.toStdString();
    EXPECT_TRUE(info.contains("\nDeletionDate=20"));

    // The scripts removed themselves; the log stays with the staging folder.
    EXPECT_EQ(entriesOf(plan.stagingFolder), QStringList { QStringLiteral("install.log") });
    EXPECT_TRUE(
        readAll(QDir(plan.stagingFolder).filePath(QStringLiteral("install.log"))).contains(" starting replacement"));
}

// Every case starts from the good release and spoils one thing, so the error kind and message can
// be traced to one rule. After each failure the work and update folders must be empty and the
// installed 1.4 must still start.
TEST_F(UpdateInstall, EachBadPackageFailsWithItsMessageAndLeavesNothingBehind)
{
    const QString packagePath = QDir(sandbox.path()).filePath(QStringLiteral("Ombrix-1.5.tar.gz"));
    // Variants of the release, each signed or broken in its own way.
    QByteArray changed = readAll(packagePath);
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
    // Signed with the right key, like the "other" and "named" variants after it, so the signature
    // check passes and the refusal comes from the version, the identifier or the folder name.
    makeInstallFolder(QDir(sandbox.path()).filePath(QStringLiteral("old/Ombrix")), QStringLiteral("1.4.9"));
    makePackage(QDir(sandbox.path()).filePath(QStringLiteral("old/Ombrix")), key,
        QDir(sandbox.path()).filePath(QStringLiteral("old.tar.gz")));
    makeInstallFolder(
        QDir(sandbox.path()).filePath(QStringLiteral("other/Ombrix")), QStringLiteral("1.5"), QStringLiteral("x.y"));
    makePackage(QDir(sandbox.path()).filePath(QStringLiteral("other/Ombrix")), key,
        QDir(sandbox.path()).filePath(QStringLiteral("other.tar.gz")));
    makeInstallFolder(QDir(sandbox.path()).filePath(QStringLiteral("named/Elsewhere")), QStringLiteral("1.5"));
    makePackage(QDir(sandbox.path()).filePath(QStringLiteral("named/Elsewhere")), key,
        QDir(sandbox.path()).filePath(QStringLiteral("named.tar.gz")));
    // Here the content is right and only the key is wrong, the reverse of the three packages
    // before.
    const SigningKey foreign = makeKey(sandbox.path(), QStringLiteral("foreign"));
    makePackage(QDir(sandbox.path()).filePath(QStringLiteral("new/Ombrix")), foreign,
        QDir(sandbox.path()).filePath(QStringLiteral("foreign.tar.gz")));
    const QString invalid = QStringLiteral("The downloaded app bundle did not match Ombrix.");

    struct Case {
        const char *what;
        // Runs after the good release has been served, so it only has to spoil what its case is
        // about.
        std::function<void()> arrange;
        Kind kind;
        QString message;
    };
    // The changed archive is still offered with the signature of the unchanged one. Only the older
    // version, the folder name and the HTTP status get messages of their own; the signature cases
    // and the foreign identifier share one text.
    const Case cases[] = {
        { "a changed byte",
            [&] {
                server.files[QStringLiteral("/downloads/Ombrix.tar.gz")] = { 200, changed };
            },
            Kind::invalidAppBundle, invalid },
        { "a missing signature", [&] { server.files.erase(QStringLiteral("/downloads/Ombrix.tar.gz.sig")); },
            Kind::invalidAppBundle, invalid },
        { "a foreign signature", [&] { serve(QStringLiteral("foreign.tar.gz")); }, Kind::invalidAppBundle, invalid },
        { "an older version inside", [&] { serve(QStringLiteral("old.tar.gz")); }, Kind::invalidAppVersion,
            QStringLiteral("The update package contained v1.4.9 (1), but v1.5 (1) was expected.") },
        { "another identifier", [&] { serve(QStringLiteral("other.tar.gz")); }, Kind::invalidAppBundle, invalid },
        { "another folder name", [&] { serve(QStringLiteral("named.tar.gz")); }, Kind::noAppInDiskImage,
            QStringLiteral("The update package did not contain Ombrix.") },
        { "HTTP 404", [&] { serve(QStringLiteral("Ombrix-1.5.tar.gz"), 404); }, Kind::downloadFailed,
            QStringLiteral("The update download failed with HTTP 404.") },
    };
    for (const Case &c : cases) {
        // Resets both served entries. Without this the erased signature would still be missing in
        // the cases that follow and would hide their own failure.
        serve(QStringLiteral("Ombrix-1.5.tar.gz"));
        c.arrange();
        auto prepared = prepare(environment());
        ASSERT_TRUE(std::holds_alternative<UpdateInstallError>(prepared)) << c.what;
        const auto &error = std::get<UpdateInstallError>(prepared);
        EXPECT_EQ(error.kind(), c.kind) << c.what;
        EXPECT_EQ(error.userMessage(), c.message) << c.what;
        EXPECT_TRUE(entriesOf(work.path()).isEmpty()) << c.what;
        EXPECT_TRUE(entriesOf(updatesFolder()).isEmpty()) << c.what;
        EXPECT_TRUE(readAll(target + QStringLiteral("/share/ombrix/Info.plist")).contains("<string>1.4</string>"));
        // Starting the old copy shows that it is still complete and executable, beyond the version
        // text being unchanged. The script's exit code is that of its echo.
        EXPECT_EQ(run(target + QStringLiteral("/bin/ombrix"), {}), 0) << c.what;
    }

    // Without a key nothing is downloaded at all.
    server.requests.clear();
    auto env = environment();
    env.publicKey = QString();
    auto unkeyed = prepare(env);
    ASSERT_TRUE(std::holds_alternative<UpdateInstallError>(unkeyed));
    EXPECT_EQ(std::get<UpdateInstallError>(unkeyed).kind(), Kind::missingUpdateKey);
    EXPECT_TRUE(server.requests.isEmpty());
    // Nor from an address that is not a web address.
    auto local
        = prepare(environment(), UpdateRelease { QStringLiteral("1.5"), {}, QStringLiteral("file:///tmp/p"), {} });
    ASSERT_TRUE(std::holds_alternative<UpdateInstallError>(local));
    EXPECT_EQ(std::get<UpdateInstallError>(local).userMessage(),
        QStringLiteral("The update manifest does not include a signed installer URL."));
}

// The server takes the connection and sends no answer, so only the stall limit can end the
// download. The coroutine runs beside the test, which moves the clock in two steps around that
// limit.
TEST_F(UpdateInstall, ADownloadWithoutProgressEndsAfterTheStallLimit)
{
    test::SilentServer silent;
    ASSERT_TRUE(silent.isListening());
    const UpdateRelease stalled { QStringLiteral("1.5"), {},
        QStringLiteral("http://127.0.0.1:%1/Ombrix.tar.gz").arg(silent.port()), {} };
    std::optional<UpdateInstallError> failure;
    bool done = false;
    // A named lambda: its captures must outlive the coroutine that uses them.
    const auto body = [&]() -> QCoro::Task<void> {
        try {
            auto preparing = app::prepareUpdateInstall(stalled, AppVersion {}, environment());
            co_await std::move(preparing);
        } catch (const UpdateInstallError &error) {
            failure = error;
        }
        // Set after success and failure alike, so the test can tell "ended" from "failed":
        // `failure` stays empty if the preparation unexpectedly succeeds.
        done = true;
    };
    // The task starts running at the call and is kept in a variable while the test moves the clock
    // and processes events.
    auto task = body();
    // The clock may move only once the connection stands. Advanced earlier, the seconds could pass
    // before the download began to count them.
    ASSERT_TRUE(test::waitUntil([&] { return silent.connections() > 0; }));
    clock.advance(std::chrono::seconds(59));
    // The result is ignored on purpose: this gives a download that ends too early the chance to
    // show it. After 59 seconds it must still run, and the one second added next makes up the 60
    // of the limit.
    test::waitUntil([&] { return done; }, 200);
    EXPECT_FALSE(done);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::downloadStalled);
    EXPECT_TRUE(entriesOf(work.path()).isEmpty());
}

namespace {

// The script values for a sandboxed install of the signed 1.5 package over `target`.
app::UpdateScriptValues sandboxValues(const QString &root, const QString &target, const QString &package)
{
    // Staging and Trash both lie below `root`, so removing `root` clears the traces of an earlier
    // run. That matters because the QFile::copy calls below do not overwrite files left behind.
    // The target is not created here; the caller must have installed it.
    const QString staging = QDir(root).filePath(QStringLiteral("staging"));
    QDir().mkpath(staging);
    app::UpdateScriptValues v;
    v.staged = QDir(staging).filePath(QStringLiteral("Ombrix"));
    v.target = target;
    v.trashed = QDir(root).filePath(QStringLiteral("Trash/files/Ombrix previous 1"));
    v.trashInfo = QDir(root).filePath(QStringLiteral("Trash/info/Ombrix previous 1.trashinfo"));
    v.package = QDir(staging).filePath(QStringLiteral("Ombrix.tar.gz"));
    v.signature = v.package + QStringLiteral(".sig");
    QFile::copy(package, v.package);
    QFile::copy(package + QStringLiteral(".sig"), v.signature);
    // The program of the installed copy, not of the package: it is the installed one that holds
    // the trusted key and checks the package with it.
    v.installProgram = QDir(target).filePath(QStringLiteral("lib/ombrix/ombrix-install"));
    // Fails with status 1 and asks nobody. A test that falls back to the elevated step by accident
    // therefore fails, and a test that wants the step to work puts in its own elevator.
    v.elevator = QStringLiteral("/bin/false");
    v.sleepProgram = QStringLiteral("/bin/true");
    v.appPid = endedPid();
    v.replaceScript = QDir(staging).filePath(QStringLiteral("replace-app.sh"));
    v.launcherScript = QDir(staging).filePath(QStringLiteral("install-and-relaunch.sh"));
    v.log = QDir(staging).filePath(QStringLiteral("install.log"));
    v.stagingFolder = staging;
    return v;
}

// Unpacks the package as the preparation does, into v.staged.
void stage(const app::UpdateScriptValues &v)
{
    // Unpacked beside the final place, so the rename stays within one folder and moves the tree in
    // a single step. The package must already have been copied by sandboxValues, and v.staged must
    // not exist yet, since QDir::rename does not replace a folder.
    const QString into = QFileInfo(v.staged).path() + QStringLiteral("/.unpacked");
    QDir().mkpath(into);
    QString unpacked;
    ASSERT_EQ(platform::unpackArchive(v.package, into, &unpacked), std::nullopt);
    ASSERT_TRUE(QDir().rename(unpacked, v.staged));
    QDir(into).removeRecursively();
}

} // namespace

// Runs the replace script by itself, without the launcher, so its own exit status can be seen: 40
// to 43 each name one step that failed, and lower non-zero values come from the failed move. After
// every failure the old 1.4 must be in place.
TEST_F(UpdateInstall, TheReplaceScriptsExitsAndRestore)
{
    const QString package = QDir(sandbox.path()).filePath(QStringLiteral("Ombrix-1.5.tar.gz"));
    // Gives 15 or 14 for the version found and 0 when Info.plist is missing or holds another one,
    // so a vanished target cannot pass as an old copy. The file is read through a symbolic link as
    // well.
    const auto version = [&](const QString &folder) {
        const QByteArray text = readAll(folder + QStringLiteral("/share/ombrix/Info.plist"));
        return text.contains("<string>1.5</string>") ? 15 : text.contains("<string>1.4</string>") ? 14 : 0;
    };
    struct Case {
        const char *what;
        std::function<void(app::UpdateScriptValues &)> arrange;
        int exit;
        int targetVersion;
    };
    const Case cases[] = {
        { "nothing staged", [](auto &v) { QDir(v.staged).removeRecursively(); }, 40, 14 },
        { "no Trash folder",
            [&](auto &v) {
                // A regular file stands where a parent folder of the Trash would have to be, so
                // the folder cannot be created, whatever rights the test runs with.
                writeFile(QDir(root).filePath(QStringLiteral("plain-file")), "x");
                v.trashed = QDir(root).filePath(QStringLiteral("plain-file/files/Ombrix previous 1"));
            },
            41, 14 },
        { "the Trash name taken", [](auto &v) { writeFile(v.trashed, "stale"); }, 42, 14 },
        { "the old copy does not move", [&](auto &v) { v.trashed = target + QStringLiteral("/inside/previous"); }, 43,
            14 },
        { "a symbolic link at the target",
            [&](auto &v) {
                // The install is moved aside and a link takes its name. The version is read
                // through `target` afterwards, so the check holds that 1.5 is reached under the
                // old name.
                QDir(target).rename(target, target + QStringLiteral(".real"));
                QFile::link(target + QStringLiteral(".real"), target);
                v.trashInfo = QDir(root).filePath(QStringLiteral("Trash/info/link.trashinfo"));
            },
            0, 15 },
    };
    for (const Case &c : cases) {
        // The target, the staging folder and the Trash all lie below `root`, so every case starts
        // without the leftovers of the one before.
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        makeInstallFolder(target, QStringLiteral("1.4"), kIdentifier, publicKey);
        auto v = sandboxValues(root, target, package);
        stage(v);
        c.arrange(v);
        // The scripts are written from the values in `v`, so this has to come after the case has
        // changed them.
        app::makeUpdateInstallPlan(v);
        QByteArray output;
        EXPECT_EQ(run(QStringLiteral("/bin/sh"), { v.replaceScript }, &output), c.exit)
            << c.what << ": " << output.toStdString();
        EXPECT_EQ(version(target), c.targetVersion) << c.what;
    }

    // The new copy does not move into place after the old one went to the Trash: the
    // old one comes back and the move's status is the script's.
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    auto v = sandboxValues(root, target, package);
    stage(v);
    // The target lies inside the staged copy. The old copy can still leave for the Trash, but then
    // the staged folder would have to move into itself, which fails at exactly the step that needs
    // the old copy brought back.
    v.target = v.staged + QStringLiteral("/Ombrix-inside");
    makeInstallFolder(v.target, QStringLiteral("1.4"));
    app::makeUpdateInstallPlan(v);
    const int status = run(QStringLiteral("/bin/sh"), { v.replaceScript });
    EXPECT_NE(status, 0);
    EXPECT_GE(status, 1);
    // Below 40, so the status is the move's own and cannot be mistaken for one of the script's
    // codes. The old version is back, and neither the trashed copy nor its .trashinfo is left.
    EXPECT_LT(status, 40);
    EXPECT_EQ(version(v.target), 14);
    EXPECT_FALSE(QFileInfo::exists(v.trashed));
    EXPECT_FALSE(QFileInfo::exists(v.trashInfo));
}

// The app here ignores the terminate signal, so the launcher has to go through both stages.
// Counting polls in place of seconds lets the test check the 5 and 10 second limits without
// waiting for them.
TEST_F(UpdateInstall, TheLauncherTerminatesThenKillsAnAppThatDoesNotQuit)
{
    const QString package = QDir(sandbox.path()).filePath(QStringLiteral("Ombrix-1.5.tar.gz"));
    auto v = sandboxValues(root, target, package);
    stage(v);
    // One poll of the injected clock is one line in the log.
    const QString tick = QDir(root).filePath(QStringLiteral("tick"));
    // The log's path holds a quote, blanks and "$(", so it has to be quoted for the shell before
    // it goes into the script.
    writeFile(tick, "#!/bin/sh\necho tick >> " + app::shellQuoted(v.log).toUtf8() + "\n", kExecutable);
    v.sleepProgram = tick;
    QProcess stubborn;
    // `trap '' TERM` makes the shell ignore the signal, so only the kill can end the loop.
    stubborn.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("trap '' TERM; while :; do /bin/sleep 0.05; done") });
    ASSERT_TRUE(stubborn.waitForStarted());
    v.appPid = stubborn.processId();
    app::makeUpdateInstallPlan(v);
    QProcess launcher;
    launcher.start(QStringLiteral("/bin/sh"), { v.launcherScript });
    // The launcher is not started through run(), because that would block the event loop. Events
    // must be processed meanwhile for `stubborn` to be noticed as ended and its state to change.
    ASSERT_TRUE(test::waitUntil([&] { return launcher.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(launcher.exitCode(), 0);
    EXPECT_EQ(stubborn.state(), QProcess::NotRunning);

    const QStringList log = QString::fromUtf8(readAll(v.log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Counts the ticks before the first line that ends with `text`; whatever stands before the
    // text in that line is ignored. A text that does not occur gives -1, which none of the checks
    // accepts.
    const auto ticksBefore = [&](const QString &text) {
        int ticks = 0;
        for (const QString &line : log) {
            if (line.endsWith(text))
                return ticks;
            ticks += line == QLatin1String("tick");
        }
        return -1;
    };
    // The two counts are 25 polls apart for 5 seconds, so one poll stands for 0.2 seconds. The
    // message is logged in the 25th poll before that poll's wait, hence 24 ticks; the force kill
    // comes in the 50th, hence 49.
    EXPECT_EQ(ticksBefore(QStringLiteral(" app still running after 5 seconds; sending terminate")), 24);
    EXPECT_EQ(ticksBefore(QStringLiteral(" app still running after 10 seconds; force killing")), 49);
    // Only a lower bound: the ticks before the kill line are 49, and how many polls pass until the
    // killed app is seen to be gone is not fixed.
    EXPECT_EQ(ticksBefore(QStringLiteral(" starting replacement")) >= 50, true);
    // Replaced, relaunched, and the scripts are gone.
    EXPECT_TRUE(readAll(target + QStringLiteral("/share/ombrix/Info.plist")).contains("<string>1.5</string>"));
    EXPECT_TRUE(
        test::waitUntil([&] { return QFileInfo::exists(QFileInfo(target).path() + QStringLiteral("/ran-1.5")); }));
    EXPECT_FALSE(QFileInfo::exists(v.launcherScript));
    EXPECT_FALSE(QFileInfo::exists(v.replaceScript));
    EXPECT_FALSE(QFileInfo::exists(v.package));
    EXPECT_TRUE(QFileInfo::exists(v.log));
}

// Both ways of replacing fail here: the plain one because the staged copy is missing, the elevated
// one because the elevator is /bin/false. The launcher must then exit with 1 and start the
// untouched old copy with the path of the log.
TEST_F(UpdateInstall, AFailingElevatedStepEndsInFailAndTheOldCopyShowsTheLog)
{
    const QString package = QDir(sandbox.path()).filePath(QStringLiteral("Ombrix-1.5.tar.gz"));
    auto v = sandboxValues(root, target, package);
    // Nothing staged: the plain replacement fails, then the elevated step does.
    app::makeUpdateInstallPlan(v);
    QByteArray output;
    EXPECT_EQ(run(QStringLiteral("/bin/sh"), { v.launcherScript }, &output), 1) << output.toStdString();
    const QByteArray log = readAll(v.log);
    EXPECT_TRUE(log.contains(" plain replacement failed; requesting administrator privileges\n")) << log.toStdString();
    EXPECT_TRUE(log.contains(" install failed with status 1\n")) << log.toStdString();
    const QString ran = QFileInfo(target).path() + QStringLiteral("/ran-1.4");
    // The marker is written by a process of its own: wait for its whole line.
    ASSERT_TRUE(test::waitUntil([&] { return readAll(ran).endsWith('\n'); }));
    // The old copy's script joins its arguments with a blank, so the marker shows the flag
    // followed by the log's path, which arrived as intended despite the quote and blanks in it.
    EXPECT_EQ(readAll(ran).trimmed(), (QStringLiteral("--update-failed ") + v.log).toUtf8());
    EXPECT_TRUE(QFileInfo::exists(v.launcherScript)) << "a failed launcher keeps its files for the log";
}

// First calls the install program directly with arguments it must refuse, then lets the launcher
// reach it through an elevator. The refusals come first, so the 1.4 found after them proves that
// none of them touched the install.
TEST_F(UpdateInstall, TheInstallProgramVerifiesThePackageItselfAndKeepsTheOldCopyBeside)
{
    const QString package = QDir(sandbox.path()).filePath(QStringLiteral("Ombrix-1.5.tar.gz"));
    const QString program = target + QStringLiteral("/lib/ombrix/ombrix-install");
    const QString signature = package + QStringLiteral(".sig");
    QByteArray output;
    // Only its own install folder, and only a package its own key signed.
    const QString elsewhere = QDir(root).filePath(QStringLiteral("elsewhere/Ombrix"));
    // A complete install with the same identifier and key, so its location is the only thing the
    // program can refuse it for.
    makeInstallFolder(elsewhere, QStringLiteral("1.4"), kIdentifier, publicKey);
    EXPECT_EQ(run(program, { QStringLiteral("install-update"), package, signature, elsewhere }, &output), 1);
    EXPECT_TRUE(output.contains("not this program's own install folder")) << output.toStdString();
    QByteArray changed = readAll(package);
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x01);
    writeFile(QDir(root).filePath(QStringLiteral("changed.tar.gz")), changed);
    EXPECT_EQ(run(program,
                  { QStringLiteral("install-update"), QDir(root).filePath(QStringLiteral("changed.tar.gz")), signature,
                      target },
                  &output),
        1);
    EXPECT_TRUE(output.contains("the package is refused")) << output.toStdString();
    EXPECT_EQ(run(program, { QStringLiteral("install-update"), package, QStringLiteral("/etc/hostname"), target }), 1);
    // A command the program does not know gives 2, apart from the 1 it gives for a refused
    // install.
    EXPECT_EQ(run(program, { QStringLiteral("remove"), target }), 2);
    EXPECT_TRUE(readAll(target + QStringLiteral("/share/ombrix/Info.plist")).contains("<string>1.4</string>"));

    // Through the launcher, with an elevator that runs the program as this user.
    auto v = sandboxValues(root, target, package);
    // Nothing was staged, so the plain replacement fails and the launcher turns to this elevator.
    // It runs its arguments unchanged as the current user, so the install program has to work from
    // the package and signature alone.
    const QString elevator = QDir(root).filePath(QStringLiteral("elevate"));
    writeFile(elevator, "#!/bin/sh\nexec \"$@\"\n", kExecutable);
    v.elevator = elevator;
    app::makeUpdateInstallPlan(v);
    EXPECT_EQ(run(QStringLiteral("/bin/sh"), { v.launcherScript }, &output), 0) << output.toStdString();
    EXPECT_TRUE(readAll(target + QStringLiteral("/share/ombrix/Info.plist")).contains("<string>1.5</string>"))
        << readAll(v.log).toStdString();
    // The install program leaves the old copy next to the new one and not in the Trash. The search
    // for ".Ombrix.installing.*" below finds hidden names too, so a leftover of the copying would
    // be noticed.
    const QStringList beside = entriesOf(QFileInfo(target).path(), { QStringLiteral("Ombrix previous *") });
    ASSERT_EQ(beside.size(), 1);
    EXPECT_TRUE(
        readAll(QFileInfo(target).path() + QLatin1Char('/') + beside[0] + QStringLiteral("/share/ombrix/Info.plist"))
            .contains("<string>1.4</string>"));
    EXPECT_TRUE(entriesOf(QFileInfo(target).path(), { QStringLiteral(".Ombrix.installing.*") }).isEmpty());
    EXPECT_TRUE(
        test::waitUntil([&] { return QFileInfo::exists(QFileInfo(target).path() + QStringLiteral("/ran-1.5")); }));
}

// The copy is started from a downloaded folder and replaces the installed 1.4. What it may write
// to depends on the target's name and on what the target already holds, as the refused calls below
// show.
TEST_F(UpdateInstall, TheInstallProgramCopiesOnlyThisApplicationIntoItsOwnName)
{
    const QString current = QDir(root).filePath(QStringLiteral("Downloads/Ombrix"));
    makeInstallFolder(current, QStringLiteral("1.5"));
    const QString program = current + QStringLiteral("/lib/ombrix/ombrix-install");
    QByteArray output;
    EXPECT_EQ(run(program, { QStringLiteral("install-copy"), current, target }, &output), 0) << output.toStdString();
    EXPECT_TRUE(readAll(target + QStringLiteral("/share/ombrix/Info.plist")).contains("<string>1.5</string>"));
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/bin/ombrix-link")).isSymLink());
    EXPECT_EQ(entriesOf(QFileInfo(target).path(), { QStringLiteral("Ombrix previous *") }).size(), 1);

    // Another name, or a folder that holds something else, is refused.
    const QString other = QDir(root).filePath(QStringLiteral("opt/Other"));
    EXPECT_EQ(run(program, { QStringLiteral("install-copy"), current, other }, &output), 1);
    // The name is right this time, but the folder holds a stray file and no install. It must be
    // refused with the file left as it was.
    const QString foreign = QDir(root).filePath(QStringLiteral("srv/Ombrix"));
    writeFile(foreign + QStringLiteral("/data"), "keep");
    EXPECT_EQ(run(program, { QStringLiteral("install-copy"), current, foreign }, &output), 1);
    EXPECT_EQ(readAll(foreign + QStringLiteral("/data")), QByteArray("keep"));
    // Here the target is fine and the source is wrong: "srv" is not the folder the program runs
    // from, nor an install folder.
    EXPECT_EQ(run(program, { QStringLiteral("install-copy"), QDir(root).filePath(QStringLiteral("srv")), target }), 1);
}

namespace {

// Stands in for the effects on the host. The callbacks only count or store, since a real quit or
// exit would end the test process.
struct FlowRecord {
    QList<app::UpdateInstallPlan> launched;
    int quits = 0;
    int forcedExits = 0;
};

} // namespace

TEST_F(UpdateInstall, InstallAndRelaunchHandsOverThenQuitsAndExitsTwoSecondsLater)
{
    app::ScriptedAlertPresenter alerts;
    FlowRecord record;
    app::UpdateInstallFlow flow;
    app::UpdateInstallFlow::Host host;
    host.environment = [this] { return environment(); };
    // An empty result reports that the launch succeeded; a value would be the reason it failed.
    host.launch = [&](const app::UpdateInstallPlan &plan) -> std::optional<QString> {
        record.launched.append(plan);
        return std::nullopt;
    };
    host.quit = [&] { ++record.quits; };
    host.forcedExit = [&] { ++record.forcedExits; };
    host.clock = &clock;
    host.alerts = &alerts;
    flow.setHost(host);

    const AppVersion latest = AppVersion::fromRelease(QStringLiteral("1.5"), QStringLiteral("1"));
    // The call runs up to its first wait, so the progress window is there before the task is
    // waited for. Keeping the task open is also what lets the second install below meet a running
    // one.
    auto installing = flow.install(release(), latest);
    ASSERT_TRUE(flow.progressWindow());
    EXPECT_EQ(flow.progressWindow()->windowTitle(), QStringLiteral("Updating Ombrix"));
    EXPECT_EQ(flow.progressWindow()->message(), QStringLiteral("Downloading Ombrix v1.5 (1)..."));
    EXPECT_TRUE(flow.progressWindow()->isVisible());
    test::saveScreenshot(flow.progressWindow(), QStringLiteral("update-progress-window"));
    // One install at a time: a second one while this runs does nothing.
    ombrix::waitFor(flow.install(release(), latest));
    ombrix::waitFor(std::move(installing));
    // One download for two calls, so the second returned without starting anything.
    EXPECT_EQ(server.requests.count(QStringLiteral("/downloads/Ombrix.tar.gz")), 1);
    ASSERT_EQ(record.launched.size(), 1);
    EXPECT_TRUE(QFileInfo(record.launched[0].launcherScript).isExecutable());
    EXPECT_EQ(record.quits, 1);
    ASSERT_TRUE(flow.progressWindow());
    EXPECT_EQ(flow.progressWindow()->message(), QStringLiteral("Relaunching Ombrix to finish the update..."));
    EXPECT_TRUE(alerts.shown.isEmpty());
    // The forced exit waits 2000 ms on the injected clock: nothing may happen at 1999, and the
    // last millisecond sets it off. The quit callback here only counts, so the flow finds the app
    // still running.
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(record.forcedExits, 0);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(record.forcedExits, 1);
    flow.progressWindow()->close();
}

// Goes through the ways an install ends without a hand-over, on one flow object. Each ending must
// leave the flow ready for the next install and add exactly one alert, so the index into
// alerts.shown follows the order of the steps.
TEST_F(UpdateInstall, NoHandOverWhileACaptureRunsAndFailuresOfferTheDownload)
{
    app::ScriptedAlertPresenter alerts;
    FlowRecord record;
    app::UpdateInstallFlow flow;
    app::UpdateInstallFlow::Host host;
    int captureChecks = 0;
    bool capturing = true;
    host.isCaptureRunning = [&] {
        ++captureChecks;
        return capturing;
    };
    host.environment = [this] { return environment(); };
    host.launch = [&](const app::UpdateInstallPlan &plan) -> std::optional<QString> {
        record.launched.append(plan);
        return std::nullopt;
    };
    host.quit = [&] { ++record.quits; };
    host.clock = &clock;
    host.alerts = &alerts;
    flow.setHost(host);
    const AppVersion latest = AppVersion::fromRelease(QStringLiteral("1.5"), QStringLiteral("1"));
    // The same closing text follows every failure, so it is added to each expected message.
    const QString manual = QStringLiteral("\n\nYou can still download the signed installer manually.");

    // A capture runs: nothing is downloaded, the alert asks to stop it first.
    ombrix::waitFor(flow.install(release(), latest));
    EXPECT_TRUE(server.requests.isEmpty());
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].message, QStringLiteral("Could not install the update"));
    EXPECT_EQ(alerts.shown[0].informativeText, app::UpdateInstallFlow::kCaptureRunning + manual);
    EXPECT_EQ(alerts.shown[0].buttons, (QStringList { QStringLiteral("Download Installer"), QStringLiteral("OK") }));

    // A capture that starts during the download: the prepared update is dropped.
    captureChecks = 0;
    capturing = false;
    // Answers false at the first question and true from the second on, as if a capture had begun
    // while the update was downloading. The flow must therefore ask again before it hands over.
    host.isCaptureRunning = [&] { return ++captureChecks > 1; };
    flow.setHost(host);
    ombrix::waitFor(flow.install(release(), latest));
    EXPECT_TRUE(record.launched.isEmpty());
    EXPECT_EQ(record.quits, 0);
    ASSERT_EQ(alerts.shown.size(), 2);
    EXPECT_EQ(alerts.shown[1].informativeText, app::UpdateInstallFlow::kCaptureRunning + manual);
    // The update was fully prepared by then, so its staging folder has to be removed along with
    // the plan.
    EXPECT_TRUE(entriesOf(updatesFolder()).isEmpty());
    EXPECT_TRUE(!flow.progressWindow() || !flow.progressWindow()->isVisible());

    // A failed download: the panel closes and the alert carries the failure.
    host.isCaptureRunning = {};
    // With no callback set, the flow takes it that no capture is running and goes on to the
    // download.
    flow.setHost(host);
    serve(QStringLiteral("Ombrix-1.5.tar.gz"), 404);
    ombrix::waitFor(flow.install(release(), latest));
    ASSERT_EQ(alerts.shown.size(), 3);
    EXPECT_EQ(alerts.shown[2].informativeText, QStringLiteral("The update download failed with HTTP 404.") + manual);
    EXPECT_FALSE(flow.isRunning());
    EXPECT_TRUE(record.launched.isEmpty());

    // The relaunched copy of a failed install shows the system alert with the log.
    app::showUpdateFailureFromArguments(
        { QStringLiteral("ombrix"), QStringLiteral("--update-failed"), QStringLiteral("/tmp/x/install.log") }, &alerts);
    // The alert is waited for, as the call may return before it is shown.
    ASSERT_TRUE(test::waitUntil([&] { return alerts.shown.size() == 4; }));
    EXPECT_EQ(alerts.shown[3].message, QStringLiteral("Ombrix could not install the update"));
    EXPECT_TRUE(alerts.shown[3].informativeText.startsWith(QStringLiteral("The updater could not replace /opt/")));
    EXPECT_TRUE(alerts.shown[3].informativeText.endsWith(QStringLiteral("/tmp/x/install.log")));
    // Without the flag the arguments are those of a normal start, and the number of alerts stays
    // at four.
    app::showUpdateFailureFromArguments({ QStringLiteral("ombrix") }, &alerts);
    EXPECT_EQ(alerts.shown.size(), 4);
}
