#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

// The trusted channel between the command-line tool and the running application.
//
// The primary instance writes a fresh random 256-bit token, as 64 hexadecimal digits, to
// "agent-<channel>.token" (mode 0600) in the private (0700) runtime folder before it
// listens on its single-instance socket, and removes it at quit. The tool reads it and
// sends it beside the URLs over that socket, never inside them, never as a process
// argument; a message carrying the same token comes from the tool (RequestOrigin::tool),
// anything else from outside. Only this user can read the folder, so only this user's
// programs can present the token.
namespace ombrix::agent {

// privateTemporaryFolder()/agent-<channel>.token
QString toolTokenPath();
// privateTemporaryFolder()/agent-<channel>: where agents put the files they hand over
// (action plans, voiceovers, scripts) when they are not in the tool's working folder.
// Not created here.
QString agentFolder();
// The build channel as file names carry it ("production", "staging"; anything outside
// [a-z0-9_-] becomes "_").
QString channelFileName();

// Equality that takes as long whatever the first differing byte (lengths are not secret).
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

// The primary instance's token file. Made once per instance; removed when destroyed,
// unless another instance has replaced it meanwhile.
class ToolChannelToken {
public:
    // Writes a new token to `path` (replacing any old file, atomically) and makes the agent
    // folder beside it (the path without ".token", 0700). Nothing when the file cannot be
    // written; `error` then says why.
    static std::unique_ptr<ToolChannelToken> create(const QString &path = toolTokenPath(), QString *error = nullptr);
    ~ToolChannelToken();
    ToolChannelToken(const ToolChannelToken &) = delete;
    ToolChannelToken &operator=(const ToolChannelToken &) = delete;

    // Whether `candidate` is this token, compared in constant time.
    bool matches(QByteArrayView candidate) const;
    QString path() const { return m_path; }

private:
    ToolChannelToken(QString path, QByteArray token);
    QString m_path;
    QByteArray m_token;
};

// The tool's side: the token in `path` when it is a regular file of this user that only
// this user can read, holding 64 hexadecimal digits; nothing otherwise.
std::optional<QByteArray> readToolToken(const QString &path = toolTokenPath());

} // namespace ombrix::agent
