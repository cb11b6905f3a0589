#pragma once

#include <QString>

namespace ombrix::account {

// Progress of a store's load: idle, loading, loaded, or error with the user's sentence.
struct LoadState {
    enum class Kind { idle, loading, loaded, error };
    Kind kind = Kind::idle;
    QString message; // error only

    static LoadState idle() { return {}; }
    static LoadState loading() { return { Kind::loading, {} }; }
    static LoadState loaded() { return { Kind::loaded, {} }; }
    static LoadState error(QString message) { return { Kind::error, std::move(message) }; }
    bool is(Kind k) const { return kind == k; }
    bool operator==(const LoadState &) const = default;
};

} // namespace ombrix::account
