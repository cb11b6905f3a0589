#pragma once

#include "editor/state/EditorState.h"
#include "library/ProjectSidecar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ombrix::sidecar::test {

// The bytes of a document holding only the eleven required keys, with `extra`
// members (",\"key\":value" text) spliced in before the closing brace.
inline QByteArray requiredDocument(const QByteArray &extra = {})
{
    return R"({"version":1,"exportKind":"draft","sourceVideo":"screen.mp4","duration":12.5,"trimStart":0,)"
           R"("trimEnd":0,"background":"bone","zooms":[],"mutes":[],"voiceClips":[],"videoOverlays":[])"
        + extra + "}";
}

inline library::ProjectSidecar decode(const QByteArray &data)
{
    return library::decodeProjectSidecar(data);
}

inline void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A take folder on disk ("<tmp>/take/screen.mp4") with a second folder beside it that
// stands for everything outside the take, and an editor state on the take.
class TakeFolder {
public:
    TakeFolder()
    {
        EXPECT_TRUE(m_root.isValid());
        QDir(m_root.path()).mkpath(QStringLiteral("take"));
        QDir(m_root.path()).mkpath(QStringLiteral("outside"));
        writeFile(file(QStringLiteral("screen.mp4")), "movie");
    }

    QString path() const { return m_root.filePath(QStringLiteral("take")); }
    QString outside() const { return m_root.filePath(QStringLiteral("outside")); }
    QString file(const QString &name) const { return path() + QLatin1Char('/') + name; }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(file(name)); }
    QUrl videoURL() const { return url(QStringLiteral("screen.mp4")); }

    void write(const QString &name, const QByteArray &data) const { writeFile(file(name), data); }
    void writeOutside(const QString &name, const QByteArray &data) const
    {
        writeFile(outside() + QLatin1Char('/') + name, data);
    }
    // A link `name` in the take pointing at `target`.
    bool link(const QString &target, const QString &name) const { return QFile::link(target, file(name)); }

    std::unique_ptr<editor::EditorState> makeState(const std::optional<QUrl> &cursorTrackURL = std::nullopt) const
    {
        return std::make_unique<editor::EditorState>(QUuid::createUuid(), videoURL(), cursorTrackURL);
    }

private:
    QTemporaryDir m_root;
};

} // namespace ombrix::sidecar::test

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '\'' << bytes.toStdString() << '\'';
}
