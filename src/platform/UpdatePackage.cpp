/*
 * Checks a signed update package, unpacks it and copies an installed tree. The signature covers
 * the package's SHA-256 digest, which is computed from the file in chunks. Unpacking runs tar
 * twice: first to list the members, whose names and links are parsed and judged before anything is
 * written, then to extract, after which the result on disk is examined again. Functions returning
 * an optional QString error text report success as nullopt, unlike the parsers and readers, where
 * nullopt means failure. unpackArchive does not check the signature itself, so a caller that needs
 * it must call verifyPackageSignature first.
 */
#include "platform/UpdatePackage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace ombrix::platform {

namespace {

// These deleters let the unique_ptrs release OpenSSL handles on every early return.
struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Accepts a PEM public key, or base64 text holding either 32 raw Ed25519 bytes or a DER public
// key. Only the raw form fixes the key type, so the caller must still check the type of the
// others.
Pkey readPublicKey(const QString &text)
{
    const QByteArray trimmed = text.trimmed().toLatin1();
    if (trimmed.isEmpty())
        return {};
    if (trimmed.contains("-----BEGIN PUBLIC KEY-----")) {
        std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(trimmed.constData(), int(trimmed.size())));
        if (!bio)
            return {};
        return Pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    }
    // Decoding stops at the first invalid character instead of skipping it, so a damaged key is
    // refused rather than read as a different one.
    const auto decoded = QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QByteArray &bytes = *decoded;
    if (bytes.size() == 32) {
        return Pkey(EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(bytes.constData()), 32));
    }
    const auto *cursor = reinterpret_cast<const unsigned char *>(bytes.constData());
    Pkey key(d2i_PUBKEY(nullptr, &cursor, long(bytes.size())));
    // d2i_PUBKEY moves the cursor past what it parsed; a cursor short of the end means extra bytes
    // follow the key, and the whole text is refused.
    if (key && cursor != reinterpret_cast<const unsigned char *>(bytes.constData()) + bytes.size())
        return {};
    return key;
}

// A C-quoted string starting at `at` (which holds the opening quote); the position
// after the closing quote goes to `end`.
std::optional<QByteArray> readQuoted(const QByteArray &line, qsizetype at, qsizetype &end)
{
    if (at >= line.size() || line[at] != '"')
        return std::nullopt;
    QByteArray out;
    for (qsizetype i = at + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            end = i + 1;
            return out;
        }
        if (c != '\\') {
            out.append(c);
            continue;
        }
        if (++i >= line.size())
            return std::nullopt;
        const char e = line[i];
        switch (e) {
        case '"':
        case '\\':
        case '\'':
        case '?':
            out.append(e);
            break;
        case 'a':
            out.append('\a');
            break;
        case 'b':
            out.append('\b');
            break;
        case 'f':
            out.append('\f');
            break;
        case 'n':
            out.append('\n');
            break;
        case 'r':
            out.append('\r');
            break;
        case 't':
            out.append('\t');
            break;
        case 'v':
            out.append('\v');
            break;
        default: {
            if (e < '0' || e > '7')
                return std::nullopt;
            // Reads one to three octal digits as one byte: \303 is 3*64 + 0*8 + 3 = 195. Names are
            // gathered as bytes because a UTF-8 character may span several escapes, as \303\251
            // does for one accented letter.
            int value = 0;
            int digits = 0;
            while (digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7') {
                value = value * 8 + (line[i] - '0');
                ++i;
                ++digits;
            }
            // The digit loop stops one past the last digit and the outer loop advances again, so
            // without this step the next character would be lost.
            --i;
            if (value > 255)
                return std::nullopt;
            out.append(char(value));
        }
        }
    }
    return std::nullopt;
}

// `path` cleaned of "." and ".." lexically; nothing when ".." climbs above its start.
std::optional<QStringList> lexicalComponents(const QStringList &start, const QString &relative)
{
    // The start's own parts can be removed too: from app/lib, "../bin/x" gives app/bin/x, and
    // "../../etc" gives etc. The caller therefore has to compare the first part with the folder it
    // expects.
    QStringList parts = start;
    for (const QString &piece : relative.split(QLatin1Char('/'))) {
        if (piece.isEmpty() || piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
            continue;
        }
        parts.append(piece);
    }
    return parts;
}

bool isInside(const QString &path, const QString &folder)
{
    // The added slash keeps /opt/app2 from counting as inside /opt/app.
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

ToolRun runTool(const QString &program, const QStringList &arguments, std::stop_token stop)
{
    ToolRun run;
    QProcess process;
    // Error messages land in the same output as the listing, which lets the callers quote them
    // when tar fails.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Fixes the language of the tool's text; parseArchiveListing matches the English words " link
    // to ".
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    // A tool that tries to read input gets end of file at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(-1)) {
        run.error = process.errorString();
        return run;
    }
    run.started = true;
    // Drained while it runs, so a large output cannot stall it.
    while (!process.waitForFinished(100)) {
        run.output += process.readAll();
        // waitForFinished also returns false for a process that has already ended, so without this
        // check the loop could go on after the exit. The 100 ms wait also sets how soon a stop
        // request is noticed.
        if (process.state() == QProcess::NotRunning)
            break;
        if (stop.stop_requested()) {
            process.kill();
            process.waitForFinished(-1);
            run.exitCode = -1;
            run.error = QStringLiteral("cancelled");
            return run;
        }
    }
    run.output += process.readAll();
    // A crash has no meaningful exit code, so it becomes -1 and fails the callers' test for zero.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// Reads 64 KiB at a time, so memory use does not grow with the package, and looks for a stop
// request before each chunk. Cancellation and a read error both give nullopt, and the caller
// cannot tell them apart.
std::optional<QByteArray> sha256OfFile(const QString &path, std::stop_token stop)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (;;) {
        if (stop.stop_requested())
            return std::nullopt;
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), chunk.constData(), size_t(n)) != 1)
            return std::nullopt;
    }
    QByteArray digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(digest.data()), &length) != 1)
        return std::nullopt;
    // The buffer has room for OpenSSL's largest digest; SHA-256 fills 32 bytes, and the rest must
    // go because the signature check uses the array's size.
    digest.truncate(int(length));
    return digest;
}

// Returns the reason for refusal, or nullopt when the signature matches. The signed message is the
// raw 32-byte digest, neither the package's bytes nor a hexadecimal text, so the signing side must
// sign exactly that.
std::optional<QString> verifyPackageSignature(
    const QString &packagePath, const QByteArray &signature, const QString &publicKey, std::stop_token stop)
{
    const Pkey key = readPublicKey(publicKey);
    // A PEM or DER key may be of another kind, such as RSA, which is turned away here.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return QStringLiteral("no usable update key is configured");
    if (signature.size() != 64)
        return QStringLiteral("the signature is not an Ed25519 signature");
    const auto digest = sha256OfFile(packagePath, stop);
    if (!digest)
        return QStringLiteral("the package could not be read");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 hashes internally; OpenSSL then accepts only
    // the one-shot EVP_DigestVerify, not piecewise updates.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return QStringLiteral("the signature could not be checked");
    const int verdict = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
        size_t(signature.size()), reinterpret_cast<const unsigned char *>(digest->constData()), size_t(digest->size()));
    // A mismatch gives 0 and other errors may be negative, so only exactly 1 counts as a match.
    if (verdict != 1)
        return QStringLiteral("the signature does not match the package");
    return std::nullopt;
}

// Takes the first character of each line as the type and the first C-quoted string as the name,
// ignoring the columns between. A line ending in "app/run" -> "bin/app" with type l gives path
// app/run and target bin/app. One line that does not fit rejects the whole listing, so no member
// goes unjudged.
std::optional<QList<ArchiveMember>> parseArchiveListing(const QByteArray &listing)
{
    QList<ArchiveMember> members;
    for (const QByteArray &line : listing.split('\n')) {
        if (line.isEmpty())
            continue;
        const qsizetype quote = line.indexOf('"');
        // The quote cannot be the first character, since the type must stand before it; a message
        // line without a quote fails here as well.
        if (quote < 1)
            return std::nullopt;
        qsizetype end = 0;
        const auto name = readQuoted(line, quote, end);
        if (!name)
            return std::nullopt;
        ArchiveMember member;
        member.type = line[0];
        member.path = QString::fromUtf8(*name);
        const QByteArray rest = line.mid(end);
        if (member.type == 'l' || member.type == 'h') {
            // "name" -> "target" for a symbolic link, "name" link to "target" for a hard one.
            const QByteArray joint = member.type == 'l' ? QByteArray(" -> ") : QByteArray(" link to ");
            qsizetype targetEnd = 0;
            const auto target = rest.startsWith(joint) ? readQuoted(rest, joint.size(), targetEnd) : std::nullopt;
            // The target must end the line, so leftover text is refused rather than dropped.
            if (!target || targetEnd != rest.size())
                return std::nullopt;
            member.linkTarget = QString::fromUtf8(*target);
        } else if (!rest.isEmpty()) {
            return std::nullopt;
        }
        // tar lists a folder as "app/"; left in place, the slash would produce an empty last part,
        // which checkArchiveMembers refuses.
        if (member.type == 'd' && member.path.endsWith(QLatin1Char('/')))
            member.path.chop(1);
        members.append(member);
    }
    return members;
}

// Judges the names alone, before extraction, and returns the first objection. An accepted package
// has a single top folder, no repeated names and only files, folders and symbolic links; hard
// links are parsed but refused here. `top` is written only on success.
std::optional<QString> checkArchiveMembers(const QList<ArchiveMember> &members, QString *top)
{
    if (members.isEmpty())
        return QStringLiteral("the package is empty");
    QString topFolder;
    QSet<QString> seen;
    QSet<QString> links;
    for (const ArchiveMember &member : members) {
        if (member.type != '-' && member.type != 'd' && member.type != 'l')
            return QStringLiteral("the package holds %1, which is not a file, a folder or a link").arg(member.path);
        if (member.path.isEmpty() || member.path.startsWith(QLatin1Char('/')))
            return QStringLiteral("the package holds an absolute name");
        const QStringList parts = member.path.split(QLatin1Char('/'));
        for (const QString &part : parts) {
            if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
                return QStringLiteral("the package holds the name %1").arg(member.path);
        }
        if (topFolder.isEmpty())
            topFolder = parts.first();
        if (parts.first() != topFolder)
            return QStringLiteral("the package holds more than one folder");
        // A single part is the top entry itself, so a package consisting of one bare file or link
        // is refused.
        if (parts.size() == 1 && member.type != 'd')
            return QStringLiteral("the package's top entry is not a folder");
        if (seen.contains(member.path))
            return QStringLiteral("the package names %1 twice").arg(member.path);
        // Checks every parent of the name against the links listed before it. After a link
        // app/lib, the member app/lib/x is refused, because extracting it would write through the
        // link.
        for (qsizetype i = 1; i < parts.size(); ++i) {
            if (links.contains(parts.mid(0, i).join(QLatin1Char('/'))))
                return QStringLiteral("the package holds %1 below a link").arg(member.path);
        }
        seen.insert(member.path);
        if (member.type == 'l') {
            if (member.linkTarget.isEmpty() || member.linkTarget.startsWith(QLatin1Char('/')))
                return QStringLiteral("the link %1 leaves the package").arg(member.path);
            // The target is resolved from the folder that holds the link. For app/bin/tool,
            // "../lib/x" gives app/lib/x and passes, while "../../etc/x" gives etc/x and is
            // refused. This works on text only and does not follow other links, which is why
            // unpackArchive resolves them again on disk.
            const auto resolved = lexicalComponents(parts.mid(0, parts.size() - 1), member.linkTarget);
            if (!resolved || resolved->isEmpty() || resolved->first() != topFolder)
                return QStringLiteral("the link %1 leaves the package").arg(member.path);
            links.insert(member.path);
        }
    }
    if (top)
        *top = topFolder;
    return std::nullopt;
}

// The destination must exist and be empty, since tar changes into it and its contents are later
// compared with the single top folder. A refusal after extraction leaves the unpacked files there.
std::optional<QString> unpackArchive(
    const QString &package, const QString &destination, QString *unpacked, std::stop_token stop)
{
    // C quoting produces the form that parseArchiveListing reads, numeric owners keep user and
    // group names out of the columns before it, and --force-local stops a colon in the file name
    // from being taken as a remote host.
    const ToolRun listing = runTool(kTarProgram,
        { QStringLiteral("--list"), QStringLiteral("--verbose"), QStringLiteral("--gzip"),
            QStringLiteral("--numeric-owner"), QStringLiteral("--quoting-style=c"), QStringLiteral("--force-local"),
            QStringLiteral("--file"), package },
        stop);
    if (!listing.started)
        return listing.error;
    if (listing.exitCode != 0)
        return QStringLiteral("tar failed. ") + QString::fromUtf8(listing.output).trimmed();
    const auto members = parseArchiveListing(listing.output);
    if (!members)
        return QStringLiteral("the package's listing could not be read");
    QString top;
    if (auto refused = checkArchiveMembers(*members, &top))
        return refused;
    const QString root = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    // Files get the running user's ownership and umask instead of what the archive records, and an
    // existing folder keeps its own metadata.
    const ToolRun extraction = runTool(kTarProgram,
        { QStringLiteral("--extract"), QStringLiteral("--gzip"), QStringLiteral("--no-same-owner"),
            QStringLiteral("--no-same-permissions"), QStringLiteral("--no-overwrite-dir"),
            QStringLiteral("--force-local"), QStringLiteral("--directory"), root, QStringLiteral("--file"), package },
        stop);
    if (!extraction.started)
        return extraction.error;
    if (extraction.exitCode != 0)
        return QStringLiteral("tar failed. ") + QString::fromUtf8(extraction.output).trimmed();
    // What landed: only the listed tree, and every link, as the system resolves it,
    // inside it.
    const QDir rootDir(root);
    // Hidden and System bring in dot files and dangling links, so these also count as unexpected
    // entries.
    const auto entries = rootDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (entries != QStringList { top })
        return QStringLiteral("the package unpacked into something else than %1").arg(top);
    const QString folder = rootDir.filePath(top);
    // The resolved link paths below are canonical, so the folder must be too; otherwise a link in
    // the destination's own path would make every inner link look outside.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    QDirIterator walk(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo info(path);
        if (!info.isSymLink())
            continue;
        const QString resolved = info.canonicalFilePath();
        // A dangling link resolves to an empty path and is passed over here; its text was already
        // judged by checkArchiveMembers.
        if (!resolved.isEmpty() && !isInside(resolved, canonicalFolder))
            return QStringLiteral("the link %1 leaves the package").arg(path);
    }
    if (unpacked)
        *unpacked = folder;
    return std::nullopt;
}

std::optional<QString> readLinkText(const QString &path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    // readlink cuts long text without an error, so a full buffer may hold only part of the target
    // and counts as failure.
    if (n < 0 || n >= buffer.size())
        return std::nullopt;
    buffer.truncate(qsizetype(n));
    return QFile::decodeName(buffer);
}

// Copies recursively and stops at the first error, leaving what was copied so far. `to` must not
// exist yet, because mkdir, symlink and QFile::copy each fail on an existing entry.
std::optional<QString> copyInstallTree(const QString &from, const QString &to)
{
    struct stat st { };
    // lstat describes a link itself; stat would follow it, and the target would be copied in its
    // place.
    if (::lstat(QFile::encodeName(from).constData(), &st) != 0)
        return QStringLiteral("Could not read %1.").arg(from);
    if (S_ISLNK(st.st_mode)) {
        // The link's text is copied unchanged, so a relative link works from its new place, while
        // an absolute one still names the old target.
        const auto target = readLinkText(from);
        if (!target || target->isEmpty()
            || ::symlink(QFile::encodeName(*target).constData(), QFile::encodeName(to).constData()) != 0)
            return QStringLiteral("Could not copy the link %1.").arg(from);
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        // The folder starts writable for its owner and gets the source's mode after its contents
        // are in; with mode 0555 set first, an ordinary user could not create anything inside.
        if (::mkdir(QFile::encodeName(to).constData(), 0700) != 0)
            return QStringLiteral("Could not create %1.").arg(to);
        const QDir dir(from);
        const auto entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QString &name : entries) {
            if (auto error = copyInstallTree(dir.filePath(name), QDir(to).filePath(name)))
                return error;
        }
        ::chmod(QFile::encodeName(to).constData(), st.st_mode & 07777);
        return std::nullopt;
    }
    if (S_ISREG(st.st_mode)) {
        QFile file(from);
        if (!file.copy(to))
            return QStringLiteral("Could not copy %1: %2").arg(from, file.errorString());
        return std::nullopt;
    }
    // Sockets, pipes and devices end here and fail the whole copy instead of being skipped.
    return QStringLiteral("%1 is not a file, a folder or a link.").arg(from);
}

} // namespace ombrix::platform
