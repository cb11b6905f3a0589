#include "model/SourceDurationProbe.h"

namespace ombrix::model {

SourceDurationProbe defaultSourceDurationProbe()
{
    // The media layer's MediaProbe supplies the real measurement; until it is linked
    // here every file reads as "duration not known", which the cache does not store.
    return [](const QString &) -> std::optional<double> { return std::nullopt; };
}

} // namespace ombrix::model
