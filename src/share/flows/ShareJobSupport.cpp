/*
 * Small helpers shared by the share flows: size texts, attempt profiles and progress, removal of
 * rendered files and the choice of network manager. They keep no state between calls except one
 * fallback network manager.
 */
#include "share/flows/ShareJobSupport.h"

#include "render/ExportSidecarWriter.h"

#include <QFile>
#include <QLocale>
#include <QNetworkAccessManager>

#include <cmath>

namespace ombrix::share::flows {

// Shows about three significant digits without trailing zeros. In an English locale 1,500,000
// bytes is first "1.50 MB", then "1.5 MB", and 2,000,000 becomes "2 MB". Negative sizes count as
// 0.
QString fileSizeText(std::int64_t bytes)
{
    const QLocale locale;
    if (bytes < 1000)
        return locale.formattedDataSize(std::max<std::int64_t>(bytes, 0), 0, QLocale::DataSizeSIFormat);
    double value = double(bytes);
    while (value >= 1000)
        value /= 1000;
    const int digits = value >= 100 ? 0 : value >= 10 ? 1 : 2;
    QString text = locale.formattedDataSize(bytes, digits, QLocale::DataSizeSIFormat);
    const QString point = locale.decimalPoint();
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    // Only zeros after a decimal point may go; without this check "150 MB" would turn into "15
    // MB".
    if (space > 0 && text.left(space).contains(point)) {
        qsizetype end = space;
        while (end > 0 && text.at(end - 1) == QLatin1Char('0'))
            --end;
        if (text.mid(end - point.size(), point.size()) == point)
            end -= point.size();
        text = text.left(end) + text.mid(space);
    }
    return text;
}

// A trim from 3 to 12 gives 9; a reversed, empty or non-finite range gives 0.
double trimmedDuration(const render::SceneRenderSnapshot &snapshot)
{
    const double duration = snapshot.trimEnd - snapshot.trimStart;
    return std::isfinite(duration) && duration > 0 ? duration : 0.0;
}

exporting::ExportProfile attemptProfile(
    const render::SceneRenderSnapshot &snapshot, exporting::ExportKind kind, const exporting::ExportSettings &settings)
{
    return exporting::profile(kind, settings, trimmedDuration(snapshot), snapshot.sourceSizeWithoutBackground());
}

render::RenderProgressCallback attemptProgress(
    exporting::ExportProgressReporter reporter, const QString &label, const QString &summary)
{
    return [reporter, line = label + QStringLiteral(" · ") + summary](
               const std::optional<QString> &message, double fraction) {
        // Rendering fills only the first kRenderBand of the task's progress, leaving the rest to
        // the upload. A fraction above 1 stops at the band's end.
        const double scaled = std::isfinite(fraction) ? std::min(fraction * kRenderBand, kRenderBand) : 0.0;
        reporter.report(message && !message->isEmpty() ? *message : line, scaled);
    };
}

void removeRender(const QString &file)
{
    if (file.isEmpty())
        return;
    QFile::remove(file);
    QFile::remove(render::exportSidecarPath(file));
}

QNetworkAccessManager &networkOf(const ShareClientOptions &options)
{
    if (options.network)
        return *options.network;
    // Made on first need and not deleted here, so references handed out stay valid.
    static QNetworkAccessManager *shared = new QNetworkAccessManager;
    return *shared;
}

} // namespace ombrix::share::flows
