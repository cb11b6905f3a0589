// The import of hosted shares, web addresses and files into the library, against a local
// peer that plays the hosted API, its file host and a share table, honest and hostile.
#include "agent/ShareImport.h"
#include "foundation/Async.h"
#include "library/CursorTelemetry.h"
#include "library/RecordingLibrary.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTimer>

#include <gtest/gtest.h>

#include "HostedAPIPeer.h"
#include "MediaFixtures.h"
#include "TempHome.h"

using namespace ombrix;
using agent::KovaDeepLink;
using agent::ShareImport;
using library::ProjectSidecar;
using test::HostedAPIPeer;
using test::PeerReply;

namespace {

// Uses both kinds of letters, a digit, an underscore and a hyphen, so a valid token covers each
// kind of character.
const QString kToken = QStringLiteral("share_Token-1");

// A file that cannot be opened gives empty bytes, the same as an empty file. Tests that care about
// the difference ask for the file's existence as well.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two points, so that a decoded track can be recognised by its count.
QByteArray cursorTrack()
{
    library::CursorTelemetry track;
    track.points = { { 0, 0.25, 0.5, false }, { 100, 0.5, 0.5, true } };
    return library::encodeCursorTelemetry(track);
}

// Mixes references the share can satisfy with ones it cannot. screen.mov, pointer.json and
// voice.m4a are among the served assets; missing.png, elsewhere.m4a and other.mov are not. An
// import has to keep the first group under the take's own names and drop the second.
ProjectSidecar shareSidecar()
{
    ProjectSidecar sidecar;
    sidecar.exportKind = QStringLiteral("draft");
    sidecar.sourceVideo = QStringLiteral("screen.mov");
    sidecar.duration = 0.5;
    sidecar.trimEnd = 0.5;
    sidecar.background = QStringLiteral("custom");
    sidecar.backgroundImageFile = QStringLiteral("missing.png");
    // The folder differs from the asset's key "x/pointer.json", so the two can be matched only by
    // the last part of their names.
    sidecar.cursorTrackFile = QStringLiteral("tracks/pointer.json");
    sidecar.cursorVisualStyle = QStringLiteral("touch");
    ProjectSidecar::VoiceClip voice;
    voice.file = QStringLiteral("voice.m4a");
    voice.duration = 0.5;
    ProjectSidecar::VoiceClip gone;
    gone.file = QStringLiteral("elsewhere.m4a");
    sidecar.voiceClips = { voice, gone };
    sidecar.clips = QList<ProjectSidecar::TimelineClip> { { QStringLiteral("screen.mov"), 0, 0.5, std::nullopt },
        { QStringLiteral("other.mov"), 0, 0.5, std::nullopt } };
    return sidecar;
}

// Every file below `root`, by its path under it, with its bytes.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // A sorted map, so two snapshots compare equal whatever order the folder is walked in.
    QMap<QString, QByteArray> files;
    // Hidden files are included so that a leftover temporary file would show up in a comparison.
    // Empty folders are not seen.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), fileBytes(path));
    }
    return files;
}

// The import holds pointers to the library and the network manager. It is declared after both and
// is therefore destroyed before them.
struct Share {
    test::TempHome home;
    HostedAPIPeer peer;
    QNetworkAccessManager network;
    std::unique_ptr<library::RecordingLibrary> library;
    std::unique_ptr<ShareImport> import;
    QByteArray movie;
    QJsonObject media;

    // Tests that expect a stalled transfer pass a short time-out; the default leaves ordinary
    // transfers ample time.
    explicit Share(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        library::RecordingLibrary::Options options;
        // One level below "Ombrix", because the staging folder "Importing" appears beside the
        // library's root. The tests look at the parent folder to see both.
        options.root = home.path() + QStringLiteral("/Ombrix/Recordings");
        library = std::make_unique<library::RecordingLibrary>(options);
        import = std::make_unique<ShareImport>(ShareImport::Environment { library.get(), &network, timeout, {} });
        movie = fileBytes(test::sharedSilentCounterMovie(QSize(160, 120), 15).movie);
        // The answer names a rendered video and, among its assets, the raw one that the sidecar
        // calls screen.mov. The spaces around the title are there to be trimmed.
        media = QJsonObject { { QStringLiteral("token"), kToken },
            { QStringLiteral("title"), QStringLiteral(" Demo ") },
            { QStringLiteral("permission"), QStringLiteral("edit") },
            { QStringLiteral("video_id"), QStringLiteral("v-9") },
            { QStringLiteral("video_url"), peer.url(QStringLiteral("/files/rendered.mp4")).toString() },
            { QStringLiteral("sidecar_url"), peer.url(QStringLiteral("/files/sidecar.json")).toString() },
            { QStringLiteral("asset_urls"),
                QJsonObject { { QStringLiteral("screen.mov"), peer.url(QStringLiteral("/files/raw.mp4")).toString() },
                    { QStringLiteral("x/pointer.json"), peer.url(QStringLiteral("/files/cursor.json")).toString() },
                    { QStringLiteral("voice.m4a"), peer.url(QStringLiteral("/files/voice.m4a")).toString() } } } };
        serveMedia();
        // Answers successfully with bytes that are no movie, so choosing this address by mistake
        // would be visible in the take.
        peer.route(
            "GET", QStringLiteral("/files/rendered.mp4"), PeerReply::text(200, "not the raw video", "video/mp4"));
        peer.route("GET", QStringLiteral("/files/raw.mp4"), PeerReply::text(200, movie, "video/mp4"));
        peer.route("GET", QStringLiteral("/files/sidecar.json"),
            PeerReply::text(200, library::encodeProjectSidecar(shareSidecar()), "application/json"));
        peer.route(
            "GET", QStringLiteral("/files/cursor.json"), PeerReply::text(200, cursorTrack(), "application/json"));
        peer.route("GET", QStringLiteral("/files/voice.m4a"), PeerReply::text(200, "voice", "audio/mp4"));
    }
    // Publishes the media as it stands now. A test that edits it calls this again so that the peer
    // answers with the change.
    void serveMedia() { peer.route("GET", QStringLiteral("/shares/") + kToken, PeerReply::json(200, media)); }
    QString root() const { return library->rootPath(); }
    QString folder(const library::RecordingMeta &meta) const { return library->takeFolder(meta.id); }

    // No route is set up for this video address, so the import can succeed only by asking the
    // share for its own addresses. The tool's origin is set as the caller.
    KovaDeepLink::ImportRequest hostedRequest() const
    {
        KovaDeepLink::ImportRequest request;
        request.videoURL = peer.url(QStringLiteral("/files/missing.mp4"));
        request.shareToken = kToken;
        request.apiBaseURL = peer.baseURL();
        request.origin = agent::RequestOrigin::tool(home.path());
        return request;
    }
    // Waits for the import while the event loop keeps running, so timers set by a test can fire
    // and stop it part way.
    std::optional<library::RecordingMeta> run(
        KovaDeepLink::ImportRequest request, std::stop_token stop = {}, ShareImport::Progress progress = {})
    {
        return ombrix::waitFor(
            import->importDeepLinkRecording(std::move(request), std::nullopt, std::move(progress), stop));
    }
};

} // namespace

TEST(ShareImport, AHostedShareBringsItsRawVideoSidecarCursorAndVoiceAndASecondRunUpdatesTheTakeInPlace)
{
    Share s;
    const std::optional<library::RecordingMeta> take = s.run(s.hostedRequest());
    ASSERT_TRUE(take);
    const QString folder = s.folder(*take);
    // The asset called screen.mov is stored as screen.mp4, and the sidecar's references to it are
    // rewritten to match below.
    EXPECT_EQ(fileBytes(folder + QStringLiteral("/screen.mp4")), s.movie) << "the raw video, not the rendered one";
    EXPECT_EQ(s.peer.requestCount("GET", QStringLiteral("/files/rendered.mp4")), 0);
    // The movie is at once the source video, an entry of the asset list and the source of a clip,
    // so it could easily be fetched again.
    EXPECT_EQ(s.peer.requestCount("GET", QStringLiteral("/files/raw.mp4")), 1) << "the video is not fetched twice";
    EXPECT_EQ(library::decodeCursorTelemetry(fileBytes(folder + QStringLiteral("/cursor.json"))).points.size(), 2);
    EXPECT_EQ(fileBytes(folder + QStringLiteral("/voice.m4a")), QByteArray("voice"));
    // The track is stored as cursor.json, and no copy stays behind under its name in the share.
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/pointer.json")));

    const ProjectSidecar written = library::decodeProjectSidecar(fileBytes(folder + QStringLiteral("/sidecar.json")));
    EXPECT_EQ(written.sourceVideo, QStringLiteral("screen.mp4"));
    EXPECT_EQ(written.cursorTrackFile, QStringLiteral("cursor.json"));
    // Two voice clips went in; the one for elsewhere.m4a is dropped because the share offers no
    // such asset.
    ASSERT_EQ(written.voiceClips.size(), 1);
    EXPECT_EQ(written.voiceClips.first().file, QStringLiteral("voice.m4a"));
    ASSERT_TRUE(written.clips);
    // The clip from other.mov goes for the same reason, so no clip points at a file the take
    // lacks.
    ASSERT_EQ(written.clips->size(), 1);
    EXPECT_EQ(written.clips->first().sourceFile, QStringLiteral("screen.mp4"));
    // The custom background depends on an image the share does not offer. The reference is removed
    // and the background becomes "bone", since "custom" without an image could not be drawn.
    EXPECT_FALSE(written.backgroundImageFile);
    EXPECT_EQ(written.background, QStringLiteral("bone"));

    EXPECT_EQ(take->sourceTitle, QStringLiteral("Demo"));
    EXPECT_EQ(take->hostedShareToken, kToken);
    EXPECT_EQ(take->hostedShareAPIBaseURL, s.peer.baseURL().toString());
    EXPECT_EQ(take->hostedSharePermission, QStringLiteral("edit"));
    EXPECT_EQ(take->remoteVideoID, QStringLiteral("v-9"));
    EXPECT_TRUE(take->hasCursor);
    // The pointer arrives as a separate track and is not reported as part of the picture.
    EXPECT_EQ(take->capturedSystemCursor, false);
    // Taken over from the sidecar into the take's details. The sidecar above names no click
    // animation, and "ripple" is expected all the same.
    EXPECT_EQ(take->preferredCursorVisualStyle, QStringLiteral("touch"));
    EXPECT_EQ(take->preferredCursorClickAnimationStyle, QStringLiteral("ripple"));
    EXPECT_FALSE(QDir(QFileInfo(s.root()).absolutePath() + QStringLiteral("/Importing")).exists())
        << "the staging folder goes";

    // The same request again finds the earlier take by its share and writes into it. The id
    // therefore stays, and the library still holds one recording at the end.
    const std::optional<library::RecordingMeta> again = s.run(s.hostedRequest());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, take->id);
    // Compared in whole seconds, so a loss of precision below that in storage does not matter.
    EXPECT_EQ(again->createdAt.toSecsSinceEpoch(), take->createdAt.toSecsSinceEpoch()) << "it keeps its creation time";
    s.library->reload();
    EXPECT_EQ(s.library->recordings().size(), 1);
}

TEST(ShareImport, HostileAnswersLeaveTheLibraryAndTheTakeAsTheyWere)
{
    // The script runs after a successful first import and changes what the peer answers from then
    // on.
    struct Case {
        const char *name;
        std::function<void(Share &)> script;
    };
    const QByteArray page = "<html><body>Not here</body></html>";
    const QList<Case> cases {
        { "sidecar 404",
            [&](Share &s) { s.peer.route("GET", "/files/sidecar.json", PeerReply::text(404, page, "text/html")); } },
        { "sidecar 500",
            [&](Share &s) { s.peer.route("GET", "/files/sidecar.json", PeerReply::text(500, page, "text/html")); } },
        { "video 404",
            [&](Share &s) { s.peer.route("GET", "/files/raw.mp4", PeerReply::text(404, page, "text/html")); } },
        { "video 500",
            [&](Share &s) { s.peer.route("GET", "/files/raw.mp4", PeerReply::text(500, page, "text/html")); } },
        { "video at a file address",
            [](Share &s) {
                // The assets are removed as well, because the raw video listed there is preferred
                // and the file address would never be looked at.
                s.media.insert(QStringLiteral("video_url"), QStringLiteral("file:///etc/passwd"));
                s.media.remove(QStringLiteral("asset_urls"));
                s.serveMedia();
            } },
        { "sidecar at a file address",
            [](Share &s) {
                // The video stays available, so the sidecar's address alone has to stop the
                // import.
                s.media.insert(QStringLiteral("sidecar_url"), QStringLiteral("file:///etc/passwd"));
                s.serveMedia();
            } },
        { "a 9 MiB sidecar",
            [](Share &s) {
                // Leading spaces are allowed in JSON, so these 9,437,184 spaces followed by "{}"
                // would parse. The refusal has to come from the size.
                s.peer.route(
                    "GET", "/files/sidecar.json", PeerReply::text(200, QByteArray(9 * 1024 * 1024, ' ') + "{}"));
            } },
        { "a stalled video", [](Share &s) { s.peer.route("GET", "/files/raw.mp4", PeerReply::stalled()); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer and library for each case, so one case's routes cannot affect the next. The
        // first import below has to succeed within the same 400 ms of allowed silence.
        Share s(std::chrono::milliseconds(400));
        const std::optional<library::RecordingMeta> first = s.run(s.hostedRequest());
        ASSERT_TRUE(first);
        // Taken from the parent folder, so files left in staging would count as a change as well
        // as edits to the take.
        const QMap<QString, QByteArray> before = snapshot(QFileInfo(s.root()).absolutePath());
        c.script(s);
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(s.run(s.hostedRequest()));
        // The bound is far above the 400 ms time-out and only separates an import that ends from
        // one that hangs.
        EXPECT_LT(clock.elapsed(), 5000) << "a stalled transfer ends at the inactivity time-out";
        EXPECT_EQ(snapshot(QFileInfo(s.root()).absolutePath()), before);
        // A file address must not be turned into a request to the peer for the same path either.
        for (const test::PeerRequest &request : s.peer.requests())
            EXPECT_NE(request.path, QByteArray("/etc/passwd"));
    }
}

TEST(ShareImport, HostileAssetsAndCursorTracksNeverReachTheTakeFiles)
{
    // Each asset: its key and the peer path it is at ("" for a file address).
    using Assets = QList<std::pair<QString, QString>>;
    // The flag marks cases that offer a cursor track which turns out to be unusable; those also
    // check that the take still counts as having one.
    struct Case {
        const char *name;
        Assets assets;
        std::function<void(Share &)> script;
        bool cursorListed = false;
    };
    const QString evil = QStringLiteral("/files/evil");
    // The first case tries keys that climb out of the folder, begin with a dot, or equal the name
    // of a file the take keeps for itself, beside one ordinary voice file. In the remaining cases
    // the name is acceptable and the address or the content is not.
    const QList<Case> cases {
        { "names of take files and hidden files",
            { { "../meta.json", evil }, { "screen.mp4", evil }, { ".hidden", evil }, { "sidecar.json", evil },
                { "a/../../mic.m4a", evil }, { "composition.json", evil }, { "voice.m4a", "/files/voice.m4a" } },
            {} },
        { "an asset at a file address", { { "voice.m4a", "" } }, {} },
        { "a cursor track answering 404", { { "pointer.json", "/files/cursor.json" } },
            [](Share &s) { s.peer.route("GET", "/files/cursor.json", PeerReply::text(404, "<html>gone</html>")); },
            true },
        { "a cursor track answering 500", { { "pointer.json", "/files/cursor.json" } },
            [](Share &s) { s.peer.route("GET", "/files/cursor.json", PeerReply::text(500, "<html>oops</html>")); },
            true },
        { "a cursor track that is no track", { { "pointer.json", "/files/cursor.json" } },
            [](Share &s) { s.peer.route("GET", "/files/cursor.json", PeerReply::text(200, "{\"points\": 3}")); },
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Share s;
        // The body is a marker that occurs in no proper file, so its presence in the take shows
        // that a refused asset was written.
        s.peer.route("GET", evil, PeerReply::text(200, "EVIL"));
        const std::optional<library::RecordingMeta> first = s.run(s.hostedRequest());
        ASSERT_TRUE(first);
        const QString folder = s.folder(*first);
        const QMap<QString, QByteArray> before = snapshot(folder);

        // Built from nothing, with the raw video kept, so the import can go on and only the added
        // assets are in question.
        QJsonObject assets { { QStringLiteral("screen.mov"), s.peer.url("/files/raw.mp4").toString() } };
        for (const auto &[key, path] : c.assets)
            assets.insert(key, path.isEmpty() ? QStringLiteral("file:///etc/passwd") : s.peer.url(path).toString());
        s.media.insert(QStringLiteral("asset_urls"), assets);
        s.serveMedia();
        // Cases without a script hold an empty function, and calling one would throw.
        if (c.script)
            c.script(s);
        // A bad asset is skipped and the import goes on, whereas a failed video or sidecar ends
        // it.
        const std::optional<library::RecordingMeta> again = s.run(s.hostedRequest());
        ASSERT_TRUE(again) << "the take is still updated";
        const QMap<QString, QByteArray> after = snapshot(folder);
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            EXPECT_FALSE(it.value().contains("EVIL") || it.value().contains("<html>")) << it.key().toStdString();
        EXPECT_FALSE(after.contains(QStringLiteral(".hidden")));
        // Holds for the first two cases too, where the share lists no track at all: the update
        // does not delete what the take already has.
        EXPECT_EQ(after.value(QStringLiteral("cursor.json")), before.value(QStringLiteral("cursor.json")))
            << "the earlier track stays";
        EXPECT_EQ(after.value(QStringLiteral("screen.mp4")), s.movie);
        // Written from the staging folder, "a/../../mic.m4a" would climb out of "a" and then out
        // of "Importing", and land here.
        EXPECT_FALSE(QFile::exists(QFileInfo(s.root()).absolutePath() + QStringLiteral("/mic.m4a")));
        for (const test::PeerRequest &request : s.peer.requests())
            EXPECT_NE(request.path, QByteArray("/etc/passwd"));
        if (c.cursorListed) {
            EXPECT_TRUE(again->hasCursor) << "a re-import keeps the earlier track";
        }
    }

    // A first import whose track fails has none.
    Share fresh;
    // The same failure as in the table, but with no earlier take whose track could be kept.
    fresh.peer.route("GET", QStringLiteral("/files/cursor.json"), PeerReply::text(404, "<html>gone</html>"));
    const std::optional<library::RecordingMeta> take = fresh.run(fresh.hostedRequest());
    ASSERT_TRUE(take);
    EXPECT_FALSE(take->hasCursor);
    EXPECT_FALSE(QFile::exists(fresh.folder(*take) + QStringLiteral("/cursor.json")));
}

TEST(ShareImport, ACancelledImportLeavesNoTakeAndTheOldTakeWhole)
{
    Share s;
    const QString parent = QFileInfo(s.root()).absolutePath();
    // The video is held back for 3 seconds and the stop comes after 0.2, so the import is
    // cancelled while it is still waiting for the video.
    s.peer.route("GET", QStringLiteral("/files/raw.mp4"),
        PeerReply::text(200, s.movie, "video/mp4").after(std::chrono::milliseconds(3000)));
    std::stop_source stop;
    QTimer::singleShot(200, [&] { stop.request_stop(); });
    EXPECT_FALSE(s.run(s.hostedRequest(), stop.get_token()));
    // Neither the library nor the staging area may keep anything of the cancelled take.
    EXPECT_TRUE(QDir(s.root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) << "no new take folder";
    EXPECT_FALSE(QDir(parent + QStringLiteral("/Importing")).exists());

    // Restores the prompt answer, so there is a complete take for the second cancellation to
    // threaten.
    s.peer.route("GET", QStringLiteral("/files/raw.mp4"), PeerReply::text(200, s.movie, "video/mp4"));
    const std::optional<library::RecordingMeta> take = s.run(s.hostedRequest());
    ASSERT_TRUE(take);
    const QMap<QString, QByteArray> before = snapshot(s.folder(*take));
    s.peer.route("GET", QStringLiteral("/files/raw.mp4"),
        PeerReply::text(200, s.movie, "video/mp4").after(std::chrono::milliseconds(3000)));
    // A stop source cannot be reset once it has been used, so the second run needs its own.
    std::stop_source again;
    QTimer::singleShot(200, [&] { again.request_stop(); });
    EXPECT_FALSE(s.run(s.hostedRequest(), again.get_token()));
    // Compared byte for byte, since an update that wrote into the take before the download was
    // complete would show here.
    EXPECT_EQ(snapshot(s.folder(*take)), before);
}

TEST(ShareImport, RequestsOwnFilesPassTheFileCheckAndWebVideosReportTheirProgress)
{
    Share s;
    // Copied into the home, which is the working folder of the tool below, because the file check
    // refuses files from elsewhere.
    const QString movie = s.home.path() + QStringLiteral("/take.mp4");
    QFile::copy(test::sharedSilentCounterMovie(QSize(160, 120), 15).movie, movie);

    KovaDeepLink::ImportRequest local;
    local.videoURL = QUrl::fromLocalFile(movie);
    // A title of blanks only must not stop the import.
    local.title = QStringLiteral("  ");
    local.origin = agent::RequestOrigin::tool(s.home.path());
    const std::optional<library::RecordingMeta> take = s.run(local);
    ASSERT_TRUE(take);
    // A local file has no share behind it, so the take gets no token and the peer is never asked.
    EXPECT_FALSE(take->hostedShareToken);
    EXPECT_EQ(s.peer.requestCount(), 0);

    // The same file is tried with two other origins, which shows that permission depends on the
    // caller and its folder and not on the file.
    local.origin = agent::RequestOrigin::outside();
    EXPECT_FALSE(s.run(local)) << "an outside caller hands over no files";
    local.origin = agent::RequestOrigin::tool(s.home.path() + QStringLiteral("/elsewhere"));
    EXPECT_FALSE(s.run(local)) << "outside the tool's folder";

    KovaDeepLink::ImportRequest web;
    // A plain web video without a token is fetched directly, with no share to ask. The request's
    // origin is left at its default, as no local file is involved.
    web.videoURL = s.peer.url(QStringLiteral("/files/raw.mp4"));
    QList<agent::ShareImportProgress> steps;
    ASSERT_TRUE(s.run(web, {}, [&](const agent::ShareImportProgress &p) { steps.append(p); }));
    ASSERT_FALSE(steps.isEmpty());
    // Looks for one downloading step whose byte count equals the movie's size. How many steps come
    // before it is left open, since that depends on how the data arrives.
    const auto downloaded = std::find_if(steps.begin(), steps.end(), [&](const agent::ShareImportProgress &p) {
        return p.phase == agent::ShareImportProgress::Phase::downloading && p.receivedBytes == s.movie.size();
    });
    EXPECT_NE(downloaded, steps.end()) << "the whole video was reported received";

    KovaDeepLink::ImportRequest other;
    // Neither a local file nor a web address, so the import refuses it.
    other.videoURL = QUrl(QStringLiteral("ftp://127.0.0.1/take.mp4"));
    EXPECT_FALSE(s.run(other));
}

TEST(ShareImport, ShareTokensAreCheckedBeforeAnyRequest)
{
    Share s;
    // A path step, a space, a query mark, one character too many and a letter beyond ASCII. The
    // token becomes part of the request's path, where such characters could change which address
    // is asked.
    for (const QString &token : { QStringLiteral("../x"), QStringLiteral("a b"), QStringLiteral("tok?x=1"),
             QString(129, QLatin1Char('a')), QStringLiteral("é") }) {
        SCOPED_TRACE(token.toStdString());
        EXPECT_FALSE(ShareImport::isValidShareID(token));
        KovaDeepLink::ImportRequest request = s.hostedRequest();
        request.shareToken = token;
        EXPECT_FALSE(s.run(request));
        // The append path must apply the same check, since it takes the token by itself and not
        // through an import request.
        EXPECT_FALSE(ombrix::waitFor(s.import->fetchAppendShareMedia(token, s.peer.baseURL(), {})));
    }
    // Counted over the whole loop: the tokens have to be turned down before the network is used,
    // not after a failed answer.
    EXPECT_EQ(s.peer.requestCount(), 0);
    // The longest token allowed; the one of 129 above is just over the limit.
    EXPECT_TRUE(ShareImport::isValidShareID(QString(128, QLatin1Char('Z'))));
    EXPECT_TRUE(ShareImport::isValidShareID(kToken));
}

TEST(ShareImport, AnAppendFallsBackFromAHosted404ToTheShareTable)
{
    Share s;
    // "Not found" from the hosted API is what sends the lookup on to the share table.
    s.peer.route("GET", QStringLiteral("/shares/") + kToken, PeerReply::detail(404, QStringLiteral("Not found")));
    api::SupabaseShareConfig config;
    // The base ends in a slash, and the lookup must still arrive at "/rest/v1/kova_exports"
    // without a doubled one.
    config.baseURL = s.peer.baseURL().toString() + QStringLiteral("/");
    config.anonKey = QStringLiteral("anon-key");
    config.metadataTable = QStringLiteral("kova_exports");
    // Two rows, of which the first is used. Its sidecar is an explicit null, which must read as no
    // sidecar and not as an unusable address.
    const QJsonArray rows { QJsonObject { { QStringLiteral("video_url"), s.peer.url("/files/raw.mp4").toString() },
                                { QStringLiteral("sidecar_url"), QJsonValue::Null } },
        QJsonObject { { QStringLiteral("video_url"), QStringLiteral("https://second.example/v.mp4") } } };
    s.peer.route("GET", QStringLiteral("/rest/v1/kova_exports"), PeerReply::json(200, rows));

    const std::optional<agent::HostedShareMedia> media
        = ombrix::waitFor(s.import->fetchAppendShareMedia(kToken, s.peer.baseURL(), config));
    ASSERT_TRUE(media);
    EXPECT_EQ(media->video, s.peer.url("/files/raw.mp4"));
    EXPECT_FALSE(media->sidecar);
    EXPECT_EQ(media->token, kToken);
    // The table lookup is the last request, so only the addresses are returned here and the video
    // itself is not fetched.
    const test::PeerRequest lookup = s.peer.lastRequest();
    // The filter asks for the row whose id equals the token and only for the two columns needed.
    // The key is sent both as "apikey" and as the bearer token.
    EXPECT_EQ(lookup.query, QByteArray("id=eq.") + kToken.toUtf8() + "&select=video_url,sidecar_url");
    EXPECT_EQ(lookup.header("apikey"), QByteArray("anon-key"));
    EXPECT_EQ(lookup.bearer(), QByteArray("anon-key"));

    struct Case {
        const char *name;
        QJsonValue rows;
    };
    // The table answers with status 200 each time, so the content alone has to be judged. The last
    // case is an object where a list of rows is expected.
    for (const Case &c : { Case { "no rows", QJsonArray {} },
             Case { "a row at a file address",
                 QJsonArray { QJsonObject { { QStringLiteral("video_url"), QStringLiteral("file:///etc/passwd") } } } },
             Case { "a row without a video", QJsonArray { QJsonObject { { QStringLiteral("id"), 1 } } } },
             Case { "not rows", QJsonObject {} } }) {
        SCOPED_TRACE(c.name);
        s.peer.route("GET", QStringLiteral("/rest/v1/kova_exports"), PeerReply::json(200, c.rows));
        EXPECT_FALSE(ombrix::waitFor(s.import->fetchAppendShareMedia(kToken, s.peer.baseURL(), config)));
    }

    // Clears the log of the earlier lookups, so the count below belongs to the call with neither
    // an API address nor a table configuration.
    s.peer.clearRequests();
    EXPECT_FALSE(ombrix::waitFor(s.import->fetchAppendShareMedia(kToken, std::nullopt, {})));
    EXPECT_EQ(s.peer.requestCount(), 0) << "empty settings ask nobody";
}
