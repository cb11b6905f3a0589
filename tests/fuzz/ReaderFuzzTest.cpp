// Every reader of outside or stored documents is fed mutated and truncated copies of
// valid documents, deeply nested ones and random bytes: it returns its value or throws
// its own error (an ombrix::Error), and never crashes, hangs or throws anything else.
//
// The run is seeded and reproducible. OMBRIX_FUZZ_INPUTS sets the number of inputs
// per reader (a few thousand by default; scripts/fuzz runs a million under the
// sanitizers), OMBRIX_FUZZ_SEED the seed. An input that breaks a reader is written to
// OMBRIX_FUZZ_FAILURES (default: the temporary folder) and named in the failure.
//
// A new reader of a file or a URL joins the table in readers() with seed documents
// in seeds/.
#include "InputMutator.h"

#include "agent/KovaDeepLink.h"
#include "app/SingleInstance.h"
#include "app/UpdateCheck.h"
#include "export/FileHashIndex.h"
#include "foundation/Clock.h"
#include "foundation/Error.h"
#include "foundation/Json.h"
#include "library/CursorTelemetry.h"
#include "library/LibraryJson.h"
#include "library/Project.h"
#include "library/ProjectSidecar.h"
#include "library/RecordingMeta.h"
#include "model/CaptionSegment.h"
#include "model/CompositionDocument.h"
#include "platform/BundleInfo.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <functional>
#include <variant>

using namespace ombrix;

namespace {

struct Reader {
    const char *name;
    test::InputMutator::Syntax syntax;
    QStringList seedFiles;
    // Reads one document the way the application does; throws the reader's error.
    std::function<void(const QByteArray &)> read;
};

QByteArray readSeed(const QString &name)
{
    const QString path = name.startsWith(QLatin1Char('/')) ? name : QStringLiteral(OMBRIX_FUZZ_SEEDS "/") + name;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The track's reader has a fast path for the usual point; it must agree with the
// general decoders on every input, value and error alike.
void readCursorTrackBothWays(const QByteArray &data)
{
    std::optional<library::CursorTelemetry> fast;
    QString fastError;
    try {
        fast = library::decodeCursorTelemetry(data);
    } catch (const json::DecodeError &error) {
        fastError = error.userMessage();
    }
    std::optional<library::CursorTelemetry> general;
    QString generalError;
    try {
        const json::ObjectReader reader(json::parse(data));
        library::CursorTelemetry track;
        track.points = reader.required<QList<library::CursorTelemetryPoint>>(QStringLiteral("points"));
        track.sampleHz = reader.required<int>(QStringLiteral("sampleHz"));
        general = track;
    } catch (const json::DecodeError &error) {
        generalError = error.userMessage();
    }
    if (fast.has_value() != general.has_value() || fastError != generalError
        || (fast && (fast->points != general->points || fast->sampleHz != general->sampleHz)))
        throw std::logic_error("the fast and the general reading of a pointer track differ: " + fastError.toStdString()
            + " / " + generalError.toStdString());
    if (!fast)
        throw json::DecodeError(json::DecodeError::Kind::DataCorrupted, {}, fastError);
}

std::vector<Reader> readers()
{
    using Syntax = test::InputMutator::Syntax;
    return {
        { "meta", Syntax::Json, { QStringLiteral("meta.json") },
            [](const QByteArray &data) { library::LibraryJson::decode<library::RecordingMeta>(data); } },
        { "projects", Syntax::Json, { QStringLiteral("projects.json") },
            [](const QByteArray &data) { library::LibraryJson::decode<QList<library::Project>>(data); } },
        { "cursor", Syntax::Json, { QStringLiteral("cursor.json") }, readCursorTrackBothWays },
        // The export companion is a sidecar document too.
        { "sidecar", Syntax::Json, { QStringLiteral("sidecar.json") },
            [](const QByteArray &data) { library::decodeProjectSidecar(data); } },
        { "composition", Syntax::Json, { QStringLiteral("composition.json") },
            [](const QByteArray &data) { json::decode<model::CompositionDocument>(json::parse(data)); } },
        { "captions", Syntax::Json, { QStringLiteral("captions.json") },
            [](const QByteArray &data) { json::decode<QList<model::CaptionSegment>>(json::parse(data)); } },
        // Answers of the update server and lines of the single-instance channel come from
        // outside; the file-hash index is stored beside the render caches.
        { "updateManifest", Syntax::Json, { QStringLiteral("manifest.json") },
            [](const QByteArray &data) {
                const auto manifest = app::decodeUpdateManifest(data);
                if (const auto *error = std::get_if<QString>(&manifest))
                    throw Error(*error);
            } },
        { "instanceMessage", Syntax::Json,
            { QStringLiteral("instance-message.json"), QStringLiteral("instance-message-tool.json") },
            [](const QByteArray &data) {
                if (!app::decodeInstanceMessage(data))
                    throw Error(QStringLiteral("not an instance message"));
            } },
        // URLs of the application's scheme, one a line, from any caller; the router never throws.
        { "deepLink", Syntax::Json, { QStringLiteral("deep-links.txt") },
            [](const QByteArray &data) {
                static VirtualClock clock;
                static agent::KovaDeepLink router(&clock);
                // The router notes every URL it gets; a million of them say nothing here.
                static const bool quiet = [] {
                    QLoggingCategory::setFilterRules(QStringLiteral("Ombrix.DeepLink.info=false"));
                    return true;
                }();
                Q_UNUSED(quiet);
                for (const QByteArray &line : data.split('\n')) {
                    clock.advance(std::chrono::milliseconds(2500));
                    router.handle(QUrl(QString::fromUtf8(line), QUrl::StrictMode),
                        agent::RequestOrigin::tool(QStringLiteral("/tmp")));
                }
                router.consumeRecordRequest();
                router.consumeImportRequest();
                router.consumeAgentRecordingRequest();
                router.replyURL({ { QStringLiteral("error"), QString::fromUtf8(data.left(64)) } }, {});
                router.clearPendingRequests();
            } },
        { "fileHashes", Syntax::Json, { QStringLiteral("file-hashes.json") },
            [](const QByteArray &data) {
                if (!exporting::decodeFileHashIndex(data))
                    throw Error(QStringLiteral("not a file-hash index"));
            } },
        { "infoPlist", Syntax::Xml,
            { QStringLiteral(OMBRIX_SOURCE_DIR "/data/Info.plist"), QStringLiteral("nested.plist") },
            [](const QByteArray &data) {
                if (platform::BundleInfo::parse(data))
                    return;
                throw Error(QStringLiteral("not a property list"));
            } },
    };
}

qint64 environmentNumber(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

void PrintTo(const Reader &reader, std::ostream *out)
{
    *out << reader.name;
}

class ReaderFuzz : public testing::TestWithParam<Reader> { };

QString keepFailingInput(const char *reader, qint64 index, const QByteArray &input)
{
    QString folder = qEnvironmentVariable("OMBRIX_FUZZ_FAILURES");
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    const QString path = QStringLiteral("%1/fuzz-%2-%3.bin").arg(folder, QString::fromUtf8(reader)).arg(index);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(input);
    return path;
}

} // namespace

TEST_P(ReaderFuzz, ReturnsItsValueOrItsErrorForAnyInput)
{
    const Reader &reader = GetParam();
    QList<QByteArray> seeds;
    for (const QString &name : reader.seedFiles) {
        const QByteArray seed = readSeed(name);
        ASSERT_FALSE(seed.isEmpty()) << "missing seed " << name.toStdString();
        // A seed the reader refuses teaches the run nothing: the seeds follow the format.
        try {
            reader.read(seed);
        } catch (const std::exception &error) {
            FAIL() << "the seed " << name.toStdString() << " no longer reads: " << error.what();
        }
        seeds.append(seed);
    }

    const qint64 inputs = environmentNumber("OMBRIX_FUZZ_INPUTS", 3000);
    const auto seed = std::uint64_t(environmentNumber("OMBRIX_FUZZ_SEED", 20261217));
    test::InputMutator mutator(seeds, reader.syntax, seed ^ std::hash<std::string>()(reader.name));
    qint64 accepted = 0;
    for (qint64 i = 0; i < inputs; ++i) {
        const QByteArray input = mutator.next();
        try {
            reader.read(input);
            ++accepted;
        } catch (const Error &) {
            // The reader's own error: what a damaged file must give.
        } catch (const std::exception &error) {
            FAIL() << reader.name << " threw " << error.what() << " for input " << i << " (seed " << seed
                   << "), kept at " << keepFailingInput(reader.name, i, input).toStdString();
        } catch (...) {
            FAIL() << reader.name << " threw a non-exception for input " << i << " (seed " << seed << "), kept at "
                   << keepFailingInput(reader.name, i, input).toStdString();
        }
    }
    // The unchanged seeds alone are read, so some inputs always pass.
    EXPECT_GT(accepted, 0);
    RecordProperty("accepted", int(accepted));
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderFuzz, testing::ValuesIn(readers()),
    [](const testing::TestParamInfo<Reader> &param) { return std::string(param.param.name); });
