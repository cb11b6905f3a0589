#pragma once

#include <QString>
#include <QStringList>

#include <stop_token>

namespace ombrix::media {

// The fastest rate a GIF is made at: its delays are whole hundredths of a second, and
// common viewers slow delays under 2 cs down to 10 cs.
inline constexpr int kGifMaxFrameRate = 50;

// The rate a GIF of a `fps` export is made at: 1...50.
int gifFrameRate(int fps);

// The filter text that turns a video into a GIF at `fps` (made at most 50) and
// `width` pixels (height from the aspect ratio), with a palette generated from the
// whole clip: "fps=30,scale=1280:-1:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse".
QString gifFilterText(int fps, int width);

// The ffmpeg program's arguments for that conversion, exactly these six:
// "-y", "-i", input, "-vf", the filter text, output.
QStringList gifProgramArguments(const QString &inputPath, const QString &outputPath, int fps, int width);

// Whether the linked libavfilter has every filter the conversion needs (fps, scale,
// palettegen, paletteuse).
bool gifConversionFiltersAvailable();

// Converts the video at `inputPath` into an animated GIF at `outputPath` that loops
// forever, in-process and in two passes over the file: the first runs the fps and
// lanczos scale chain into palettegen and keeps its one palette; the second runs the
// same chain into paletteuse with that palette and encodes frame by frame. Only one
// frame is held at a time (the one-graph form holds every frame until the palette
// exists). The pictures and delays are the program's with gifProgramArguments().
//
// Blocking. Throws MediaError (Open, Decode, Unsupported, Encode, Mux, Io, Other);
// a stop request throws MediaError(Cancelled). On any failure or cancellation nothing
// is left at `outputPath`.
void convertVideoToGif(
    const QString &inputPath, const QString &outputPath, int fps, int width, std::stop_token stop = {});

} // namespace ombrix::media
