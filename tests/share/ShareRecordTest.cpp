/*
 * Checks the pure parts of a share: the upload limit read from the settings, the playing time
 * after speed ramps, the JSON record, the list of export attempts and the results for local files.
 * The helpers build small snapshots and inputs, so that each case states just the values it
 * depends on. Most edge cases sit in one table of numbers, and the other tests compare whole
 * records and lists. No controller or server is involved; the files used are written to a
 * temporary folder.
 */
#include "share/clients/ShareRecord.h"

#include "foundation/UserDefaults.h"
#include "render/SceneRenderSnapshot.h"

#include "TempHome.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace ombrix;
using namespace ombrix::share;
using exporting::ExportAspectRatio;
using exporting::ExportFPSOption;
using exporting::ExportKind;
using exporting::ExportProfile;
using exporting::ExportQuality;
using exporting::ExportSettings;

namespace {

// The playing time follows from these three values alone in the cases below; the other fields keep
// their defaults.
render::SceneRenderSnapshot trimmedSnapshot(double start, double end, QList<model::SpeedRamp> ramps = {})
{
    render::SceneRenderSnapshot snapshot;
    snapshot.trimStart = start;
    snapshot.trimEnd = end;
    snapshot.speedRamps = std::move(ramps);
    return snapshot;
}

model::SpeedRamp ramp(double start, double end, double speed)
{
    model::SpeedRamp r;
    r.start = start;
    r.end = end;
    r.speed = speed;
    return r;
}

// The width of 1919.6 is there to show truncation, as rounding would give 1920. Without a sidecar
// the record has ten keys, with one it has eleven.
ShareRecord::Input recordInput(std::optional<QUrl> sidecar = std::nullopt)
{
    ShareRecord::Input input;
    input.shareID = QStringLiteral("6F0C3A52-1B7D-4E0B-9D55-3C1A2B3C4D5E");
    input.title = QStringLiteral("Demo");
    input.publicVideoURL = QUrl(QStringLiteral("https://storage.example/exports/6F0C/demo.mp4"));
    input.videoPath = QStringLiteral("exports/6F0C/demo.mp4");
    input.sidecarURL = std::move(sidecar);
    input.kind = ExportKind::web1080;
    input.profile = ExportProfile { QSizeF(1919.6, 1080), 30, 8'000'000, ExportQuality::automatic };
    input.permission = QStringLiteral("edit");
    return input;
}

class ShareRecordTest : public ::testing::Test {
protected:
    // The limit with "kovaShareMaxUploadMB" holding `value` (nothing: unset).
    std::int64_t limitFor(const std::optional<QVariant> &value)
    {
        // Each call opens a new file, so a value stored for one case cannot leak into the next,
        // and an unset key is really unset.
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults-%1.conf").arg(++files)));
        if (value)
            defaults.setValue(QString::fromLatin1(kShareMaxUploadMBKey), *value);
        return maxShareUploadBytes(defaults);
    }
    QTemporaryDir dir;
    int files = 0;
};

} // namespace

// The edge cases of the limit, the duration, the record's keys and the attempts, as one table.
TEST_F(ShareRecordTest, SizesDurationsKeysAndAttempts)
{
    // The second settings equal the first compact candidate once the limit is filled in as their
    // target. That candidate is then left out, which gives 3 attempts where the automatic settings
    // give 4.
    const ExportSettings automatic;
    const ExportSettings squareCompact { ExportAspectRatio::square, ExportFPSOption::fps24, ExportQuality::compact,
        1280.0, std::nullopt };
    // The values are held as double so that byte counts, seconds and list sizes fit one table. For
    // the limit, one MiB is 1048576 bytes: 0.0001 gives 104.8576, cut to 104, and 8796093022208 is
    // 2^43, which times 2^20 is 2^63, one more than the largest count. For the duration, each ramp
    // replaces its own length by length divided by speed: 4 seconds at 2x turn 10 into 8, at 0.5x
    // into 14, and at the lowest speed of 0.1x into 10 - 4 + 40 = 46.
    const struct {
        const char *name;
        double actual;
        double expected;
    } cases[] = {
        { "no limit setting: 48 MiB", double(limitFor(std::nullopt)), 50'331'648 },
        { "100 MiB", double(limitFor(100)), 104'857'600 },
        { "2000 MiB is not capped", double(limitFor(2000)), 2'097'152'000 },
        { "half a mebibyte", double(limitFor(0.5)), 524'288 },
        { "the fraction of a byte is cut", double(limitFor(0.0001)), 104 },
        { "negative: the default", double(limitFor(-3)), 50'331'648 },
        { "zero: the default", double(limitFor(0)), 50'331'648 },
        { "not a number: the default", double(limitFor(QStringLiteral("lots"))), 50'331'648 },
        { "beyond 64 bits: the largest count", double(limitFor(1e300)), double(std::numeric_limits<qint64>::max()) },
        { "exactly 2^63 bytes: the largest count", double(limitFor(8'796'093'022'208.0)),
            double(std::numeric_limits<qint64>::max()) },
        { "no ramps", shareDuration(trimmedSnapshot(1, 11)), 10 },
        { "empty trim", shareDuration(trimmedSnapshot(4, 4)), 0 },
        { "negative trim", shareDuration(trimmedSnapshot(6, 4)), 0 },
        { "ramp 2-6 s at 2x", shareDuration(trimmedSnapshot(0, 10, { ramp(2, 6, 2) })), 8 },
        { "ramp 2-6 s at 0.5x adds time", shareDuration(trimmedSnapshot(0, 10, { ramp(2, 6, 0.5) })), 14 },
        { "ramp at 0x counts as 0.1x", shareDuration(trimmedSnapshot(0, 10, { ramp(2, 6, 0) })), 46 },
        { "ramp at -1x counts as 0.1x", shareDuration(trimmedSnapshot(0, 10, { ramp(2, 6, -1) })), 46 },
        { "ramp ending before its start saves nothing", shareDuration(trimmedSnapshot(0, 10, { ramp(6, 2, 4) })), 10 },
        { "ramps outside the trim still count", shareDuration(trimmedSnapshot(0, 2, { ramp(5, 9, 2) })), 0 },
        { "keys without a sidecar", double(ShareRecord::make(recordInput(), trimmedSnapshot(0, 1)).toJson().size()),
            10 },
        { "keys with a sidecar",
            double(ShareRecord::make(
                recordInput(QUrl(QStringLiteral("https://storage.example/s.kova.json"))), trimmedSnapshot(0, 1))
                       .toJson()
                       .size()),
            11 },
        { "attempts of automatic settings", double(shareExportAttempts(automatic, 1000).size()), 4 },
        { "attempts of square / 24 fps / compact / 1280", double(shareExportAttempts(squareCompact, 1000).size()), 3 },
    };
    // The name is printed with a failure, since the line number is the same for all cases.
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(c.actual, c.expected) << c.name;
}

TEST_F(ShareRecordTest, RecordValues)
{
    // The ramp makes the duration 8 instead of 10, which shows that the record holds the playing
    // time and not the trimmed length.
    const ShareRecord record = ShareRecord::make(recordInput(), trimmedSnapshot(0, 10, { ramp(2, 6, 2) }));
    // Goes through JSON text and back, so the values checked are those a server would parse, not
    // the ones in memory.
    const QJsonObject json
        = QJsonDocument::fromJson(QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact)).object();
    EXPECT_EQ(json.value(QStringLiteral("id")).toString(), QStringLiteral("6F0C3A52-1B7D-4E0B-9D55-3C1A2B3C4D5E"));
    EXPECT_EQ(json.value(QStringLiteral("title")).toString(), QStringLiteral("Demo"));
    EXPECT_EQ(json.value(QStringLiteral("video_url")).toString(),
        QStringLiteral("https://storage.example/exports/6F0C/demo.mp4"));
    EXPECT_EQ(json.value(QStringLiteral("video_path")).toString(), QStringLiteral("exports/6F0C/demo.mp4"));
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("duration")).toDouble(), 8);
    EXPECT_EQ(json.value(QStringLiteral("width")).toInteger(), 1919) << "1919.6 truncated";
    EXPECT_EQ(json.value(QStringLiteral("height")).toInteger(), 1080);
    EXPECT_EQ(json.value(QStringLiteral("export_kind")).toString(), QStringLiteral("web1080"));
    EXPECT_EQ(json.value(QStringLiteral("visibility")).toString(), QStringLiteral("public")) << "also for edit";
    EXPECT_EQ(json.value(QStringLiteral("permission")).toString(), QStringLiteral("edit"));
    EXPECT_FALSE(json.contains(QStringLiteral("sidecar_url")));

    // Without a profile: the kind's own profile for the recording's size without a background.
    ShareRecord::Input input = recordInput(QUrl(QStringLiteral("https://storage.example/a%20b.kova.json")));
    // With no profile in the input, make() has to work one out from the kind, the trimmed length
    // of 3 seconds and the size of the video.
    input.profile.reset();
    input.kind = ExportKind::square;
    render::SceneRenderSnapshot snapshot = trimmedSnapshot(0, 3);
    snapshot.background = model::BackgroundStyle::none;
    snapshot.videoSize = QSizeF(1366, 768);
    const QJsonObject derived = ShareRecord::make(input, snapshot).toJson();
    // The expected size comes from the export code itself, so this test follows a change to the
    // square profile and fails only if the record departs from it.
    const ExportProfile expected = exporting::profile(ExportKind::square, ExportSettings {}, 3, QSizeF(1366, 768));
    EXPECT_EQ(derived.value(QStringLiteral("width")).toInteger(), qint64(expected.size.width()));
    EXPECT_EQ(derived.value(QStringLiteral("height")).toInteger(), qint64(expected.size.height()));
    EXPECT_EQ(derived.value(QStringLiteral("export_kind")).toString(), QStringLiteral("square"));
    // The %20 must stay encoded; a decoded space would make the stored address invalid.
    EXPECT_EQ(derived.value(QStringLiteral("sidecar_url")).toString(),
        QStringLiteral("https://storage.example/a%20b.kova.json"));
}

// The list starts with the caller's settings and goes on with compact candidates at 1280, 960 and
// 640, all with the caller's aspect ratio and the limit as target size.
TEST_F(ShareRecordTest, AttemptsKeepTheCallersSettingsFirstAndSkipOnlyEqualCandidates)
{
    const std::int64_t limit = 50'331'648;
    // Builds the expected candidate: aspect ratio and longest edge vary, while 24 fps, compact
    // quality and the limit are fixed.
    const auto compact = [&](ExportAspectRatio aspect, double cap) {
        return ExportSettings { aspect, ExportFPSOption::fps24, ExportQuality::compact, cap, limit };
    };
    const ExportSettings automatic;
    EXPECT_EQ(shareExportAttempts(automatic, limit),
        (QList<ExportSettings> { ExportSettings { ExportAspectRatio::automatic, ExportFPSOption::automatic,
                                     ExportQuality::automatic, std::nullopt, limit },
            compact(ExportAspectRatio::automatic, 1280), compact(ExportAspectRatio::automatic, 960),
            compact(ExportAspectRatio::automatic, 640) }));

    // The target of 5 bytes differs from the limit, so these settings match the 1280 candidate
    // only after the target is replaced. The result has three entries, which shows that the
    // comparison comes after the replacement.
    const ExportSettings square { ExportAspectRatio::square, ExportFPSOption::fps24, ExportQuality::compact, 1280.0,
        std::int64_t(5) };
    EXPECT_EQ(shareExportAttempts(square, limit),
        (QList<ExportSettings> { compact(ExportAspectRatio::square, 1280), compact(ExportAspectRatio::square, 960),
            compact(ExportAspectRatio::square, 640) }))
        << "the caller's own target is replaced by the limit";

    // More compact than every candidate, and still first.
    const ExportSettings tiny { ExportAspectRatio::vertical, ExportFPSOption::fps24, ExportQuality::compact, 320.0,
        std::nullopt };
    // The list is not sorted by size: 320 comes first and is followed by the larger 1280, 960 and
    // 640. Just an equal candidate is skipped, so all three remain.
    const QList<ExportSettings> attempts = shareExportAttempts(tiny, limit);
    ASSERT_EQ(attempts.size(), 4);
    EXPECT_EQ(attempts.first().maxLongEdge, 320.0);
    EXPECT_EQ(attempts.last(), compact(ExportAspectRatio::vertical, 640));
}

TEST_F(ShareRecordTest, LocalFileSizeAndLocalResults)
{
    const QString path = dir.filePath(QStringLiteral("video.mp4"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(12345, 'x'));
    // Closing flushes the buffered bytes; before that the size on disk could still be smaller than
    // 12345.
    file.close();
    EXPECT_EQ(localFileSize(path), 12345);
    EXPECT_EQ(localFileSize(QUrl::fromLocalFile(path)), 12345);
    // A missing file and an empty path both give 0, so a caller cannot tell them from an empty
    // file by the size.
    EXPECT_EQ(localFileSize(dir.filePath(QStringLiteral("missing.mp4"))), 0);
    EXPECT_EQ(localFileSize(QString()), 0);

    // Without an upload the file itself stands for the result: both addresses are its file URL,
    // while path stays the plain local path.
    const ShareUploadResult local = localShareUploadResult(path);
    EXPECT_EQ(local.publicURL, QUrl::fromLocalFile(path));
    EXPECT_EQ(local.path, path);
    EXPECT_EQ(local.localFileURL, QUrl::fromLocalFile(path));
}
