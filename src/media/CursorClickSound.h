#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// The short click that exports with click sounds place at each click of a take. It
// is not shipped: it is synthesized into "cursor-click.wav" in the user's caches
// folder ("Ombrix/Sounds") the first time an export asks for it and reused from
// there. The file is a mono 44.1 kHz WAVE of 32-bit float samples, 1,323 frames
// (30 ms) of a 1,500 Hz sine from zero phase dying away with a 5 ms time constant,
// at 0.3 of full scale.
namespace ombrix::media {

inline constexpr int kCursorClickSampleRate = 44100;
inline constexpr int kCursorClickFrameCount = 1323;
inline constexpr const char *kCursorClickFileName = "cursor-click.wav";

// value(n) = float(sin(2 pi 1500 t) e^(-200 t)) * 0.3f for t = n / 44100 and
// n = 0...1322, the last product in single precision.
std::vector<float> cursorClickSoundSamples();

// The whole file: RIFF/WAVE with an IEEE-float "fmt " chunk, a "fact" chunk and the
// samples little-endian in "data".
QByteArray cursorClickSoundFile();

// Where the file lives: <caches>/Ombrix/Sounds/cursor-click.wav, or inside the
// private temporary folder when there is no caches folder. Nothing is created.
QString cursorClickSoundPath();

// The sound file, made first when it is missing or is not exactly the file
// cursorClickSoundFile() makes in size and header (a truncated or foreign file is
// replaced instead of being used forever). A valid file is used as it is and never
// rewritten. The file is written under a temporary name beside it and renamed into
// place, so a concurrent caller or a crash never leaves half a file behind. Nothing
// when it had to be made and could not be; failures are not reported further.
// Blocking file work: call it from the export's worker, not the GUI thread.
std::optional<QUrl> cursorClickSoundURL();

} // namespace ombrix::media
