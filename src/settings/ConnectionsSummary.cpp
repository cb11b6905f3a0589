/*
 * Condenses the linked accounts into a flag and a handle for one provider; an empty list leaves
 * both at their defaults.
 */
#include "settings/ConnectionsSummary.h"

namespace ombrix::settings {

ConnectionsSummary summarizeConnections(const QList<api::KovaConnection> &connections)
{
    ConnectionsSummary summary;
    for (const api::KovaConnection &connection : connections) {
        if (connection.provider == QLatin1String("twitter")) {
            summary.twitterLinked = true;
            summary.twitterHandle = connection.providerUsername;
            break;
        }
    }
    return summary;
}

} // namespace ombrix::settings
