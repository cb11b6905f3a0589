#pragma once

#include <QFuture>
#include <QImage>
#include <QSize>
#include <QString>

#include <stop_token>

namespace ombrix::settings::workspace {

// Where a team video's still is taken and how large it may be.
inline constexpr double kPreviewSeconds = 0.4;
inline constexpr QSize kPreviewMaxSize { 640, 360 };

// The still of a shared video for its card: the frame on screen at 0.4 s, upright,
// fitted within 640 x 360, read from the server under the media network rules (https,
// or http to a loopback host; MP4 or Matroska/WebM; 15 s without progress or 64 MiB
// read end it). A null image for anything that cannot be read or was stopped; nothing
// is logged (the address may carry a signed token). Blocking: start it with
// startTeamVideoPreview().
QImage decodeTeamVideoPreview(const QString &address, std::stop_token stop = {});

// decodeTeamVideoPreview() on the previews' own pool: two threads at background
// priority, so that a page of cards never takes more than two cores, nor the cores from
// what the user waits for. `stop` ends it, as does the application's end (the pool then
// stops every decode and waits for them). A null image once the application has gone.
QFuture<QImage> startTeamVideoPreview(const QString &address, std::stop_token stop);

} // namespace ombrix::settings::workspace
