#pragma once

#include <QMetaType>
#include <QString>

namespace ombrix::agent {

// Who handed a URL to the router. Every request the router publishes carries it, so that
// its consumer can decide what the caller may ask for:
//  - `tool`: the command-line tool, proven by the token it read from this user's private
//    runtime folder and sent over the single-instance socket beside the URLs. It also names
//    its working folder, the one folder besides the agent folder that files it hands over
//    may come from (see RequestFile.h).
//  - `outside`: anything else, a browser or another program through the desktop's URL
//    handler, a launch argument, or a socket message without the right token. Such a caller
//    is not trusted: it cannot hand over local files, and whatever records or imports on its
//    behalf asks the user first.
// The default origin is `outside`.
struct RequestOrigin {
    enum class Kind { outside, tool };

    Kind kind = Kind::outside;
    // `tool` only: the tool's working folder, an absolute path as the tool reported it
    // (not resolved here); empty for `outside`.
    QString callerFolder;

    static RequestOrigin outside() { return {}; }
    static RequestOrigin tool(QString callerFolder) { return { Kind::tool, std::move(callerFolder) }; }

    bool isTool() const { return kind == Kind::tool; }
    bool operator==(const RequestOrigin &) const = default;
};

// "tool" or "outside", as log lines name the origin.
QString rawValue(RequestOrigin::Kind kind);

} // namespace ombrix::agent

Q_DECLARE_METATYPE(ombrix::agent::RequestOrigin)
