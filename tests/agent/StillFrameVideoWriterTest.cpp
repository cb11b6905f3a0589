// The video writer of virtual takes, read back by ffprobe and the frame extractor.
#include "agent/StillFrameVideoWriter.h"
#include "media/FrameExtractor.h"
#include "media/MediaError.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <stop_token>

using namespace ombrix;
using namespace ombrix::agent;

namespace {

// If ffprobe prints nothing, these defaults stay: no streams, no packets and a lastPts below any
// real frame time, so no expectation matches by chance.
struct Probe {
    QString codec;
    QString profile;
    int width = 0;
    int height = 0;
    int streams = 0;
    int packets = 0;
    double lastPts = -1;
};

// What ffprobe reads: the video stream's codec, profile and size, the streams and the
// packets with their latest presentation time.
Probe probe(const QString &path)
{
    QProcess process;
    // With p=0 a line starts straight with its fields and nk=0 keeps their keys, so a stream reads
    // like codec_name=h264|profile=High and a packet like pts_time=0.033333.
    process.start(QStringLiteral("ffprobe"),
        { "-v", "error", "-show_entries", "stream=codec_type,codec_name,profile,width,height:packet=pts_time", "-of",
            "compact=p=0:nk=0", path });
    process.waitForFinished(60000);
    Probe result;
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        QMap<QString, QString> fields;
        for (const QString &pair : line.split(QLatin1Char('|'))) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            if (eq > 0)
                fields.insert(pair.left(eq), pair.mid(eq + 1));
        }
        // Packets were asked for pts_time alone, so codec_type tells a stream line from a packet
        // line. The empty string after the last newline has no fields and matches neither branch.
        if (fields.contains(QStringLiteral("codec_type"))) {
            ++result.streams;
            if (fields.value(QStringLiteral("codec_type")) == QLatin1String("video")) {
                result.codec = fields.value(QStringLiteral("codec_name"));
                result.profile = fields.value(QStringLiteral("profile"));
                result.width = fields.value(QStringLiteral("width")).toInt();
                result.height = fields.value(QStringLiteral("height")).toInt();
            }
        } else if (fields.contains(QStringLiteral("pts_time"))) {
            ++result.packets;
            // The maximum is kept because packets come in decoding order: with B-frames the last
            // packet read need not be the last one shown.
            result.lastPts = std::max(result.lastPts, fields.value(QStringLiteral("pts_time")).toDouble());
        }
    }
    return result;
}

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Compares channel by channel. The pictures have been through YUV conversion and lossy encoding,
// so exact colours can't be expected: a red of 200 passes from 176 to 224.
bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// GoogleTest builds a new fixture for each test, so each starts with its own empty directory,
// which is removed along with the fixture.
class MediaStillFrameVideoWriter : public ::testing::Test {
protected:
    QString output() const { return dir.filePath(QStringLiteral("screen.mp4")); }
    QTemporaryDir dir;
};

} // namespace

TEST(StillFrameVideoWriterCounts, FramesCoverTheDurationWithTwoAtLeastAndSidesAreEven)
{
    struct Case {
        double duration;
        int fps;
        qint64 frames;
    };
    // The counts fit ceil(duration * fps) + 1, with 2 as the minimum: 1.01 s at 30 fps is 30.3,
    // rounded up to 31, and one more makes 32. Zero, negative and NaN durations get the minimum.
    for (const Case &c : { Case { 0, 30, 2 }, Case { -3, 30, 2 }, Case { 1, 30, 31 }, Case { 1.01, 30, 32 },
             Case { 18, 30, 541 }, Case { 0.01, 30, 2 }, Case { std::nan(""), 30, 2 } })
        EXPECT_EQ(StillFrameVideoWriter::frameCount(c.duration, c.fps), c.frames) << c.duration;
    // An odd side loses one pixel, since 4:2:0 video halves the chroma both ways; a side of 1
    // becomes 2, not 0.
    EXPECT_EQ(StillFrameVideoWriter::outputSize({ 1335, 857 }), QSize(1334, 856));
    EXPECT_EQ(StillFrameVideoWriter::outputSize({ 1336, 858 }), QSize(1336, 858));
    EXPECT_EQ(StillFrameVideoWriter::outputSize({ 1, 1 }), QSize(2, 2));
}

TEST_F(MediaStillFrameVideoWriter, WritesHighProfileH264WithEveryFrameUpToTheDurationAndNoAudio)
{
    struct Case {
        double duration;
        QSize first;
        int packets;
        double lastPts;
    };
    for (const Case &c : { Case { 1, { 1335, 857 }, 31, 1.0 }, Case { 0, { 640, 360 }, 2, 1.0 / 30 },
             Case { 18, { 320, 240 }, 541, 18.0 } }) {
        // Whatever stood at the path is replaced.
        QFile old(output());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("not a video");
        old.close();
        // With an empty provider the first picture fills the whole video. Frame i stands at i / 30
        // s, so 31 packets end at 30 / 30 = 1.0, and a zero duration still ends at 1 / 30.
        StillFrameVideoWriter::writeFrames(filled(c.first, Qt::darkCyan), c.duration, 30, output(), {});
        const Probe read = probe(output());
        EXPECT_EQ(read.codec, QStringLiteral("h264")) << c.duration;
        EXPECT_EQ(read.profile, QStringLiteral("High")) << c.duration;
        EXPECT_EQ(read.streams, 1) << c.duration;
        EXPECT_EQ(QSize(read.width, read.height), StillFrameVideoWriter::outputSize(c.first)) << c.duration;
        EXPECT_EQ(read.packets, c.packets) << c.duration;
        EXPECT_NEAR(read.lastPts, c.lastPts, 1e-3) << c.duration;
        EXPECT_FALSE(QFile::exists(output() + QStringLiteral(".partial")));
    }
}

TEST_F(MediaStillFrameVideoWriter, AProviderWithNothingRepeatsTheFirstFrameAndOtherSizesFillTheFrame)
{
    const QImage first = filled({ 320, 240 }, QColor(200, 40, 40));
    // Nothing for the first second; then a small green picture, scaled to fill.
    StillFrameVideoWriter::writeFrames(first, 2, 30, output(), [](double t) {
        return t < 1 ? QImage() : filled({ 33, 17 }, QColor(40, 180, 60));
    });
    const QImage early = media::FrameExtractor::extract(output(), 0.5);
    const QImage late = media::FrameExtractor::extract(output(), 1.6);
    ASSERT_FALSE(early.isNull());
    ASSERT_FALSE(late.isNull());
    EXPECT_TRUE(near(early.pixelColor(160, 120), QColor(200, 40, 40)))
        << early.pixelColor(160, 120).name().toStdString();
    // Scaled in proportion, the 33 x 17 picture would be about 165 pixels high in a frame of 240,
    // with bars of some 37 above and below. The two outer points lie where those bars would be, so
    // green there shows that none are left.
    for (const QPoint at : { QPoint(4, 4), QPoint(160, 120), QPoint(314, 234) })
        EXPECT_TRUE(near(late.pixelColor(at), QColor(40, 180, 60))) << at.x() << "," << at.y();
}

TEST_F(MediaStillFrameVideoWriter, ARefusingEncoderOrAStopHalfWayLeavesNoFile)
{
    StillFrameWriteOptions refusing;
    refusing.openEncoder = [](const media::VideoEncoderSettings &) -> std::unique_ptr<media::Encoder> {
        throw media::MediaError(media::MediaError::Kind::Encode, QStringLiteral("avcodec_open2: refused"));
    };
    QFile old(output());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    try {
        // The encoder hook throws a MediaError, while the catch below takes only a
        // StillFrameVideoWriterError, so the test passes only if the writer turns the one into the
        // other.
        StillFrameVideoWriter::writeFrames(filled({ 64, 64 }, Qt::white), 1, 30, output(), {}, refusing);
        ADD_FAILURE() << "no error";
    } catch (const StillFrameVideoWriterError &error) {
        EXPECT_EQ(error.errorCode(), 2);
        EXPECT_EQ(error.errorDomain(), QStringLiteral("KovaStillFrameVideoWriter"));
        EXPECT_EQ(error.userMessage(), QStringLiteral("Could not prepare the virtual video writer."));
    }
    EXPECT_FALSE(QFile::exists(output()));

    std::stop_source stop;
    StillFrameWriteOptions stopping;
    stopping.stop = stop.get_token();
    int calls = 0;
    try {
        StillFrameVideoWriter::writeFrames(
            filled({ 64, 64 }, Qt::white), 4, 30, output(),
            [&](double t) {
                ++calls;
                if (t >= 2)
                    stop.request_stop();
                return QImage();
            },
            stopping);
        ADD_FAILURE() << "no error";
    } catch (const StillFrameVideoWriterError &error) {
        EXPECT_EQ(error.kind(), StillFrameVideoWriterError::Kind::cancelled);
    }
    // Times 0 / 30 to 60 / 30 make 61 calls, the last being the one at t = 2 that asks for the
    // stop. The full 4 s would have 121 frames, so the token must be checked while frames are
    // being written.
    EXPECT_EQ(calls, 61);
    EXPECT_FALSE(QFile::exists(output()));
    EXPECT_FALSE(QFile::exists(output() + QStringLiteral(".partial")));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}
