#pragma once

#include "foundation/Error.h"

// The store's failures. `Unavailable` is a fault that passes (the database is busy,
// restarting or out of reach): callers answer 503 and the client tries again later;
// it is never a refusal of what the caller sent. `Conflict` is a unique or foreign key
// that a write broke. `Fault` is anything else (a broken statement, a bad schema).
// Messages name the statement's purpose and the database's own text, never a value
// bound into it.
namespace ombrix::server::store {

enum class StoreErrorKind { Unavailable, Conflict, Fault };

class StoreError : public KindedError<StoreErrorKind> {
public:
    using Kind = StoreErrorKind;
    StoreError(Kind kind, QString message)
        : KindedError(kind, std::move(message))
    {
    }
    QString errorDomain() const override { return QStringLiteral("store"); }
};

} // namespace ombrix::server::store
