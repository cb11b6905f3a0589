/*
 * Tests how a composition document turns into JSON text and back, and how that text is written to
 * disk. The encoding, writing and comparison tests start from one small document with fixed ids,
 * change a copy of it and look at the bytes or at the decoded result. The strictness tests go the
 * other way: they splice a fault into a hand-written JSON text and check the kind and path of the
 * decode error. Round trips rely on the records' own equality, so the last test pins down how
 * exact that equality is.
 */
#include "CompositionTestSupport.h"

#include "foundation/Json.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace ombrix;
using namespace ombrix::model;
using namespace ombrix::model::test;
using Kind = json::DecodeError::Kind;

namespace {

// The builder's document with fixed ids, so that its text can be compared.
CompositionDocument fixedSingleRecording()
{
    CompositionDocument doc = CompositionDocument::singleRecording(
        { clip(0, 5, 0), clip(10, 12.5, 1) }, QStringLiteral("screen.mp4"), fixedId(1), 12.5, 0.25, 0);
    // singleRecording draws new ids for the asset and the layer, so both are overwritten. The
    // layer's assetRef has to change together with the asset's id, or the layer would go on naming
    // an id that no asset in the document has any more.
    doc.assets[0].id = fixedId(2);
    doc.layers[0].id = fixedId(3);
    doc.layers[0].assetRef = fixedId(2);
    return doc;
}

// Sets the 24 properties that the round-trip test counts, so a property added to LayerProps needs
// a line here and a new count there. followCursor is present with the value false, so an encoder
// that dropped false values would miss the count.
LayerProps everyProperty()
{
    LayerProps p;
    p.normalizedFrame = QRectF(0.1, 0.2, 0.3, 0.4);
    p.cornerRadius = 12;
    p.mirrored = true;
    p.rotationRadians = -0.25;
    p.sourceCropRect = QRectF(0, 0.5, 1, 0.5);
    p.borderStyle = QStringLiteral("thinWhite");
    p.volume = 0.8f;
    p.label = QStringLiteral("Face cam");
    p.timeRangeStart = 1.5;
    p.timeRangeEnd = 4;
    p.scale = 2;
    p.focusX = 0.3;
    p.focusY = 0.7;
    p.followCursor = false;
    p.easeSpeed = 1.25;
    p.time = 3.5;
    p.cx = 0.4;
    p.cy = 0.6;
    p.color = QStringLiteral("accent");
    p.cursorVisualStyle = QStringLiteral("ring");
    p.cursorClickAnimationStyle = QStringLiteral("pulse");
    p.cursorIconSymbol = QStringLiteral("scope");
    p.showCursorRing = true;
    p.cursorRingStyle = QStringLiteral("Classic");
    return p;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CompositionDocument decodeText(const QByteArray &text)
{
    return json::decode<CompositionDocument>(json::parse(text));
}

// The failure after decodeText is reached only if nothing was thrown; an exception of another type
// is not caught and leaves this helper. The path must match exactly, list indexes included, as in
// layers[0].kind.
void expectDecodeError(const QByteArray &text, Kind kind, const QString &path)
{
    try {
        decodeText(text);
        ADD_FAILURE() << "expected a decode error at " << path.toStdString();
    } catch (const json::DecodeError &error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(error.codingPath(), path) << error.what();
    }
}

// A valid document text; `layerExtra` and `segmentText` are spliced into the one layer.
QByteArray documentText(const char *segmentText = R"({"sourceStart": 0, "sourceEnd": 5, "headOffset": 0})",
    const char *layerKind = "screen", const char *topExtra = R"("trimEnd": 0,)",
    const char *assetRef = R"("00000000-0000-4000-8000-000000000002")")
{
    // The parameters are pasted in as raw JSON, except layerKind, which gets its quotes here.
    // topExtra must therefore bring its own trailing comma, and an empty text removes trimEnd
    // without breaking the syntax. assetRef brings its own quotes, so a caller can pass null or 7
    // to change the JSON type.
    return QByteArray(R"({"schemaVersion": 1, "version": 1, "recordingID": "00000000-0000-4000-8000-000000000001",)")
        + topExtra + R"( "trimStart": 0, "note": "ignored",
        "assets": [{"id": "00000000-0000-4000-8000-000000000002", "kind": "screen", "fileRef": "screen.mp4",
                    "origin": "captured", "captureStart": 0, "intrinsicDuration": 5, "extra": [1, 2]}],
        "layers": [{"id": "00000000-0000-4000-8000-000000000003", "kind": ")"
        + layerKind + R"(", "assetRef": )" + assetRef + R"(, "z": 0, "enabled": true,
                    "props": {"note": 1, "label": null},
                    "placement": {"segments": [)"
        + segmentText + R"(], "note": true}}]})";
}

} // namespace

TEST(CompositionDocumentFile, IsPrettyPrintedWithSortedKeys)
{
    // Pins the layout byte for byte: two spaces of indent, a space on both sides of the colon,
    // whole numbers without a decimal point, an empty object as {} and no line break at the end.
    // pixelSize and sampleRate are not set in this document and so have no key.
    const QByteArray expected = R"({
  "assets" : [
    {
      "captureStart" : 0,
      "fileRef" : "screen.mp4",
      "id" : "00000000-0000-4000-8000-000000000002",
      "intrinsicDuration" : 12.5,
      "kind" : "screen",
      "origin" : "captured"
    }
  ],
  "layers" : [
    {
      "assetRef" : "00000000-0000-4000-8000-000000000002",
      "enabled" : true,
      "id" : "00000000-0000-4000-8000-000000000003",
      "kind" : "screen",
      "placement" : {
        "segments" : [
          {
            "headOffset" : 0,
            "sourceEnd" : 5,
            "sourceStart" : 0
          },
          {
            "headOffset" : 1,
            "sourceEnd" : 12.5,
            "sourceStart" : 10
          }
        ]
      },
      "props" : {},
      "z" : 0
    }
  ],
  "recordingID" : "00000000-0000-4000-8000-000000000001",
  "schemaVersion" : 1,
  "trimEnd" : 0,
  "trimStart" : 0.25,
  "version" : 1
})";
    EXPECT_EQ(fixedSingleRecording().encoded(), expected);
    EXPECT_EQ(decodeText(expected), fixedSingleRecording());
}

TEST(CompositionDocumentFile, OptionalFieldsAreWrittenOnlyWhenPresentAndRoundTrip)
{
    CompositionDocument doc = fixedSingleRecording();
    doc.assets[0].pixelSize = QSizeF(1920, 1080);
    doc.assets[0].sampleRate = 48000;
    Layer camera = contentLayer(LayerKind::camera, std::nullopt, { { 1, 2, 0.5 } }, false, 3);
    camera.props = everyProperty();
    doc.layers.append(camera);

    const QJsonObject object = json::parse(doc.encoded()).toObject();
    const QJsonObject assetObject = object.value(QStringLiteral("assets")).toArray().at(0).toObject();
    // A size is stored as a [width, height] pair and, further down, a rectangle as [[x, y],
    // [width, height]].
    EXPECT_EQ(assetObject.value(QStringLiteral("pixelSize")), (QJsonArray { 1920, 1080 }));
    EXPECT_EQ(assetObject.value(QStringLiteral("sampleRate")), 48000);
    const QJsonObject cameraObject = object.value(QStringLiteral("layers")).toArray().at(1).toObject();
    EXPECT_FALSE(cameraObject.contains(QStringLiteral("assetRef")));
    const QJsonObject props = cameraObject.value(QStringLiteral("props")).toObject();
    EXPECT_EQ(props.size(), 24);
    EXPECT_EQ(props.value(QStringLiteral("normalizedFrame")),
        (QJsonArray { QJsonArray { 0.1, 0.2 }, QJsonArray { 0.3, 0.4 } }));
    EXPECT_EQ(props.value(QStringLiteral("volume")).toDouble(), 0.8); // the float's own digits, not 0.800000011920929
    EXPECT_EQ(props.value(QStringLiteral("cursorRingStyle")), QStringLiteral("Classic"));

    const CompositionDocument read = decodeText(doc.encoded());
    EXPECT_EQ(read, doc);
    EXPECT_EQ(qHash(read), qHash(doc));
    EXPECT_EQ(read.layers[1].props.volume, 0.8f);
    EXPECT_FALSE(read.layers[1].assetRef.has_value());
}

TEST(CompositionDocumentFile, ReadingIsStrictAboutRequiredKeysAndKinds)
{
    struct Case {
        const char *name;
        QByteArray text;
        Kind kind;
        const char *path;
    };
    // Each text has one fault in an otherwise valid document. A missing key and a null value are
    // told apart: leaving out headOffset gives KeyNotFound, while headOffset set to null gives
    // ValueNotFound, both at the same path. An assetRef may be null, as the next test shows, but
    // not the number 7.
    const QList<Case> cases {
        { "segment without headOffset", documentText(R"({"sourceStart": 0, "sourceEnd": 5})"), Kind::KeyNotFound,
            "layers[0].placement.segments[0].headOffset" },
        { "unknown layer kind", documentText(R"({"sourceStart": 0, "sourceEnd": 5, "headOffset": 0})", "overlay"),
            Kind::DataCorrupted, "layers[0].kind" },
        { "document without trimEnd",
            documentText(R"({"sourceStart": 0, "sourceEnd": 5, "headOffset": 0})", "screen", ""), Kind::KeyNotFound,
            "trimEnd" },
        { "assetRef that is no text",
            documentText(R"({"sourceStart": 0, "sourceEnd": 5, "headOffset": 0})", "screen", R"("trimEnd": 0,)", "7"),
            Kind::TypeMismatch, "layers[0].assetRef" },
        { "headOffset null", documentText(R"({"sourceStart": 0, "sourceEnd": 5, "headOffset": null})"),
            Kind::ValueNotFound, "layers[0].placement.segments[0].headOffset" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodeError(c.text, c.kind, QString::fromLatin1(c.path));
    }
}

TEST(CompositionDocumentFile, ReadingIgnoresUnknownKeysAndTakesNullAsAbsent)
{
    const CompositionDocument doc = decodeText(
        documentText(R"({"sourceStart": 0, "sourceEnd": 5, "headOffset": 0})", "screen", R"("trimEnd": 0,)", "null"));
    ASSERT_EQ(doc.layers.size(), 1);
    EXPECT_FALSE(doc.layers[0].assetRef.has_value());
    // The text's props hold an unknown note and a null label, and neither may count as a set
    // property.
    EXPECT_TRUE(doc.layers[0].props.isEmpty());
    EXPECT_EQ(doc.layers[0].placement.segments, (QList<Segment> { { 0, 5, 0 } }));
    EXPECT_EQ(doc.assets[0].intrinsicDuration, 5);
    EXPECT_FALSE(doc.assets[0].pixelSize.has_value());
}

TEST(CompositionDocumentFile, RewritingAnUnchangedDocumentGivesIdenticalBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(kCompositionFileName));
    CompositionDocument doc = fixedSingleRecording();
    doc.layers[0].props = everyProperty();

    doc.write(path);
    const QByteArray first = readFile(path);
    doc.write(path);
    EXPECT_EQ(readFile(path), first);
    EXPECT_EQ(first, doc.encoded());
    EXPECT_EQ(decodeText(first), doc);

    // Without a change that shows up in the file, the checks above would also pass if the second
    // write did nothing.
    doc.trimEnd = 9;
    doc.write(path);
    EXPECT_NE(readFile(path), first);
}

TEST(CompositionDocumentFile, NumberThatIsNotFiniteRefusesToEncodeAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(kCompositionFileName));
    fixedSingleRecording().write(path);
    const QByteArray before = readFile(path);

    // JSON has no notation for NaN or infinity. The spoilers put such a number at four places: the
    // document, an asset, a segment and a layer property, the last one a float rather than a
    // double.
    const std::function<void(CompositionDocument &)> spoilers[] = {
        [](CompositionDocument &d) { d.trimStart = kNaN; },
        [](CompositionDocument &d) { d.assets[0].intrinsicDuration = kInfinity; },
        [](CompositionDocument &d) { d.layers[0].placement.segments[1].sourceEnd = -kInfinity; },
        [](CompositionDocument &d) { d.layers[0].props.volume = std::numeric_limits<float>::quiet_NaN(); },
    };
    for (const auto &spoil : spoilers) {
        // A fresh document in each round keeps the previous bad number out, so the throw comes
        // from this spoiler alone.
        CompositionDocument doc = fixedSingleRecording();
        spoil(doc);
        EXPECT_THROW(doc.write(path), json::EncodeError);
        EXPECT_EQ(readFile(path), before);
    }
    // The listing leaves out hidden files; among the others, a refused write may not leave a
    // partial file beside the old one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QString::fromLatin1(kCompositionFileName) });
}

TEST(CompositionDocumentFile, WriteIntoAMissingFolderFailsWithoutCreatingIt)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("missing"));
    try {
        fixedSingleRecording().write(folder + QStringLiteral("/composition.json"));
        ADD_FAILURE() << "expected the write to fail";
    } catch (const CompositionWriteError &error) {
        EXPECT_EQ(error.path(), folder + QStringLiteral("/composition.json"));
        EXPECT_FALSE(error.reason().isEmpty());
    }
    EXPECT_FALSE(QFile::exists(folder));
}

TEST(CompositionDocumentRecords, CompareEveryFieldExactly)
{
    const CompositionDocument doc = fixedSingleRecording();
    CompositionDocument other = doc;
    EXPECT_EQ(other, doc);
    EXPECT_EQ(qHash(other), qHash(doc));

    other.assets[0].pixelSize = QSizeF(1920, 1080);
    CompositionDocument near = doc;
    near.assets[0].pixelSize = QSizeF(1920, 1080.0000000001); // QSizeF's own == would call these equal
    EXPECT_NE(other, near);

    other = doc;
    other.layers[0].props.normalizedFrame = QRectF(0, 0, 1, 1);
    EXPECT_NE(other, doc);
    near = other;
    near.layers[0].props.normalizedFrame = QRectF(0, 0, 1, 1.0000000001);
    EXPECT_NE(near, other);

    other = doc;
    // NaN is unequal to itself, and the exact comparison passes that on: such a document does not
    // even equal itself, so equality cannot tell whether it was changed.
    other.trimStart = kNaN;
    EXPECT_NE(other, other);
}
