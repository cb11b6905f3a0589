/*
 * Builds the composition document of a take by first settling a usable source length from the
 * clips and the measured duration, then handing everything else on unchanged.
 */
#include "model/TakeCompositionDocument.h"

#include <cmath>

namespace ombrix::model {

namespace {
constexpr double kMinimumSourceDuration = 0.001;
}

double takeSourceDuration(const QList<Clip> &clips, double measuredDuration)
{
    double largestEnd = measuredDuration;
    if (!clips.isEmpty()) {
        largestEnd = clips.first().sourceEnd;
        for (const Clip &clip : clips) {
            // A NaN maximum gives way to the next clip's end, while a NaN end never replaces a
            // number.
            if (clip.sourceEnd > largestEnd || std::isnan(largestEnd))
                largestEnd = clip.sourceEnd;
        }
    }
    const double larger
        = largestEnd >= measuredDuration || std::isnan(measuredDuration) ? largestEnd : measuredDuration;
    // Measured 10 with ends 4 and 12 gives 12; a NaN fails this comparison and yields 0.001.
    return larger >= kMinimumSourceDuration ? larger : kMinimumSourceDuration;
}

CompositionDocument compositionDocumentForTake(const QUuid &recordingID, const QString &mainFileName,
    double measuredDuration, const QList<Clip> &clips, double trimStart, double trimEnd)
{
    return CompositionDocument::singleRecording(
        clips, mainFileName, recordingID, takeSourceDuration(clips, measuredDuration), trimStart, trimEnd);
}

} // namespace ombrix::model
