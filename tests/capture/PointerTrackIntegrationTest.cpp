// The pointer track of a take on the harness's X display, driven by synthetic input
// the way agent plans drive real windows: clicks whose press and release come within
// a millisecond, far shorter than one sample.
#include "capture/CursorTelemetryRecorder.h"
#include "platform/PointerSampler.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace ombrix;
using namespace std::chrono_literals;

namespace {

void xdotool(const QStringList &arguments)
{
    EXPECT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(u' ').toStdString();
}

} // namespace

TEST(IntegrationPointerTrack, EveryShortClickLeavesAPressedPointWhereItWasClicked)
{
    auto sampler = platform::PointerSampler::createX11();
    ASSERT_TRUE(sampler);
    const QRectF frame(0, 0, 1000, 500);
    capture::CursorTelemetryRecorder recorder(frame, 60, std::move(sampler), QStringLiteral("test.cursor"));
    recorder.start().waitForFinished();
    ASSERT_TRUE(recorder.clickMonitorActive());

    const QPointF places[] = { { 100, 100 }, { 300, 200 }, { 500, 300 }, { 700, 400 }, { 900, 450 } };
    for (const QPointF &place : places) {
        xdotool({ QStringLiteral("mousemove"), QString::number(place.x()), QString::number(place.y()) });
        std::this_thread::sleep_for(60ms);
        xdotool({ QStringLiteral("click"), QStringLiteral("1") });
        std::this_thread::sleep_for(120ms);
    }
    const library::CursorTelemetry track = recorder.stop().result();

    // Each click is one run of pressed points (at least one), at the clicked place.
    QList<QPointF> pressedAt;
    bool previous = false;
    for (const auto &point : track.points) {
        if (point.pressed && !previous)
            pressedAt.append(QPointF(point.cx * frame.width(), point.cy * frame.height()));
        previous = point.pressed;
    }
    ASSERT_EQ(pressedAt.size(), std::size(places)) << track.points.size() << " points";
    for (qsizetype i = 0; i < pressedAt.size(); ++i) {
        EXPECT_NEAR(pressedAt[i].x(), places[i].x(), 1.0) << "click " << i;
        EXPECT_NEAR(pressedAt[i].y(), places[i].y(), 1.0) << "click " << i;
    }
    EXPECT_FALSE(track.points.back().pressed) << "the latch is cleared once written";
}
