#pragma once

#include "server/store/Database.h"

#include <QString>

// Counters of attempts in fixed windows, kept in the database so that a limit holds
// across every instance that shares it.
namespace ombrix::server::store {

struct RateCount {
    int hits = 0; // in the current window, this one included
    qint64 windowStart = 0;
};

class RateLimits : public Repository {
public:
    using Repository::Repository;

    // Counts one attempt for `bucket` at `now`; a window older than `windowMs` starts
    // afresh.
    RateCount hit(const QString &bucket, qint64 now, qint64 windowMs);
    // Removes the counters whose window has ended.
    int sweep(qint64 now, qint64 windowMs);
};

} // namespace ombrix::server::store
