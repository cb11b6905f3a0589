#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

// The signed update package: a gzip-compressed tar archive of one install folder, with
// an Ed25519 signature of the archive's SHA-256 digest beside it. Nothing of a package
// is unpacked before its signature holds, and nothing is unpacked that would land
// outside the folder it is unpacked into. Every function here blocks: run them on a
// worker. Used by the application's updater and by the fixed install program.
namespace ombrix::platform {

// The output of a tool that ran, or why it did not end well.
struct ToolRun {
    bool started = false;
    int exitCode = -1; // -1: it crashed or did not start
    QByteArray output; // standard output and error together
    QString error; // why it did not start
    bool succeeded() const { return started && exitCode == 0; }
};

// Runs `program` with `arguments` (an argument vector; no shell) to its end, with its
// standard output and error on one channel, drained while it runs, and the C locale.
// A stop request kills it.
ToolRun runTool(const QString &program, const QStringList &arguments, std::stop_token stop = {});

// The archive tool.
inline const QString kTarProgram = QStringLiteral("/bin/tar");

// The SHA-256 digest of a file, read in chunks; nothing when it cannot be read.
std::optional<QByteArray> sha256OfFile(const QString &path, std::stop_token stop = {});

// Whether `signature` (the 64 bytes of an Ed25519 signature) signs the SHA-256 digest
// of the file at `packagePath` with `publicKey`: the base64 text of the raw 32-byte
// key or of its DER SubjectPublicKeyInfo, or that key as PEM text. Nothing when it
// holds; otherwise why not. An empty or unreadable key never holds.
std::optional<QString> verifyPackageSignature(
    const QString &packagePath, const QByteArray &signature, const QString &publicKey, std::stop_token stop = {});

// One member of a listed archive.
struct ArchiveMember {
    char type = '-'; // '-' file, 'd' folder, 'l' symbolic link; anything else is refused
    QString path; // relative, without a trailing "/"
    QString linkTarget; // links only
};

// Reads the listing that "tar -tv --numeric-owner --quoting-style=c" prints (C locale).
// Nothing when a line does not read.
std::optional<QList<ArchiveMember>> parseArchiveListing(const QByteArray &listing);

// Whether the members may be unpacked: one top folder holding everything; relative
// names without "." or ".." components; files, folders and links only; no member
// named twice or below a link; every link relative and, read from its own folder,
// inside the top folder. Nothing when they may, with the top folder's name in `top`.
std::optional<QString> checkArchiveMembers(const QList<ArchiveMember> &members, QString *top = nullptr);

// Lists the archive, checks its members and unpacks it into `destination` (an empty
// folder of ours) without owners from the archive, then checks that every link in the
// result stays inside it. Nothing on success, with the top folder's path in `unpacked`;
// otherwise why not (the tool's own failures as "tar failed. " + its output).
std::optional<QString> unpackArchive(
    const QString &package, const QString &destination, QString *unpacked = nullptr, std::stop_token stop = {});

// Copies a folder tree: folders, regular files (with their permissions) and symbolic
// links as links; anything else is an error. Nothing on success, else why not.
std::optional<QString> copyInstallTree(const QString &from, const QString &to);

// The text of the link at `path`, as written (nothing when it is not a link).
std::optional<QString> readLinkText(const QString &path);

} // namespace ombrix::platform
