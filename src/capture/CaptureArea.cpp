#include "capture/CaptureArea.h"

#include "api/Configuration.h"

#include <algorithm>
#include <cmath>

namespace ombrix::capture {

using recording::RecordingSource;

QSize captureSourceSize(const RecordingSource &source)
{
    if (const auto *d = source.display())
        return QSize(d->width, d->height);
    if (const auto *w = source.window())
        return QSize(std::max(w->width, 2), std::max(w->height, 2));
    return source.application()->platformDisplay.pointSize();
}

QSize captureSourcePixelSize(const RecordingSource &source)
{
    if (const auto *d = source.display())
        return d->platformDisplay.nativeGeometry.size();
    if (const auto *w = source.window())
        return w->platformWindow.nativeGeometry.size();
    return source.application()->platformDisplay.nativeGeometry.size();
}

qreal captureSourceScale(const RecordingSource &source)
{
    qreal scale = 1.0;
    if (const auto *d = source.display())
        scale = d->platformDisplay.devicePixelRatio;
    else if (const auto *w = source.window())
        scale = w->platformWindow.devicePixelRatio;
    else
        scale = source.application()->platformDisplay.devicePixelRatio;
    return scale > 0 ? scale : 1.0;
}

QRectF captureBaseRect(const RecordingSource &source)
{
    if (const auto *d = source.display())
        return d->platformDisplay.logicalGeometry();
    if (const auto *w = source.window())
        return w->platformWindow.logicalGeometry;
    return source.application()->platformDisplay.logicalGeometry();
}

std::optional<double> displayTopBarHeight(const recording::DisplaySource &display)
{
    const qreal scale = display.platformDisplay.devicePixelRatio > 0 ? display.platformDisplay.devicePixelRatio : 1.0;
    // No safe area on X11: the top bar is what the desktop's panels reserve.
    return display.platformDisplay.reservedTop / scale;
}

CropDecision captureCropInsets(bool includeWindowChrome, int sourceWidth, int sourceHeight,
    const RecordingSource &source, bool accessibilityTrusted, std::optional<double> displayTopBar)
{
    CropDecision decision;
    if (includeWindowChrome)
        return decision;
    const double verticalLimit = kMaximumInsetShare * sourceHeight;
    const double horizontalLimit = kMaximumInsetShare * sourceWidth;
    if (source.display()) {
        // Only what the desktop's panels reserve at the top is left out: with nothing
        // reserved (no panel, or panels elsewhere) the whole display is recorded.
        decision.insets.top = std::clamp(displayTopBar.value_or(0), 0.0, std::max(verticalLimit, 0.0));
        return decision;
    }
    if (const auto *w = source.window()) {
        if (RecordingSource::isMeasuredBrowser(w->bundleIdentifier) && !accessibilityTrusted) {
            decision.warnTopBarNotCropped = true;
            return decision;
        }
        const CropInsets chrome = source.windowChromeInsets(accessibilityTrusted);
        decision.insets.top = std::min(chrome.top, verticalLimit);
        decision.insets.bottom = std::min(chrome.bottom, verticalLimit);
        decision.insets.left = std::min(chrome.left, horizontalLimit);
        decision.insets.right = std::min(chrome.right, horizontalLimit);
        return decision;
    }
    return decision;
}

CropDecision captureCropInsets(bool includeWindowChrome, const RecordingSource &source, bool accessibilityTrusted)
{
    const QSize size = captureSourceSize(source);
    std::optional<double> topBar;
    if (const auto *d = source.display())
        topBar = displayTopBarHeight(*d);
    return captureCropInsets(includeWindowChrome, size.width(), size.height(), source, accessibilityTrusted, topBar);
}

CaptureGeometry captureGeometry(
    QSize sourceSize, QSize sourcePixelSize, qreal scale, const CropInsets &insets, const QRectF &baseRectInPoints)
{
    CaptureGeometry g;
    if (scale <= 0)
        scale = 1.0;
    const double w = sourceSize.width();
    const double h = sourceSize.height();
    g.sourceSize = sourceSize;
    g.insets = insets;
    g.cropped = insets.largest() > 0;
    const double cropW = std::max(w - insets.left - insets.right, 2.0);
    const double cropH = std::max(h - insets.top - insets.bottom, 2.0);
    g.croppedSize = QSizeF(cropW, cropH);

    if (!g.cropped) {
        g.pixelSourceRect = QRect(QPoint(0, 0), sourcePixelSize);
        g.outputSize = sourcePixelSize;
        g.sourceFrameInPoints = baseRectInPoints;
        return g;
    }

    g.sourceRect = QRectF(insets.left, insets.top, cropW, cropH);
    // Native pixels of the kept area; the fraction is dropped, and a hair of slack
    // keeps exact products (944 × 1.25) from losing a pixel to rounding.
    const auto pixels = [scale](double points) { return int(std::floor(points * scale + 1e-6)); };
    const int pw = std::clamp(pixels(cropW), 1, std::max(sourcePixelSize.width(), 1));
    const int ph = std::clamp(pixels(cropH), 1, std::max(sourcePixelSize.height(), 1));
    const int px = std::clamp(int(std::lround(insets.left * scale)), 0, std::max(sourcePixelSize.width() - pw, 0));
    const int py = std::clamp(int(std::lround(insets.top * scale)), 0, std::max(sourcePixelSize.height() - ph, 0));
    g.pixelSourceRect = QRect(px, py, pw, ph);
    g.outputSize = QSize(pw, ph);

    const double wd = std::max(w, 1.0);
    const double hd = std::max(h, 1.0);
    g.captureSourceCrop = QRectF(insets.left / wd, insets.top / hd, cropW / wd, cropH / hd);

    const QRectF &b = baseRectInPoints;
    g.sourceFrameInPoints = QRectF(b.x() + insets.left, b.y() + insets.top,
        std::max(b.width() - insets.left - insets.right, 2.0), std::max(b.height() - insets.top - insets.bottom, 2.0));
    return g;
}

CaptureGeometry captureGeometry(const RecordingSource &source, const CropInsets &insets)
{
    return captureGeometry(captureSourceSize(source), captureSourcePixelSize(source), captureSourceScale(source),
        insets, captureBaseRect(source));
}

QString topBarNotCroppedTitle()
{
    return QStringLiteral("Top bar not cropped");
}

QString topBarNotCroppedDetail()
{
    return QStringLiteral("Grant Accessibility to ")
        + api::infoPlistString(QStringLiteral("CFBundleDisplayName"), QStringLiteral("Ombrix"))
        + QStringLiteral(" so it can measure the browser's chrome.");
}

} // namespace ombrix::capture
