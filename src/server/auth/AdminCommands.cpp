/*
 * Runs the administrator's account and team commands and turns each outcome into an exit status.
 * usersCommand and teamsCommand hand their words to onConfiguredDatabase, which opens the
 * configured database and calls runUsersCommand or runTeamsCommand with the process's streams.
 * Those check the words first and answer bad ones with the usage text, so a mistyped command never
 * reaches the migration. The work then runs inside guarded, where exceptions become a message and
 * a failed status. Changes go through Accounts, while the lists read the store directly.
 */
#include "server/auth/AdminCommands.h"

#include "server/auth/Accounts.h"
#include "server/auth/AuthService.h"
#include "server/crypto/PasswordHasher.h"
#include "server/store/Teams.h"
#include "server/store/Users.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace ombrix::server::auth {

QString usersUsage()
{
    return QStringLiteral(
        "usage: ombrix-server users add EMAIL      make a confirmed account; the password is read from\n"
        "                                          standard input (one line)\n"
        "       ombrix-server users confirm EMAIL  confirm an account that signed up\n"
        "       ombrix-server users list           list the accounts\n"
        "       ombrix-server users remove EMAIL   remove an account, its sessions and its personal team\n");
}

QString teamsUsage()
{
    return QStringLiteral(
        "usage: ombrix-server teams create NAME [--slug SLUG] [--owner EMAIL]\n"
        "       ombrix-server teams add-member TEAM EMAIL [--role owner|admin|member]\n"
        "                                          TEAM is a slug or an id; the role is member unless given\n"
        "       ombrix-server teams list\n");
}

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

int usage(CommandStreams &streams, const QString &text, const QString &problem = {})
{
    if (!problem.isEmpty())
        streams.err << "ombrix-server: " << problem << "\n";
    streams.err << text;
    streams.err.flush();
    return kUsage;
}

int failed(CommandStreams &streams, const QString &message)
{
    streams.err << "ombrix-server: " << message << "\n";
    streams.err.flush();
    return kFailed;
}

// One line from `input`, without its line break; nothing at the end of input.
std::optional<QString> readPassword(FILE *input, QTextStream &err)
{
    // Echo is switched off only when `input` is a terminal whose settings could be read, because
    // those settings are what is put back afterwards; a pipe or file is read with no prompt.
    const int fd = fileno(input);
    termios saved {};
    const bool terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
    if (terminal) {
        err << "Password: ";
        err.flush();
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also drops what was typed before the prompt, so stray keys do not end up in
        // the password.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    QByteArray line;
    int c = 0;
    while ((c = std::fgetc(input)) != EOF && c != '\n')
        line.append(char(c));
    if (terminal) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        err << "\n";
        err.flush();
    }
    // Input that ends without a line break still counts: "secret" and then the end of input gives
    // "secret". An empty line gives an empty string, not nullopt, and is left to the caller.
    if (c == EOF && line.isEmpty())
        return std::nullopt;
    // Text with CRLF endings leaves the carriage return behind, since the loop stops at the line
    // feed: "secret\r\n" becomes "secret".
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// Takes "--name VALUE" out of `words`; false when the option has no value.
bool takeOption(QStringList &words, const QString &name, std::optional<QString> &value)
{
    // Takes the first occurrence only. A repeated option stays in `words`, so the callers' count
    // of the remaining words fails and the usage is shown. An absent option leaves `value`
    // untouched and still returns true.
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (words[i] == name) {
            if (i + 1 >= words.size())
                return false;
            value = words[i + 1];
            words.remove(i, 2);
            return true;
        }
        if (words[i].startsWith(name + QLatin1Char('='))) {
            // For "--slug=ops" the name has 6 characters, so mid(7) gives "ops"; "--slug=" gives
            // an empty value, which differs from no option at all.
            value = words[i].mid(name.size() + 1);
            words.remove(i);
            return true;
        }
    }
    return true;
}

// Wraps the part of a command that touches the database: `work` returns the exit status, and a
// thrown error becomes a message on `err` and status 1. The general handler stands last because
// handlers are tried in order.
template <typename Work> int guarded(CommandStreams &streams, Work work)
{
    try {
        return work();
    } catch (const AccountError &error) {
        return failed(streams, error.userMessage());
    } catch (const store::StoreError &error) {
        return failed(streams, error.userMessage());
    } catch (const std::exception &error) {
        return failed(streams, QString::fromUtf8(error.what()));
    }
}

} // namespace

int runUsersCommand(store::Database &database, const QStringList &arguments, CommandStreams streams)
{
    const QString verb = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    const bool takesEmail
        = verb == QLatin1String("add") || verb == QLatin1String("confirm") || verb == QLatin1String("remove");
    // `list` must stand alone and the other verbs need exactly one word after them; an unknown
    // verb fails whatever follows. Past this check rest[0] exists for every verb but `list`.
    if (verb == QLatin1String("list") ? !rest.isEmpty() : !takesEmail || rest.size() != 1)
        return usage(streams, usersUsage(),
            verb.isEmpty() ? QString()
                           : (takesEmail || verb == QLatin1String("list")
                                   ? QStringLiteral("users %1: wrong number of words").arg(verb)
                                   : QStringLiteral("users: unknown command \"%1\"").arg(verb)));
    return guarded(streams, [&] {
        database.migrate();
        if (verb == QLatin1String("list")) {
            store::Connection link = database.connection();
            for (const store::UserRow &user : store::Users(link).all())
                streams.out << user.id << '\t' << user.email << '\t'
                            << (user.confirmedAt ? QStringLiteral("confirmed") : QStringLiteral("unconfirmed")) << '\t'
                            << AuthService::timeText(user.createdAt) << '\n';
            streams.out.flush();
            return kDone;
        }
        const QString email = rest[0];
        if (verb == QLatin1String("add")) {
            const auto password = readPassword(streams.passwordInput, streams.err);
            if (!password)
                return failed(streams, QStringLiteral("no password on standard input"));
            const crypto::PasswordHasher hasher;
            // Passing true makes the account confirmed, so its owner can sign in at once;
            // AuthService::passwordGrant refuses unconfirmed accounts.
            const store::UserRow user = Accounts(database, hasher).create(email, *password, true);
            streams.out << user.id << '\t' << user.email << '\n';
            streams.out.flush();
            return kDone;
        }
        // Accounts needs a hasher, but confirming and removing involve no password, so the minimal
        // cost will do; `add` above keeps the hasher's default cost for the hash it stores.
        const crypto::PasswordHasher hasher(crypto::PasswordCost::minimal());
        Accounts accounts(database, hasher);
        if (verb == QLatin1String("confirm")) {
            // Confirming twice is no error: the second run prints a different line and still
            // returns 0.
            streams.out << (accounts.confirm(email) ? QStringLiteral("confirmed %1\n").arg(email)
                                                    : QStringLiteral("%1 was confirmed already\n").arg(email));
        } else {
            accounts.remove(email);
            streams.out << QStringLiteral("removed %1\n").arg(email);
        }
        streams.out.flush();
        return kDone;
    });
}

int runTeamsCommand(store::Database &database, const QStringList &arguments, CommandStreams streams)
{
    const QString verb = arguments.value(0);
    QStringList rest = arguments.mid(1);
    if (verb == QLatin1String("list")) {
        if (!rest.isEmpty())
            return usage(streams, teamsUsage(), QStringLiteral("teams list: wrong number of words"));
        return guarded(streams, [&] {
            database.migrate();
            store::Connection link = database.connection();
            store::Teams teams(link);
            store::Users users(link);
            for (const store::TeamRow &team : teams.all()) {
                QString kind = QStringLiteral("team");
                // A personal team shows its owner's address, or the bare owner id when no such
                // user is found.
                if (team.personalOwnerId) {
                    const auto owner = users.byId(*team.personalOwnerId);
                    kind = QStringLiteral("personal:") + (owner ? owner->email : *team.personalOwnerId);
                }
                streams.out << team.id << '\t' << team.slug << '\t' << team.name << '\t' << kind << '\t'
                            << teams.members(team.id).size() << " member(s)\n";
            }
            streams.out.flush();
            return kDone;
        });
    }
    if (verb == QLatin1String("create")) {
        std::optional<QString> slug;
        std::optional<QString> owner;
        // The options are taken out first, wherever they stand, so exactly one word must remain:
        // `create Ops --slug ops` leaves "Ops". A name with spaces has to be quoted in the shell
        // to arrive as one word.
        if (!takeOption(rest, QStringLiteral("--slug"), slug) || !takeOption(rest, QStringLiteral("--owner"), owner)
            || rest.size() != 1)
            return usage(streams, teamsUsage(), QStringLiteral("teams create: wrong words"));
        return guarded(streams, [&] {
            database.migrate();
            const crypto::PasswordHasher hasher(crypto::PasswordCost::minimal());
            const store::TeamRow team = Accounts(database, hasher).createTeam(rest[0], slug, owner);
            streams.out << team.id << '\t' << team.slug << '\t' << team.name << '\n';
            streams.out.flush();
            return kDone;
        });
    }
    if (verb == QLatin1String("add-member")) {
        std::optional<QString> role;
        if (!takeOption(rest, QStringLiteral("--role"), role) || rest.size() != 2)
            return usage(streams, teamsUsage(), QStringLiteral("teams add-member: wrong words"));
        return guarded(streams, [&] {
            database.migrate();
            const crypto::PasswordHasher hasher(crypto::PasswordCost::minimal());
            // The role is passed on as typed; a bad one is an error of the change (status 1), not
            // of the words (status 2).
            const QString chosen = role.value_or(QStringLiteral("member"));
            Accounts(database, hasher).addMember(rest[0], rest[1], chosen);
            streams.out << QStringLiteral("%1 is %2 of %3\n").arg(rest[1], chosen, rest[0]);
            streams.out.flush();
            return kDone;
        });
    }
    return usage(
        streams, teamsUsage(), verb.isEmpty() ? QString() : QStringLiteral("teams: unknown command \"%1\"").arg(verb));
}

store::DatabaseLocation databaseLocation(const config::ServerConfig &config)
{
    return config.usesPostgres() ? store::DatabaseLocation::postgres(config.database)
                                 : store::DatabaseLocation::sqlite(config.sqlitePath());
}

namespace {

int onConfiguredDatabase(const config::ServerConfig &config, const QStringList &arguments,
    int (*command)(store::Database &, const QStringList &, CommandStreams))
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    CommandStreams streams { out, err, stdin };
    try {
        // SQLite creates a missing database file but not the directory it belongs in.
        if (!config.usesPostgres())
            QDir().mkpath(QFileInfo(config.sqlitePath()).absolutePath());
        // Errors while opening the database are caught here, outside guarded, which covers only
        // the command's own work.
        store::Database database(databaseLocation(config));
        const int status = command(database, arguments, streams);
        // This thread's connection is closed while `database` still exists.
        database.closeThreadConnection();
        return status;
    } catch (const store::StoreError &error) {
        return failed(streams, error.userMessage());
    }
}

} // namespace

int usersCommand(const config::ServerConfig &config, const QStringList &arguments)
{
    return onConfiguredDatabase(config, arguments, &runUsersCommand);
}

int teamsCommand(const config::ServerConfig &config, const QStringList &arguments)
{
    return onConfiguredDatabase(config, arguments, &runTeamsCommand);
}

} // namespace ombrix::server::auth
