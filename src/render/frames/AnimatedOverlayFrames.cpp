/*
 * Loads an animated image once, notes when each decodable frame ends, and answers which picture
 * shows at a given time. Loading takes GIF delays from a scan of the raw bytes and other formats'
 * delays from the image reader, then builds the end times, the matching file image numbers and,
 * within the memory budget, the pictures. A time is wrapped to a frame index, which leads to a
 * kept picture or to one decoded forward from the file. Both routes share one sizing step, so
 * their pictures match in size and format.
 */
#include "render/frames/AnimatedOverlayFrames.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace ombrix::render {

double animatedFrameDelay(std::optional<double> storedSeconds)
{
    // NaN would pass the comparison and spoil the running total in load, hence the finite check.
    if (!storedSeconds || !std::isfinite(*storedSeconds) || *storedSeconds < 0.02)
        return 0.1;
    return *storedSeconds;
}

std::vector<std::optional<double>> gifFrameDelays(const QByteArray &b)
{
    std::vector<std::optional<double>> delays;
    if (!b.startsWith("GIF87a") && !b.startsWith("GIF89a"))
        return delays;
    const qsizetype n = b.size();
    // Past the end this gives -1, which fails the label and length tests below, so the scan does
    // not read outside the data.
    const auto byte = [&](qsizetype i) { return i < n ? int(uchar(b[i])) : -1; };
    qsizetype i = 13;
    if (n < 13)
        return delays;
    // The low three bits n give 2^(n+1) entries of three bytes: n = 7 means 256 entries, 768
    // bytes.
    if (byte(10) & 0x80)
        i += 3 * (qsizetype(1) << ((byte(10) & 7) + 1));
    // Sub-blocks up to and including their zero terminator; false past the end.
    const auto skipSubBlocks = [&] {
        while (i < n && byte(i) > 0)
            i += byte(i) + 1;
        if (i >= n)
            return false;
        ++i;
        return true;
    };
    std::optional<double> pending;
    while (i < n) {
        const int kind = byte(i);
        if (kind == 0x3B)
            break;
        if (kind == 0x21) {
            const int label = byte(i + 1);
            if (label == 0xF9 && byte(i + 2) >= 4 && i + 6 < n) {
                // Low byte first: 0x0A 0x00 is 10 hundredths, 0.1 s. The value waits for the next
                // image, which uses it up.
                pending = (byte(i + 4) | (byte(i + 5) << 8)) / 100.0;
            }
            i += 2;
            if (!skipSubBlocks())
                break;
        } else if (kind == 0x2C) {
            if (i + 10 > n)
                break;
            const int packed = byte(i + 9);
            i += 10;
            if (packed & 0x80)
                i += 3 * (qsizetype(1) << ((packed & 7) + 1));
            ++i; // LZW minimum code size
            if (i > n)
                break;
            // Counted before its data is walked, so an image whose data runs out still has an
            // entry; load drops it if it does not decode.
            delays.push_back(pending);
            pending.reset();
            if (!skipSubBlocks())
                break;
        } else {
            break;
        }
    }
    return delays;
}

namespace {

QSize fittedSize(QSize natural, QSize fit)
{
    if (fit.isEmpty() || natural.isEmpty())
        return natural;
    // 800 x 600 into 400 x 400 gives k = 0.5, so 400 x 300. A side that would round to 0 becomes
    // 1.
    const double k = std::min({ 1.0, double(fit.width()) / natural.width(), double(fit.height()) / natural.height() });
    return QSize(
        std::max(1, int(std::lround(natural.width() * k))), std::max(1, int(std::lround(natural.height() * k))));
}

QImage prepared(QImage image, QSize fit)
{
    if (image.isNull())
        return image;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QSize size = fittedSize(image.size(), fit);
    if (size != image.size())
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

std::unique_ptr<AnimatedOverlayFrames> AnimatedOverlayFrames::load(const QString &path, QSize fit, qint64 memoryBudget)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray head = file.peek(6);
    const bool gif = head.startsWith("GIF8");
    std::vector<std::optional<double>> stored;
    if (gif)
        stored = gifFrameDelays(file.readAll());
    file.close();

    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return nullptr;
    const int announced = gif ? int(stored.size()) : reader.imageCount();
    if (announced < 2)
        return nullptr;
    const QSize one = fittedSize(reader.size(), fit);
    // Four bytes a pixel: a frame of 800 x 600 takes 1,920,000 bytes, so the default budget keeps
    // up to 139 of them.
    const qint64 frameBytes = qint64(std::max(1, one.width())) * std::max(1, one.height()) * 4;
    const bool keep = frameBytes * announced <= memoryBudget;

    std::unique_ptr<AnimatedOverlayFrames> frames(new AnimatedOverlayFrames);
    frames->m_path = path;
    frames->m_fit = fit;
    double total = 0;
    for (int index = 0; index < announced; ++index) {
        QImage image;
        if (!reader.read(&image)) {
            if (!reader.canRead())
                break;
            continue; // a frame that does not decode is left out, with its delay
        }
        std::optional<double> delay;
        if (gif) {
            if (size_t(index) < stored.size())
                delay = stored[size_t(index)];
        } else if (const int ms = reader.nextImageDelay(); ms > 0) {
            delay = ms / 1000.0;
        }
        total += animatedFrameDelay(delay);
        frames->m_ends.push_back(total);
        frames->m_fileIndex.push_back(index);
        if (keep)
            frames->m_frames.append(prepared(std::move(image), fit));
    }
    if (frames->m_ends.size() < 2 || !(total > 0))
        return nullptr;
    return frames;
}

AnimatedOverlayFrames::~AnimatedOverlayFrames() = default;

int AnimatedOverlayFrames::frameIndex(double localTime) const
{
    const double total = totalDuration();
    if (m_ends.empty() || !(total > 0) || !std::isfinite(localTime))
        return 0;
    // With end times 0.1, 0.3 and 0.4, time 0.75 wraps to 0.35 and shows frame 2; -0.05 wraps
    // there too.
    double m = std::fmod(localTime, total);
    if (m < 0)
        m += total;
    const auto found = std::upper_bound(m_ends.begin(), m_ends.end(), m);
    if (found == m_ends.end())
        return int(m_ends.size()) - 1;
    return int(found - m_ends.begin());
}

QImage AnimatedOverlayFrames::frame(double localTime)
{
    const int index = frameIndex(localTime);
    if (!m_frames.isEmpty())
        return m_frames.value(index);
    return decodeOnDemand(index);
}

QImage AnimatedOverlayFrames::decodeOnDemand(int index)
{
    if (index == m_cachedIndex)
        return m_cached;
    const int wanted = m_fileIndex[size_t(index)];
    // The reader only moves forward, so an image it has already passed needs a new one from the
    // start.
    if (!m_reader || m_readerNext > wanted) {
        m_reader = std::make_unique<QImageReader>(m_path);
        m_reader->setDecideFormatFromContent(true);
        m_readerNext = 0;
    }
    QImage image;
    while (m_readerNext <= wanted) {
        QImage read;
        const bool ok = m_reader->read(&read);
        if (m_readerNext == wanted && ok)
            image = std::move(read);
        // Failed reads count too, which keeps this number in step with the file numbers noted by
        // load.
        ++m_readerNext;
        if (!ok && !m_reader->canRead())
            break;
    }
    m_cachedIndex = index;
    m_cached = prepared(std::move(image), m_fit);
    return m_cached;
}

} // namespace ombrix::render
