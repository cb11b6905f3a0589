#pragma once

#include "api/TeamRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace ombrix::settings {

// What the settings show of the linked outside accounts: whether an X account is
// linked (a record whose provider is exactly "twitter") and the handle of the first
// such record, as stored (none when that record has no user name, even if a later
// one has).
struct ConnectionsSummary {
    bool twitterLinked = false;
    std::optional<QString> twitterHandle; // shown after "@"
    bool operator==(const ConnectionsSummary &) const = default;
};

ConnectionsSummary summarizeConnections(const QList<api::KovaConnection> &connections);

} // namespace ombrix::settings
