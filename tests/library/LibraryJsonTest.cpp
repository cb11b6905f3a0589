/*
 * Pins the JSON form of recording records and project lists: the exact bytes encoding gives, the
 * documents decoding takes, and the error kind and path it reports for the rest. The tests share
 * one id, a full record, a minimal record and the minimal record's bytes, so a change to a field
 * or its default has to reach the record and the bytes together. Many cases start from the minimal
 * document and alter one thing in it. One test goes through the disk instead: it overwrites stored
 * meta.json files, then opens the library and looks at the listing and the log.
 */
#include "foundation/Logging.h"
#include "library/Project.h"
#include "library/RecordingMeta.h"
#include "LibraryTestSupport.h"

#include <QHash>

#include <algorithm>

#include <limits>

using namespace ombrix;
using namespace ombrix::library;
using ombrix::library::test::utc;
using namespace ombrix::library::test;
using Kind = json::DecodeError::Kind;

namespace {

// A suite name of its own, because GoogleTest refuses to mix TEST and TEST_F in one suite and the
// other tests here need no fixture.
class LibraryJsonScan : public LibraryTest { };

// QUuid takes the braces here, but the documents carry the id without them and in upper case, so
// the byte constants below repeat it in that form.
const QUuid kTakeId(QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}"));

// The values are picked for how they encode, so the expected bytes in the first test must follow
// any change here. The 800 ms in createdAt show that encoding truncates: 53.800 is written as 53,
// where rounding would give 54.
RecordingMeta fullRecord()
{
    RecordingMeta m;
    m.id = kTakeId;
    m.createdAt = utc(2024, 5, 1, 9, 26, 53, 800);
    m.displayWidth = 1920;
    m.displayHeight = 1080;
    m.fps = 60;
    m.durationMs = 12345;
    m.hasSystemAudio = true;
    m.hasWebcam = false;
    m.hasCursor = true;
    // An optional set to false still gets its key in the file; only an absent one is left out.
    m.recordedWithAlpha = false;
    m.sourceKind = QStringLiteral("window");
    // Holds a dash outside ASCII, which must be written as plain UTF-8, and a slash, which must be
    // written as \/.
    m.sourceTitle = QStringLiteral("Safari — Docs/Intro");
    m.sourceIsSimulator = false;
    // Written as two pairs, origin then size: [[0.7,0.7],[0.25,0.25]].
    m.facePIPNormalizedFrame = QRectF(0.7, 0.7, 0.25, 0.25);
    m.facePIPCornerRadius = 12;
    m.clickCaptureActive = true;
    m.capturedSystemCursor = false;
    m.captureSourceCrop = QRectF(0, 0.05, 1, 0.95);
    m.preferredCursorVisualStyle = QStringLiteral("icon");
    m.preferredCursorClickAnimationStyle = QStringLiteral("ripple");
    m.preferredCursorIconSymbol = QStringLiteral("hand.tap.fill");
    m.hostedShareToken = QStringLiteral("tok_123");
    m.hostedShareAPIBaseURL = QStringLiteral("https://api.example.com");
    m.hostedShareURL = QStringLiteral("https://example.com/s/tok_123");
    m.hostedSharePermission = QStringLiteral("comment");
    m.remoteVideoID = QStringLiteral("vid-9");
    m.replyToShareToken = QStringLiteral("tok_parent");
    m.replyToShareAPIBaseURL = QStringLiteral("https://api.example.com/v1");
    m.hasMicrophone = true;
    return m;
}

// Sets no optional, and leaves the sizes, the duration and the other flags at the defaults of
// RecordingMeta. The bytes below expect those defaults to be 0 and false.
RecordingMeta requiredOnly()
{
    RecordingMeta m;
    m.id = kTakeId;
    m.createdAt = utc(2024, 5, 1, 9, 26, 53);
    m.fps = 60;
    m.hasCursor = true;
    return m;
}

// What requiredOnly() encodes to, and the document the decoding tests edit. Required fields are
// written even when 0 or false, while absent optionals leave no key.
const QByteArray kRequiredOnlyBytes = R"({"createdAt":"2024-05-01T09:26:53Z","displayHeight":0,"displayWidth":0,)"
                                      R"("durationMs":0,"fps":60,"hasCursor":true,"hasMicrophone":false,)"
                                      R"("hasSystemAudio":false,"hasWebcam":false,)"
                                      R"("id":"0F8FAD5B-D9CB-469F-A165-70867728950E"})";

} // namespace

// Compares whole byte strings, so key order, spacing, number format and escaping are all fixed.
// Keys sort by character code, not by letter alone: captureSourceCrop comes before
// capturedSystemCursor because 'S' sorts below 'd'.
TEST(LibraryJson, MetaEncodesToTheExactBytes)
{
    const QByteArray expected
        = R"({"captureSourceCrop":[[0,0.05],[1,0.95]],"capturedSystemCursor":false,"clickCaptureActive":true,)"
          R"("createdAt":"2024-05-01T09:26:53Z","displayHeight":1080,"displayWidth":1920,"durationMs":12345,)"
          R"("facePIPCornerRadius":12,"facePIPNormalizedFrame":[[0.7,0.7],[0.25,0.25]],"fps":60,)"
          R"("hasCursor":true,"hasMicrophone":true,"hasSystemAudio":true,"hasWebcam":false,)"
          R"("hostedShareAPIBaseURL":"https:\/\/api.example.com","hostedSharePermission":"comment",)"
          R"("hostedShareToken":"tok_123","hostedShareURL":"https:\/\/example.com\/s\/tok_123",)"
          R"("id":"0F8FAD5B-D9CB-469F-A165-70867728950E","preferredCursorClickAnimationStyle":"ripple",)"
          R"("preferredCursorIconSymbol":"hand.tap.fill","preferredCursorVisualStyle":"icon",)"
          R"("recordedWithAlpha":false,"remoteVideoID":"vid-9",)"
          R"("replyToShareAPIBaseURL":"https:\/\/api.example.com\/v1","replyToShareToken":"tok_parent",)"
          R"("sourceIsSimulator":false,"sourceKind":"window","sourceTitle":"Safari — Docs\/Intro"})";
    EXPECT_EQ(LibraryJson::encode(fullRecord()), expected);
    EXPECT_EQ(LibraryJson::encode(requiredOnly()), kRequiredOnlyBytes);

    // Round trip: only the fractional seconds are lost.
    RecordingMeta expectedBack = fullRecord();
    // Equality counts milliseconds, so the 800 ms that the file does not hold must be taken off
    // before comparing.
    expectedBack.createdAt = utc(2024, 5, 1, 9, 26, 53);
    EXPECT_EQ(LibraryJson::decode<RecordingMeta>(expected), expectedBack);
    EXPECT_EQ(LibraryJson::decode<RecordingMeta>(kRequiredOnlyBytes), requiredOnly());
}

// Each case edits a copy of the minimal document, encodes it and decodes the bytes. A missing
// required key gives KeyNotFound and a null one ValueNotFound. A value of the wrong JSON type
// gives TypeMismatch, and one of the right type with unusable content DataCorrupted: "12" for an
// integer is the former, 1920.5 the latter.
TEST(LibraryJson, MetaDecodeTable)
{
    const QJsonObject base = LibraryJson::parse(kRequiredOnlyBytes).toObject();
    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> edit;
        std::optional<Kind> error; // none = decodes
        // Compared only when an error is expected, so cases that decode leave it empty.
        QString path = {};
    };
    const auto remove = [](const char *key) { return [key](QJsonObject &o) { o.remove(QString::fromUtf8(key)); }; };
    // Replaces the value of a key the document has and adds one it lacks, which is how the unknown
    // key gets in.
    const auto set = [](const char *key, QJsonValue v) {
        return [key, v](QJsonObject &o) { o.insert(QString::fromUtf8(key), v); };
    };
    const std::vector<Case> cases = {
        { "required keys only", [](QJsonObject &) {}, std::nullopt },
        { "no id", remove("id"), Kind::KeyNotFound, QStringLiteral("id") },
        { "no createdAt", remove("createdAt"), Kind::KeyNotFound, QStringLiteral("createdAt") },
        { "no displayWidth", remove("displayWidth"), Kind::KeyNotFound, QStringLiteral("displayWidth") },
        { "no displayHeight", remove("displayHeight"), Kind::KeyNotFound, QStringLiteral("displayHeight") },
        { "no fps", remove("fps"), Kind::KeyNotFound, QStringLiteral("fps") },
        { "no durationMs", remove("durationMs"), Kind::KeyNotFound, QStringLiteral("durationMs") },
        { "no hasSystemAudio", remove("hasSystemAudio"), Kind::KeyNotFound, QStringLiteral("hasSystemAudio") },
        { "no hasWebcam", remove("hasWebcam"), Kind::KeyNotFound, QStringLiteral("hasWebcam") },
        { "no hasCursor", remove("hasCursor"), Kind::KeyNotFound, QStringLiteral("hasCursor") },
        { "no hasMicrophone", remove("hasMicrophone"), Kind::KeyNotFound, QStringLiteral("hasMicrophone") },
        { "required null", set("fps", QJsonValue::Null), Kind::ValueNotFound, QStringLiteral("fps") },
        { "first failure in field order wins",
            [](QJsonObject &o) {
                // Three faults at once, of which fps must be the one reported: it is read before
                // sourceKind and hasMicrophone, whatever the order of the keys in the document.
                o.remove(QStringLiteral("hasMicrophone"));
                o.insert(QStringLiteral("sourceKind"), 3);
                o.remove(QStringLiteral("fps"));
            },
            Kind::KeyNotFound, QStringLiteral("fps") },
        { "optionals before hasMicrophone",
            [](QJsonObject &o) {
                // The wrong type of sourceKind is reported although a required key is missing too,
                // so hasMicrophone has to be read after this optional.
                o.remove(QStringLiteral("hasMicrophone"));
                o.insert(QStringLiteral("sourceKind"), 3);
            },
            Kind::TypeMismatch, QStringLiteral("sourceKind") },
        { "fractional seconds", set("createdAt", QStringLiteral("2024-05-01T09:26:53.800Z")), std::nullopt },
        { "a point without digits", set("createdAt", QStringLiteral("2024-05-01T09:26:53.Z")), Kind::DataCorrupted,
            QStringLiteral("createdAt") },
        { "date as a number", set("createdAt", 736248413.0), Kind::TypeMismatch, QStringLiteral("createdAt") },
        { "date without zone", set("createdAt", QStringLiteral("2024-05-01T09:26:53")), Kind::DataCorrupted,
            QStringLiteral("createdAt") },
        { "id not a UUID", set("id", QStringLiteral("0F8FAD5B")), Kind::DataCorrupted, QStringLiteral("id") },
        { "lower-case id", set("id", QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")), std::nullopt },
        { "fractional integer", set("displayWidth", 1920.5), Kind::DataCorrupted, QStringLiteral("displayWidth") },
        { "integer as text", set("durationMs", QStringLiteral("12")), Kind::TypeMismatch,
            QStringLiteral("durationMs") },
        { "optional null", set("recordedWithAlpha", QJsonValue::Null), std::nullopt },
        { "optional of the wrong type", set("recordedWithAlpha", QStringLiteral("yes")), Kind::TypeMismatch,
            QStringLiteral("recordedWithAlpha") },
        { "rectangle of the wrong shape", set("captureSourceCrop", QJsonArray { 0, 0, 1, 1 }), Kind::DataCorrupted,
            QStringLiteral("captureSourceCrop") },
        { "unknown key", set("futureField", QJsonObject { { QStringLiteral("a"), 1 } }), std::nullopt },
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so that no edit carries over into the next.
        QJsonObject doc = base;
        c.edit(doc);
        const QByteArray bytes = json::encode(doc);
        if (!c.error) {
            EXPECT_NO_THROW(LibraryJson::decode<RecordingMeta>(bytes)) << c.name;
            continue;
        }
        try {
            LibraryJson::decode<RecordingMeta>(bytes);
            // Reached only when decoding returned. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const json::DecodeError &error) {
            EXPECT_EQ(error.kind(), *c.error) << c.name;
            EXPECT_EQ(error.codingPath(), c.path) << c.name;
        }
    }
}

TEST(LibraryJson, MetaReadsFractionalSecondsAndAByteOrderMarkAndWritesAsBefore)
{
    const QByteArray bom = QByteArrayLiteral("\xEF\xBB\xBF");
    // `date` brings its own quotes, since the search text includes them. The replacement works on
    // a copy; if the text were not found, the original date would stay and the comparison below
    // would fail.
    const auto withDate = [](const QByteArray &date) {
        QByteArray bytes = kRequiredOnlyBytes;
        return bytes.replace("\"2024-05-01T09:26:53Z\"", date);
    };
    struct Case {
        const char *name;
        QByteArray bytes;
        QDateTime createdAt;
    };
    // Digits past the milliseconds are cut, so .123456 reads as 123 ms, and a single digit counts
    // as tenths, so .8 is 800 ms. An offset is converted to UTC: 05:04:05.5+02:00 becomes
    // 03:04:05.500.
    const QList<Case> cases {
        { "milliseconds", withDate("\"2024-05-01T03:04:05.123Z\""), utc(2024, 5, 1, 3, 4, 5, 123) },
        { "one digit", withDate("\"2024-05-01T03:04:05.8Z\""), utc(2024, 5, 1, 3, 4, 5, 800) },
        { "microseconds", withDate("\"2024-05-01T03:04:05.123456Z\""), utc(2024, 5, 1, 3, 4, 5, 123) },
        { "with an offset", withDate("\"2024-05-01T05:04:05.5+02:00\""), utc(2024, 5, 1, 3, 4, 5, 500) },
        { "byte-order mark", bom + kRequiredOnlyBytes, utc(2024, 5, 1, 9, 26, 53) },
        { "both", bom + withDate("\"2024-05-01T03:04:05.250Z\""), utc(2024, 5, 1, 3, 4, 5, 250) },
    };
    for (const Case &c : cases) {
        RecordingMeta expected = requiredOnly();
        expected.createdAt = c.createdAt;
        RecordingMeta read;
        // ASSERT rather than EXPECT: after a failed read the record would still be empty, and the
        // checks below would say nothing about the case.
        ASSERT_NO_THROW(read = LibraryJson::decode<RecordingMeta>(c.bytes)) << c.name;
        EXPECT_EQ(read, expected) << c.name;
        // Written as always: no mark, whole seconds.
        const QByteArray rewritten = LibraryJson::encode(read);
        EXPECT_FALSE(rewritten.startsWith(bom)) << c.name;
        // The format puts a literal Z after the time, which is right only because the expected
        // times are in UTC.
        EXPECT_TRUE(rewritten.contains(
            "\"createdAt\":\"" + c.createdAt.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toLatin1() + '"'))
            << c.name;
    }
    // Other library files keep their strict reading.
    EXPECT_THROW(LibraryJson::decode<QList<Project>>(bom + "[]"), json::DecodeError);
}

// Stores three takes a day apart, rewrites their meta.json files by hand, then opens the library:
// the first two must be listed and the third passed over without spoiling the scan.
TEST_F(LibraryJsonScan, TakesWhoseRecordCarriesFractionalSecondsOrAByteOrderMarkAreListed)
{
    const RecordingMeta fractional = take(utc(2024, 4, 30, 3, 4, 5, 123));
    QByteArray bytes = LibraryJson::encode(fractional);
    // Encoding writes whole seconds, so the fraction has to be put into the bytes afterwards.
    bytes.replace("\"2024-04-30T03:04:05Z\"", "\"2024-04-30T03:04:05.123Z\"");
    writeFile(folderOf(fractional) + QStringLiteral("/meta.json"), bytes);
    const RecordingMeta marked = take(utc(2024, 4, 29, 8, 0, 0));
    writeFile(folderOf(marked) + QStringLiteral("/meta.json"), "\xEF\xBB\xBF" + LibraryJson::encode(marked));
    // Still unreadable: named in the log with its folder and the reason, and left alone.
    const RecordingMeta broken = take(utc(2024, 4, 28, 8, 0, 0));
    QByteArray brokenBytes = LibraryJson::encode(broken);
    // Still a JSON string, so the document parses and the fault lies in createdAt alone.
    brokenBytes.replace("\"2024-04-28T08:00:00Z\"", "\"yesterday\"");
    writeFile(folderOf(broken) + QStringLiteral("/meta.json"), brokenBytes);

    // Must exist before the library is opened, or the lines logged by the scan would be missed.
    logging::LogCapture log;
    const auto library = open();
    // Newest first, 30 April before 29 April. Comparing the whole list also shows that the broken
    // take is not in it.
    EXPECT_EQ(
        ids(library->recordings()), (QStringList { json::uuidString(fractional.id), json::uuidString(marked.id) }));
    EXPECT_EQ(library->recordings().front().createdAt, fractional.createdAt);
    const QStringList lines = log.lines();
    // One single line must hold both the id and the field, so that the log ties the reason to its
    // folder.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
        return line.contains(json::uuidString(broken.id)) && line.contains(QStringLiteral("createdAt"));
    })) << lines.join(QLatin1Char('\n')).toStdString();
    // The scan must not rewrite or repair a file it could not read.
    EXPECT_EQ(readAll(folderOf(broken) + QStringLiteral("/meta.json")), brokenBytes);
}

TEST(LibraryJson, MetaReadsNullAndUnescapedSlashesAndDropsUnknownKeysOnRewrite)
{
    const QByteArray file
        = R"({"createdAt":"2024-05-01T09:26:53Z","displayHeight":0,"displayWidth":0,"durationMs":0,)"
          R"("fps":60,"hasCursor":true,"hasMicrophone":false,"hasSystemAudio":false,"hasWebcam":false,)"
          R"("id":"0F8FAD5B-D9CB-469F-A165-70867728950E","recordedWithAlpha":null,)"
          R"("hostedShareURL":"https://example.com/s/x","legacyKey":42})";
    const RecordingMeta meta = LibraryJson::decode<RecordingMeta>(file);
    // A null optional reads as an absent one, which is why the rewritten bytes below hold no null.
    EXPECT_EQ(meta.recordedWithAlpha, std::nullopt);
    EXPECT_EQ(meta.hostedShareURL, QStringLiteral("https://example.com/s/x"));
    const QByteArray rewritten = LibraryJson::encode(meta);
    EXPECT_FALSE(rewritten.contains("legacyKey"));
    EXPECT_FALSE(rewritten.contains("null"));
    EXPECT_TRUE(rewritten.contains(R"("hostedShareURL":"https:\/\/example.com\/s\/x")"));
}

TEST(LibraryJson, MetaEqualityAndHashCoverOptionalsAndRectangles)
{
    RecordingMeta a = fullRecord();
    RecordingMeta b = a;
    // A rectangle with a negative width equals its standardized form.
    b.captureSourceCrop = QRectF(1, 0.05, -1, 0.95);
    // Standardizing moves the origin to the left edge: x = 1 with width -1 becomes x = 0 with
    // width 1, the rectangle of fullRecord().
    EXPECT_EQ(a, b);
    // Equal records must hash alike, or a QHash could miss a key it holds; the hash therefore has
    // to standardize rectangles as equality does.
    EXPECT_EQ(qHash(a), qHash(b));
    // Absent differs from an empty string.
    a.remoteVideoID = std::nullopt;
    b = a;
    b.remoteVideoID = QString();
    EXPECT_NE(a, b);
    // Asks more than hashing in general, where unequal values may collide: the hash has to tell an
    // absent optional from an empty one.
    EXPECT_NE(qHash(a), qHash(b));
    b = a;
    b.hasMicrophone = !a.hasMicrophone;
    EXPECT_NE(a, b);
    b = a;
    // One millisecond makes records unequal, although both would be written with the same second.
    b.createdAt = a.createdAt.addMSecs(1);
    EXPECT_NE(a, b);
    // A rectangle round-trips exactly.
    RecordingMeta r = requiredOnly();
    // 0.1 and 0.2 have no exact binary form, so this holds only if enough digits are written to
    // read the same double back.
    r.captureSourceCrop = QRectF(0.1, 0.2, 0.5, 0.5);
    EXPECT_EQ(LibraryJson::decode<RecordingMeta>(LibraryJson::encode(r)), r);
}

TEST(LibraryJson, RefusesWhatTheFileCannotHold)
{
    RecordingMeta nan = requiredOnly();
    // JSON has no NaN, so encoding must throw rather than write a value that could not be read
    // back.
    nan.facePIPCornerRadius = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(LibraryJson::encode(nan), json::EncodeError);
    RecordingMeta undated = requiredOnly();
    undated.createdAt = QDateTime();
    EXPECT_THROW(LibraryJson::encode(undated), json::EncodeError);
    // Text cut off in the middle and a well-formed document of the wrong shape both end in the
    // same exception type.
    EXPECT_THROW(LibraryJson::decode<RecordingMeta>("{\"id\":"), json::DecodeError);
    EXPECT_THROW(LibraryJson::decode<RecordingMeta>("[]"), json::DecodeError);
}

TEST(LibraryJson, ProjectsEncodeToTheExactBytesAndDecodeStrictly)
{
    // The second project carries the special cases: a slash to escape, the same recording twice,
    // which must be kept twice, and 999 ms, which must be cut, since rounding up would move the
    // date into 2024.
    const QList<Project> projects {
        { QUuid(QStringLiteral("{6A1C56D4-3B0E-4E51-8D4A-0C7F6B9A2E11}")), QStringLiteral("Screenshots"), {},
            utc(2024, 5, 1, 12, 0, 0) },
        { QUuid(QStringLiteral("{11111111-2222-4333-8444-555555555555}")), QStringLiteral("Launch / v2"),
            { kTakeId, kTakeId }, utc(2023, 12, 31, 23, 59, 59, 999) },
    };
    const QByteArray expected
        = R"([{"createdAt":"2024-05-01T12:00:00Z","id":"6A1C56D4-3B0E-4E51-8D4A-0C7F6B9A2E11","name":"Screenshots",)"
          R"("recordingIDs":[]},{"createdAt":"2023-12-31T23:59:59Z","id":"11111111-2222-4333-8444-555555555555",)"
          R"("name":"Launch \/ v2","recordingIDs":["0F8FAD5B-D9CB-469F-A165-70867728950E",)"
          R"("0F8FAD5B-D9CB-469F-A165-70867728950E"]}])";
    EXPECT_EQ(LibraryJson::encode(projects), expected);
    EXPECT_EQ(LibraryJson::encode(QList<Project> {}), QByteArray("[]"));

    // Lower-case ids read; unknown keys are ignored.
    const auto read = LibraryJson::decode<QList<Project>>(
        R"([{"createdAt":"2024-05-01T12:00:00Z","id":"6a1c56d4-3b0e-4e51-8d4a-0c7f6b9a2e11","name":"A",)"
        R"("recordingIDs":["0f8fad5b-d9cb-469f-a165-70867728950e"],"color":"red"}])");
    // Stops the test here if the size is wrong, because the lines below index the first element.
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].id, projects[0].id);
    EXPECT_EQ(read[0].recordingIDs, QList<QUuid> { kTakeId });

    // One malformed project fails the whole file.
    const char *bad[] = {
        R"([{"createdAt":"2024-05-01T12:00:00Z","id":"6A1C56D4-3B0E-4E51-8D4A-0C7F6B9A2E11","name":"A","recordingIDs":[]},)"
        R"({"createdAt":"2024-05-01T12:00:00Z","id":"11111111-2222-4333-8444-555555555555","recordingIDs":[]}])",
        R"([{"createdAt":"2024-05-01T12:00:00.5Z","id":"6A1C56D4-3B0E-4E51-8D4A-0C7F6B9A2E11","name":"A","recordingIDs":[]}])",
        R"([{"createdAt":"2024-05-01T12:00:00Z","id":"6A1C56D4-3B0E-4E51-8D4A-0C7F6B9A2E11","name":"A","recordingIDs":null}])",
        R"({"projects":[]})",
    };
    // In turn: a second project without a name after a sound first one, fractional seconds, which
    // only recording records accept, null for a required list, and an object where the array
    // should be.
    for (const char *text : bad)
        EXPECT_THROW(LibraryJson::decode<QList<Project>>(text), json::DecodeError) << text;
}
