// The still of a shared video, read from a server on 127.0.0.1: the frame at 0.4 s,
// upright and fitted, and every address, container and failure that must open nothing.
#include "HostedAPIPeer.h"
#include "MediaFixtures.h"
#include "TeamPreviewTestSupport.h"
#include "TempHome.h"

#include "media/FrameExtractor.h"
#include "media/MediaError.h"
#include "settings/workspace/TeamVideoPreview.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::test;
using settings::workspace::decodeTeamVideoPreview;

namespace {

// Runs `work` on a thread of its own while this thread serves the peer.
template <typename Work> auto offThread(Work work)
{
    // Decoding blocks until bytes arrive. Run on this thread it would keep the peer from
    // answering, and both would wait for each other.
    QFuture future = QtConcurrent::run(std::move(work));
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000));
    // result() waits for the work to end, even when the 20 s above have run out and the failure is
    // recorded.
    return future.result();
}

// Address and token are captured by value because the work runs on another thread. The default
// token never asks for a stop.
QImage preview(const QString &address, std::stop_token stop = {})
{
    return offThread([address, stop] { return decodeTeamVideoPreview(address, stop); });
}

} // namespace

TEST(MediaTeamPreview, TheFrameAtPointFourSecondsUprightWithinTheBox)
{
    MovieSpec wide;
    wide.size = QSize(1280, 720);
    wide.frames = 30;
    // With 30 frames and a keyframe interval of 30 only the first frame stands alone, so frame 12
    // has to be reached by decoding forward from it.
    wide.keyframeInterval = 30;
    const CounterMovieFile landscape(wide);
    MovieSpec tall;
    tall.size = QSize(240, 320);
    tall.frames = 30;
    // The turn is stored as display metadata, so the frame is upright only if the reader applies
    // it.
    tall.displayTransform = media::DisplayTransform { 90, false };
    const CounterMovieFile rotated(tall);
    MovieSpec atEnd = wide;
    atEnd.size = QSize(640, 360);
    // The index now follows the media data, so the reader has to fetch the end of the file before
    // it can find a frame.
    atEnd.faststart = false;
    const CounterMovieFile indexAtEnd(atEnd);

    HostedAPIPeer peer;
    const QByteArray wideBytes = fileContents(landscape.movie);
    const QByteArray tallBytes = fileContents(rotated.movie);
    const QByteArray endBytes = fileContents(indexAtEnd.movie);
    peer.route("GET", "/v/wide.mp4", [&](const PeerRequest &r) { return servedVideo(r, wideBytes); });
    peer.route("GET", "/v/tall.mp4", [&](const PeerRequest &r) { return servedVideo(r, tallBytes); });
    peer.route("GET", "/v/end.mp4", [&](const PeerRequest &r) { return servedVideo(r, endBytes); });

    const QImage fromWide = preview(peer.url(QStringLiteral("/v/wide.mp4")).toString());
    // 1280x720 is halved to fit the box, keeping its shape.
    EXPECT_EQ(fromWide.size(), QSize(640, 360));
    EXPECT_EQ(readCounter(fromWide), 12); // the frame on screen at 0.4 s of 30 fps

    const QImage fromTall = preview(peer.url(QStringLiteral("/v/tall.mp4")).toString());
    EXPECT_EQ(fromTall.size(), QSize(240, 320)); // as shown; never enlarged
    EXPECT_EQ(readCounter(fromTall), 12); // readable only when upright

    const QImage fromEnd = preview(peer.url(QStringLiteral("/v/end.mp4")).toString());
    EXPECT_EQ(readCounter(fromEnd), 12);
    // A lower bound, since one video may take several range requests.
    EXPECT_GE(peer.requestCount("GET", "/v/**"), 3);
}

TEST(MediaTeamPreview, AddressesContainersAndBrokenFilesOpenNothing)
{
    MovieSpec spec;
    spec.frames = 30;
    // With the index at the end, the first half served as /cut.mp4 has none, and no frame can be
    // located in it.
    spec.faststart = false;
    const CounterMovieFile movie(spec);
    const QByteArray bytes = fileContents(movie.movie);
    const QString local = QUrl::fromLocalFile(movie.movie).toString();

    HostedAPIPeer peer;
    // A playlist and a concatenation script that name the local movie: read by their
    // demuxers, either would give its frame.
    const QByteArray playlist
        = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + local.toUtf8() + "\n#EXT-X-ENDLIST\n";
    // The script names the movie by its local path, where the playlist above uses a file URL.
    const QByteArray concat = "ffconcat version 1.0\nfile '" + movie.movie.toUtf8() + "'\n";
    peer.route("GET", "/list.m3u8",
        [&](const PeerRequest &r) { return servedVideo(r, playlist, "application/vnd.apple.mpegurl"); });
    // The same playlist again under an .mp4 name and without the playlist type, so that neither
    // the name nor the declared type is what gets it refused.
    peer.route("GET", "/list.mp4", [&](const PeerRequest &r) { return servedVideo(r, playlist); });
    peer.route("GET", "/concat.txt", [&](const PeerRequest &r) { return servedVideo(r, concat, "text/plain"); });
    peer.route("GET", "/cut.mp4", [&](const PeerRequest &r) { return servedVideo(r, bytes.left(bytes.size() / 2)); });
    peer.route("GET", "/whole.mp4", [&](const PeerRequest &r) { return servedVideo(r, bytes); });
    // Shows that the movie and the peer work; otherwise the refusals below could pass merely
    // because nothing was readable.
    ASSERT_FALSE(preview(peer.url(QStringLiteral("/whole.mp4")).toString()).isNull()); // the control

    const QString port = QString::number(peer.port());
    // Several entries lead to the real movie: as a file URL, a bare path, a complete data URL and
    // a concat: address. If one of them were opened it would yield a picture. The others vary the
    // host, the scheme, the container and the completeness of the file.
    const QStringList refused {
        local,
        movie.movie,
        QStringLiteral("data:video/mp4;base64,") + QString::fromLatin1(bytes.toBase64()),
        QStringLiteral("http://example.invalid:") + port + QStringLiteral("/whole.mp4"),
        QStringLiteral("ftp://127.0.0.1:") + port + QStringLiteral("/whole.mp4"),
        QStringLiteral("tcp://127.0.0.1:") + port,
        QStringLiteral("concat:") + movie.movie,
        peer.url(QStringLiteral("/list.m3u8")).toString(),
        peer.url(QStringLiteral("/list.mp4")).toString(),
        peer.url(QStringLiteral("/concat.txt")).toString(),
        peer.url(QStringLiteral("/cut.mp4")).toString(),
        QStringLiteral("not a url"),
    };
    // A refusal is a null image, not an exception. The message is cut to 120 characters because
    // the data address holds the whole movie in base64.
    for (const QString &address : refused)
        EXPECT_TRUE(preview(address).isNull()) << address.left(120).toStdString();
}

TEST(MediaTeamPreview, ASilentServerTheByteCapAndTheStopEndTheRead)
{
    MovieSpec spec;
    spec.frames = 30;
    const CounterMovieFile movie(spec);
    const QByteArray bytes = fileContents(movie.movie);
    HostedAPIPeer peer;
    // This route takes the request and never answers, so only a timeout or a stop can end the
    // read.
    peer.route("GET", "/silent.mp4", PeerReply::stalled());
    peer.route("GET", "/v.mp4", [&](const PeerRequest &r) { return servedVideo(r, bytes); });

    // Returns a callable instead of running it, so the same read can go through offThread or be
    // started and left waiting. It uses the extractor directly in order to set the network limits,
    // and reports the outcome as a word that compares across threads.
    const auto open = [](QString address, media::Demuxer::Options::Network network) {
        return [address, network] {
            media::FrameExtractor::Options options;
            options.maxSize = QSize(640, 360);
            options.network = network;
            // Set after the copy, so each case below fills in only the limit it is about.
            options.network.enabled = true;
            try {
                // Opening already reads from the network and may throw, so the constructor stands
                // inside the try as well.
                media::FrameExtractor extractor(address, options);
                return extractor.imageAt(0.4).isNull() ? QStringLiteral("null") : QStringLiteral("picture");
            } catch (const media::MediaError &error) {
                return error.kind() == media::MediaError::Kind::Cancelled ? QStringLiteral("cancelled")
                                                                          : QStringLiteral("failed");
            }
        };
    };
    media::Demuxer::Options::Network quick;
    quick.timeout = std::chrono::milliseconds(300);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(offThread(open(peer.url(QStringLiteral("/silent.mp4")).toString(), quick)), QStringLiteral("failed"));
    // Far above the 300 ms timeout, to allow for a slow machine, yet below the 20 s that offThread
    // waits.
    EXPECT_LT(timer.elapsed(), 10000);

    media::Demuxer::Options::Network capped;
    // A quarter of the file is too little to get the frame. The same read with a cap of twice the
    // size succeeds, so the cap is what ended this one.
    capped.maxBytes = bytes.size() / 4;
    EXPECT_EQ(offThread(open(peer.url(QStringLiteral("/v.mp4")).toString(), capped)), QStringLiteral("failed"));
    capped.maxBytes = bytes.size() * 2;
    EXPECT_EQ(offThread(open(peer.url(QStringLiteral("/v.mp4")).toString(), capped)), QStringLiteral("picture"));

    // The stop, asked while the server says nothing, ends the wait at once.
    std::stop_source stop;
    media::Demuxer::Options::Network stoppable;
    stoppable.stop = stop.get_token();
    // Started without offThread, because this thread has to go on and ask for the stop while the
    // read is waiting.
    QFuture waiting = QtConcurrent::run(open(peer.url(QStringLiteral("/silent.mp4")).toString(), stoppable));
    // Waits until the request has reached the peer, so the stop arrives during the read and not
    // before it begins.
    ASSERT_TRUE(peer.waitForRequests(peer.requestCount() + 1));
    // Restarted here so that the limit below measures only the time from the stop to the end.
    timer.restart();
    stop.request_stop();
    EXPECT_TRUE(waitUntil([&] { return waiting.isFinished(); }, 5000));
    // The kind matters: a read that ended by timing out would say "failed".
    EXPECT_EQ(waiting.result(), QStringLiteral("cancelled"));
    EXPECT_LT(timer.elapsed(), 3000);
}
