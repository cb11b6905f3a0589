#pragma once

#include "share/flows/ShareJobs.h"

#include "api/RemoteAPIClient.h"
#include "api/ShareBackendConfig.h"
#include "app/RecordingAnalyticsSink.h"
#include "editor/state/EditorState.h"
#include "export/ExportController.h"
#include "export/ExportEntry.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "render/ExportError.h"
#include "render/ExportSidecarWriter.h"
#include "share/flows/ShareJobSupport.h"

#include "HostedAPIPeer.h"
#include "ShareTestSupport.h"
#include "StoragePeer.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTimer>

#include <gtest/gtest.h>

namespace ombrix::test {

using exporting::ExportController;
using exporting::ExportKind;
using exporting::ExportSettings;
using exporting::ExportTask;
using share::NewShare;
using share::ShareClientOptions;

// useSupabase() stores this as the project's key, and the tests look for it in the apikey header
// of the requests that reach the storage peer.
inline const QString kAnonKey = QStringLiteral("anon-key");

// Files and texts go into one list, so comparing the whole list also catches a file copied where a
// link was expected.
class TextClipboard final : public exporting::FileClipboard {
public:
    void putFile(const QUrl &file) override { texts << file.toString(); }
    void putText(const QString &text) override { texts << text; }
    QStringList texts;
};

// A renderer that writes a file of the next scripted size (sparse, so that sizes of
// hundreds of megabytes cost nothing) with its companion beside it, or waits for a stop.
struct SizedRenderer {
    QString folder;
    QList<std::int64_t> sizes; // one per render; the last repeats
    bool companion = true;
    QList<ExportSettings> settings;
    QStringList files;

    // The returned function holds a pointer to this renderer, which must stay in place for as long
    // as the function may be called.
    exporting::RenderExport function()
    {
        return [this](render::SceneRenderSnapshot, ExportKind, ExportSettings s,
                   render::RenderProgressCallback progress, std::stop_token) -> QCoro::Task<QString> {
            // Recorded first, because the length of this list numbers the render: the first takes
            // sizes[0] and writes Ombrix-share-1.mp4.
            settings << s;
            if (progress) {
                // A second render sends 0.5 after the first one's 1.0; expectProgressClimbsToOne()
                // checks that the controller does not pass that fall on.
                progress(std::nullopt, 0.5);
                progress(std::nullopt, 1.0);
            }
            // With sizes { 61200000, 4096 } a third render gets 4096 again. The empty check keeps
            // last() from being called on an empty list.
            const std::int64_t size = sizes.value(settings.size() - 1, sizes.isEmpty() ? 4096 : sizes.last());
            const QString file = folder + QStringLiteral("/Ombrix-share-%1.mp4").arg(settings.size());
            QFile out(file);
            if (out.open(QIODevice::WriteOnly)) {
                // A size of 12345 gives 4096 pattern bytes, and resize() adds the other 8249.
                out.write(patternBytes(std::min<std::int64_t>(size, 4096)));
                out.resize(size);
            }
            if (companion)
                writeFile(render::exportSidecarPath(file), "{\"companion\":true}");
            files << file;
            co_return file;
        };
    }
};

// The share jobs' world: a controller with a sized fake renderer, a text clipboard, a
// reply hook, the analytics sink, the storage peer as a Supabase project and the
// hosted API peer, in a home of their own.
class ShareJobsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(storage.isListening());
        ASSERT_TRUE(dir.isValid());
        renderer.folder = dir.filePath(QStringLiteral("render"));
        QDir().mkpath(renderer.folder);
        QDir().mkpath(take);
        writeFile(take + QStringLiteral("/screen.mp4"), "recording");
        state.setTrimEnd(3);
        state.setDuration(3);
        state.setWindowTitle(QStringLiteral("Docs window"));
        options.network = &network;
        // The reader holds this fixture, so TearDown() must replace it before the fixture is
        // destroyed. It looks in the keyring at call time, which lets a test add secrets after
        // SetUp().
        api::setShareSecretReader([this](QString account) -> QCoro::Task<std::optional<QString>> {
            if (keyring.contains(account))
                co_return keyring.value(account);
            co_return std::nullopt;
        });
        exporting::ExportServices services;
        services.render = renderer.function();
        services.clipboard = clipboard;
        services.appearance = [] { return app::Appearance::Light; };
        // The parameter take hides the member of that name: here it is the recording's id, not the
        // folder.
        services.replyShareURL
            = [this](const QUuid &take, const QUrl &link, const QString &kind, const std::optional<QString> &title) {
                  replyTakes << take;
                  replies << QStringList { link.toString(), kind, title.value_or(QString()) };
              };
        controller.setServices(services);
        QObject::connect(
            &controller, &ExportController::progressChanged, [this] { progress << controller.progress(); });
        QObject::connect(&controller, &ExportController::logChanged, [this] { logs << controller.log(); });
    }
    void TearDown() override { api::setShareSecretReader({}); }

    void useSupabase()
    {
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("customSupabase"));
        defaults.setString(QStringLiteral("kovaCustomSupabaseURL"), storage.url(QStringLiteral("/")).toString());
        defaults.setString(QStringLiteral("kovaCustomShareHost"), QStringLiteral("https://share.example"));
        defaults.setString(QStringLiteral("kovaCustomShareURLPattern"), QStringLiteral("/s/"));
        keyring.insert(QStringLiteral("customSupabaseAnonKey"), kAnonKey);
    }

    // Asks for a share and returns its task, or nothing when none was queued.
    std::optional<QUuid> share(NewShare request)
    {
        // startShare() may refuse without queueing a task; only a longer task list shows that the
        // last task belongs to this request.
        const qsizetype before = controller.tasks().size();
        ombrix::waitFor(share::startShare(controller, state, std::nullopt, std::move(request), options));
        if (controller.tasks().size() == before)
            return std::nullopt;
        return controller.tasks().last().id;
    }
    // The id must be one the controller knows, as the task is dereferenced at each poll. Returns
    // false after 30 seconds.
    bool waitForEnd(const QUuid &id)
    {
        return waitUntil([&] { return controller.task(id)->stage.isFinished(); }, 30000);
    }
    using Stage = ExportTask::Stage::Case;
    Stage stageOf(const QUuid &id) const { return controller.task(id)->stage.kind; }
    std::optional<QString> messageOf(const QUuid &id) const { return controller.task(id)->stage.message; }
    QStringList renderFilesLeft() const { return QDir(renderer.folder).entryList(QDir::Files | QDir::NoDotAndDotDot); }
    // Progress only rises, stays at or below 0.99 until it ends at 1.0.
    void expectProgressClimbsToOne() const
    {
        // The list spans all shares of a test, so call this before a second share starts from a
        // low value again.
        ASSERT_FALSE(progress.isEmpty());
        for (qsizetype i = 1; i < progress.size(); ++i)
            EXPECT_GE(progress[i], progress[i - 1]) << i;
        for (qsizetype i = 0; i + 1 < progress.size(); ++i)
            EXPECT_LE(progress[i], 0.99) << i;
        EXPECT_EQ(progress.last(), 1.0);
    }

    // The order of these members matters: take needs dir, state needs take, and apiClient needs
    // hosted and network.
    TempHome home;
    QTemporaryDir dir;
    QString take = dir.filePath(QStringLiteral("take"));
    editor::EditorState state { QUuid::createUuid(), QUrl::fromLocalFile(take + QStringLiteral("/screen.mp4")),
        std::nullopt };
    app::RecordingAnalyticsSink analytics;
    app::AppAnalytics::ScopedSink scopedAnalytics { analytics };
    std::shared_ptr<TextClipboard> clipboard = std::make_shared<TextClipboard>();
    SizedRenderer renderer;
    QList<QStringList> replies;
    QList<QUuid> replyTakes;
    QList<double> progress;
    QStringList logs;
    QMap<QString, QString> keyring;
    QNetworkAccessManager network;
    ShareClientOptions options;
    StoragePeer storage;
    HostedAPIPeer hosted;
    api::RemoteAPIClient apiClient { hosted.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
    // Declared last and so destroyed first, while the members its callbacks write to still exist.
    ExportController controller;
};

} // namespace ombrix::test
