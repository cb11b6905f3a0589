#pragma once

#include "media/MediaTypes.h"

#include <QImage>
#include <QString>

#include <memory>

namespace ombrix::media {

// Writes an animated GIF from pictures shown one after another at a fixed frame rate.
// Each frame gets its own palette (libavfilter's palettegen/paletteuse per frame,
// ordered dithering), so colours stay true across scene changes.
// Blocking; not thread safe.
class GifWriter {
public:
    struct Settings {
        QString path;
        // Pictures of another size are scaled to it.
        QSize size;
        Rational frameRate { 10, 1 };
        // 0 loops forever, -1 plays once, n repeats n times.
        int loop = 0;
    };

    // Throws MediaError when the file cannot be created.
    explicit GifWriter(Settings settings);
    ~GifWriter();
    GifWriter(const GifWriter &) = delete;
    GifWriter &operator=(const GifWriter &) = delete;

    // Frame n (counting from 0) is shown from n / frameRate seconds.
    void addFrame(const QImage &image);
    int frameCount() const;
    // Completes the file; throws MediaError. A GIF without frames is an error.
    void finish();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ombrix::media
