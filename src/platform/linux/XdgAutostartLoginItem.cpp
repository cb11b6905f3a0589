/*
 * Implements start at login as an XDG autostart .desktop file: registering writes the file,
 * unregistering deletes it and the status is worked out by reading it back. No state is cached, so
 * changes made by other programs show up at the next status call. The Exec value passes through
 * two layers, first command-line quoting and then desktop-entry escaping, and reading undoes them
 * in reverse order. A change to one of the four text helpers therefore needs a matching change in
 * its counterpart.
 */
#include "platform/LoginItem.h"

#include "foundation/FileUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace ombrix::platform {

namespace {

// Characters that force an Exec argument into quotes, and those escaped inside.
const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
const QString kEscapedInQuotes = QStringLiteral("\"`$\\");

// Returns the unescaped value of the first matching key inside [Desktop Entry], or a null string.
// Keys in other groups are ignored, and a localized key such as Name[de] does not match Name.
// Trimming allows spaces around the equals sign and CRLF line ends.
QString keyValue(const QByteArray &content, const QString &key)
{
    bool inEntry = false;
    for (const QByteArray &raw : content.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed() != key)
            continue;
        return desktopEntryUnescaped(line.mid(eq + 1).trimmed());
    }
    return {};
}

class XdgAutostartLoginItem final : public LoginItemService {
public:
    // Empty fields are filled once here: the folder becomes autostart under the user's
    // configuration directory, and the program becomes the running executable. A caller can set
    // both to work elsewhere.
    explicit XdgAutostartLoginItem(XdgAutostartEntry entry)
        : m_entry(std::move(entry))
    {
        if (m_entry.autostartFolder.isEmpty())
            m_entry.autostartFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                + QStringLiteral("/autostart");
        if (m_entry.program.isEmpty())
            m_entry.program = QCoreApplication::applicationFilePath();
    }

    QString path() const
    {
        return QDir(m_entry.autostartFolder).filePath(m_entry.desktopID + QStringLiteral(".desktop"));
    }

    LoginItemStatus status() const override
    {
        const auto content = files::readRegularFile(path());
        // A path that exists but could not be read as a regular file, such as a directory, counts
        // as notFound; a missing one is simply not registered.
        if (!content)
            return QFileInfo::exists(path()) ? LoginItemStatus::notFound : LoginItemStatus::notRegistered;
        // Desktops can switch an entry off without deleting it, by setting one of these keys. The
        // comparison is exact, so other spellings such as True have no effect.
        if (keyValue(*content, QStringLiteral("Hidden")) == QLatin1String("true")
            || keyValue(*content, QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
            return LoginItemStatus::notRegistered;
        const QString program = desktopExecProgram(keyValue(*content, QStringLiteral("Exec")));
        const QFileInfo info(program);
        // The entry counts as enabled only if its program can still be started. An absolute path
        // is required because a relative one would be tested against this process's working
        // directory.
        if (program.isEmpty() || !info.isAbsolute() || !info.isFile() || !info.isExecutable())
            return LoginItemStatus::notFound;
        return LoginItemStatus::enabled;
    }

    std::optional<QString> registerItem() override
    {
        if (!QDir().mkpath(m_entry.autostartFolder))
            return QStringLiteral("Could not create the folder %1.").arg(m_entry.autostartFolder);
        QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
        text += QStringLiteral("Name=") + desktopEntryEscaped(m_entry.name) + QLatin1Char('\n');
        // The order matters. For /opt/a $b/app, quoting gives "/opt/a \$b/app" and entry escaping
        // doubles the backslash to "/opt/a \\$b/app". status() first unescapes to the quoted form,
        // then unquotes to the original path.
        text += QStringLiteral("Exec=") + desktopEntryEscaped(desktopExecArgument(m_entry.program)) + QLatin1Char('\n');
        if (!m_entry.icon.isEmpty())
            text += QStringLiteral("Icon=") + desktopEntryEscaped(m_entry.icon) + QLatin1Char('\n');
        text += QStringLiteral("Terminal=false\nX-GNOME-Autostart-enabled=true\n");
        QString error;
        // The file replaces an earlier entry at the same path, so registering again also refreshes
        // a changed program path and clears a Hidden key. The permissions are 0644.
        if (!files::writeAtomically(path(), text.toUtf8(),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther,
                &error))
            return QStringLiteral("Could not write %1: %2").arg(path(), error);
        return std::nullopt;
    }

    std::optional<QString> unregisterItem() override
    {
        QFile file(path());
        // Removing an entry that is not there succeeds, so callers may unregister repeatedly.
        if (!file.exists())
            return std::nullopt;
        if (!file.remove())
            return QStringLiteral("Could not remove %1: %2").arg(path(), file.errorString());
        return std::nullopt;
    }

    QString settingsLocation() const override { return m_entry.autostartFolder; }

private:
    XdgAutostartEntry m_entry;
};

} // namespace

std::unique_ptr<LoginItemService> makeXdgAutostartLoginItem(XdgAutostartEntry entry)
{
    return std::make_unique<XdgAutostartLoginItem>(std::move(entry));
}

QString desktopExecArgument(const QString &argument)
{
    QString text = argument;
    // A single % starts a field code in Exec, so literal ones are doubled, quoted or not:
    // /opt/100%/app becomes /opt/100%%/app. desktopExecProgram() halves them again.
    text.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // An empty argument must be written as "" or it would vanish from the command line.
    bool needsQuotes = text.isEmpty();
    for (QChar c : text)
        needsQuotes = needsQuotes || kReserved.contains(c);
    if (!needsQuotes)
        return text;
    QString quoted = QStringLiteral("\"");
    for (QChar c : text) {
        if (kEscapedInQuotes.contains(c))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// Extracts just the program from a command line and ignores its arguments: "/opt/My App/x"
// --hidden gives /opt/My App/x. Expects text that has already been through
// desktopEntryUnescaped().
QString desktopExecProgram(const QString &exec)
{
    QString program;
    qsizetype i = 0;
    const QString text = exec.trimmed();
    if (text.startsWith(QLatin1Char('"'))) {
        for (i = 1; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                // The character after a backslash is taken literally, so an escaped quote does not
                // end the program.
                program += text[++i];
            } else if (c == QLatin1Char('"')) {
                break;
            } else {
                program += c;
            }
        }
        // The loop stops before the end only at a closing quote, so reaching the end means the
        // quote was never closed. The empty result makes status() report notFound.
        if (i >= text.size())
            return {};
    } else {
        program = text.section(QLatin1Char(' '), 0, 0);
    }
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return program;
}

QString desktopEntryEscaped(const QString &value)
{
    QString out;
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    // Readers trim the value, as keyValue() does, so a leading space would be lost. Writing the
    // first one as \s is enough, because it shields the spaces after it.
    if (out.startsWith(QLatin1Char(' ')))
        out.replace(0, 1, QStringLiteral("\\s"));
    return out;
}

QString desktopEntryUnescaped(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // Ordinary characters are copied, and so is a lone backslash at the very end, which has
        // nothing to escape.
        if (value[i] != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += value[i];
            continue;
        }
        // Advancing i consumes the pair as a unit, so an escaped backslash followed by n yields a
        // backslash and an n, not a newline.
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            out += QLatin1Char('\\');
            out += next; // not an escape: kept as written
        }
    }
    return out;
}

} // namespace ombrix::platform
