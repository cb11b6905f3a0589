#pragma once

#include <QFuture>
#include <QImage>
#include <QSize>
#include <QString>

#include <stop_token>

class QThreadPool;

namespace ombrix::settings::workspace {

// Where a team video's still is taken and how large it may be.
inline constexpr double kPreviewSeconds = 0.4;
inline constexpr QSize kPreviewMaxSize { 640, 360 };

// The still of a shared video for its card: the frame on screen at 0.4 s, upright,
// fitted within 640 x 360, read from the server under the media network rules (https,
// or http to a loopback host; MP4 or Matroska/WebM; 15 s without progress or 64 MiB
// read end it). A null image for anything that cannot be read or was stopped; nothing
// is logged (the address may carry a signed token). Blocking: run it on
// teamPreviewPool().
QImage decodeTeamVideoPreview(const QString &address, std::stop_token stop = {});

// decodeTeamVideoPreview() on teamPreviewPool(), at background priority.
QFuture<QImage> startTeamVideoPreview(const QString &address, std::stop_token stop);

// Two threads at background priority for the previews, so that a page of cards never
// takes more than two cores, nor the cores from what the user waits for.
QThreadPool &teamPreviewPool();

} // namespace ombrix::settings::workspace
