/*
 * Serves two pages for teams: a library shell that a script fills in the browser, and the landing
 * page of an invitation. Both come out of htmlPage(), which puts style and script inline and sends
 * a policy naming their hashes, so the text in the page and the text hashed have to be the same.
 * The library handler reads nothing but the team id from the path. The invitation handlers look
 * the token up on the blocking pool, then invitePage() picks the answer by the invitation's state.
 */
#include "server/pages/TeamPages.h"

#include "server/crypto/Crypto.h"
#include "server/http/Router.h"
#include "server/pages/SharePage.h"
#include "server/ServiceContext.h"
#include "server/StoreCalls.h"
#include "server/teams/TeamService.h"

#include <QUrl>

namespace ombrix::server::pages {

namespace {

using http::Reply;
using http::Request;

// The pages' look: one sheet for both, inline and allowed by its hash.
const QString &pageStyle()
{
    // Hashed as it stands by policy() and pasted by htmlPage() between the style tags with nothing
    // added: one extra space or line break there would change the hash, and the browser would drop
    // the whole sheet. The rule for [hidden] is needed because .tools sets display: flex, which
    // would otherwise show the search row while its hidden attribute is set.
    static const QString style = QStringLiteral(R"CSS(
:root { color-scheme: light dark; --ink: #1d1d1f; --muted: #6e6e73; --line: #d9d9de; --paper: #fbfbfd;
  --accent: #5b4bdb; --card: #ffffff; --danger: #c75757; }
@media (prefers-color-scheme: dark) { :root { --ink: #f2f2f5; --muted: #a1a1a8; --line: #34343a;
  --paper: #111114; --accent: #8f83ff; --card: #1b1b20; } }
* { box-sizing: border-box; }
[hidden] { display: none !important; }
body { margin: 0; font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; color: var(--ink);
  background: var(--paper); }
.bar { display: flex; align-items: center; gap: 12px; padding: 12px 24px; border-bottom: 1px solid var(--line);
  background: var(--card); }
.brand { font-weight: 700; letter-spacing: 0.02em; }
main { max-width: 1100px; margin: 0 auto; padding: 24px; }
h1 { font-size: 1.6rem; margin: 8px 0 4px; overflow-wrap: anywhere; }
.lead { color: var(--muted); margin: 0 0 20px; }
.status { padding: 14px 16px; border: 1px solid var(--line); border-radius: 12px; background: var(--card); }
.status.error { border-color: var(--danger); color: var(--danger); }
.tools { display: flex; gap: 12px; align-items: center; margin: 0 0 16px; }
.tools input { flex: 1; max-width: 360px; font: inherit; color: var(--ink); background: var(--card);
  border: 1px solid var(--line); border-radius: 8px; padding: 7px 10px; }
.count { color: var(--muted); font-size: 0.9rem; }
.grid { list-style: none; margin: 0; padding: 0; display: grid; gap: 14px;
  grid-template-columns: repeat(auto-fill, minmax(250px, 1fr)); }
.card { display: flex; flex-direction: column; gap: 6px; padding: 14px 16px; border: 1px solid var(--line);
  border-radius: 12px; background: var(--card); min-width: 0; }
.card h2 { font-size: 1rem; margin: 0; overflow-wrap: anywhere; }
.card h2 a { color: inherit; text-decoration: none; }
.card h2 a:hover { text-decoration: underline; }
.meta { color: var(--muted); font-size: 0.85rem; overflow-wrap: anywhere; }
.stats { display: flex; flex-wrap: wrap; gap: 4px 12px; font-size: 0.85rem; }
.badge { align-self: flex-start; font-size: 0.72rem; font-weight: 700; text-transform: uppercase;
  letter-spacing: 0.04em; color: var(--accent); border: 1px solid var(--accent); border-radius: 999px;
  padding: 0 8px; }
.button { display: inline-block; padding: 9px 18px; border-radius: 8px; background: var(--accent); color: #fff;
  font-weight: 600; text-decoration: none; }
code { font: 0.9rem ui-monospace, SFMono-Regular, Menlo, monospace; background: var(--card);
  border: 1px solid var(--line); border-radius: 6px; padding: 2px 6px; overflow-wrap: anywhere; }
.invite { max-width: 560px; margin: 48px auto; text-align: center; }
.invite p { color: var(--muted); }
)CSS");
    return style;
}

// The library page's script: the session from the fragment, then the team and every
// page of its library from the hosted API of this origin, shown through the DOM's
// text nodes alone (never as markup).
const QString &libraryScript()
{
    // The library is asked for 100 videos at a time until a page comes back short or the offset
    // reaches 100000: 250 videos take offsets 0, 100 and 200, and the last returns 50. The token
    // leaves the address before the first call. A team missing from /teams is turned into a 403
    // here, so explain() words it like a refusal by the service. A share_url becomes a link only
    // for http or https. duration() gives 1h 2m for 3725 seconds.
    static const QString script = QStringLiteral(R"JS(
(function () {
  'use strict';
  var root = document.getElementById('library');
  var teamId = root.getAttribute('data-team');
  var status = document.getElementById('status');
  var title = document.getElementById('team-name');
  var lead = document.getElementById('lead');
  var tools = document.getElementById('tools');
  var search = document.getElementById('search');
  var count = document.getElementById('count');
  var grid = document.getElementById('grid');

  function say(text, isError) {
    status.textContent = text;
    status.className = isError ? 'status error' : 'status';
    status.hidden = !text;
  }

  var session = new URLSearchParams(window.location.hash.slice(1));
  var token = session.get('access_token');
  if (window.location.hash)
    window.history.replaceState(null, '', window.location.pathname);
  if (!token) {
    say('Open this page from Ombrix (Settings, Workspace, the team library) to see the team\u2019s videos: ' +
      'it needs the sign-in of the app.', false);
    return;
  }

  function ask(path) {
    return fetch(path, { headers: { 'Authorization': 'Bearer ' + token, 'Accept': 'application/json' },
      cache: 'no-store', credentials: 'omit', redirect: 'error', referrerPolicy: 'no-referrer' })
      .then(function (reply) {
        if (reply.ok)
          return reply.json();
        return reply.json().catch(function () { return {}; }).then(function (body) {
          var failure = new Error(typeof body.detail === 'string' ? body.detail : '');
          failure.status = reply.status;
          throw failure;
        });
      });
  }

  function explain(failure) {
    if (failure.status === 401)
      return 'Your sign-in has expired. Open the team library again from Ombrix.';
    if (failure.status === 403)
      return 'You are not a member of this team.';
    if (failure.status === 404)
      return 'There is no such team.';
    if (failure.status)
      return 'The service answered ' + failure.status + (failure.message ? ': ' + failure.message : '.');
    return 'The service could not be reached. Try again shortly.';
  }

  function webAddress(text) {
    try {
      var url = new URL(text, window.location.href);
      return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
    } catch (e) {
      return null;
    }
  }

  function duration(seconds) {
    var s = Math.max(0, Math.round(seconds || 0));
    if (s < 60) return s + 's';
    if (s < 3600) return Math.floor(s / 60) + 'm ' + (s % 60) + 's';
    return Math.floor(s / 3600) + 'h ' + Math.floor((s % 3600) / 60) + 'm';
  }

  function plural(n, one, many) {
    return n + ' ' + (n === 1 ? one : many);
  }

  function element(name, className, text) {
    var node = document.createElement(name);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function card(item) {
    var li = element('li', 'card');
    var heading = element('h2');
    var name = item.title ? item.title : 'Untitled recording';
    var link = webAddress(item.share_url);
    if (link) {
      var a = element('a', '', name);
      a.href = link;
      a.rel = 'noopener noreferrer';
      a.target = '_blank';
      heading.appendChild(a);
    } else {
      heading.textContent = name;
    }
    li.appendChild(heading);
    var by = item.owner_name || item.owner_email || 'Unknown author';
    var when = item.shared_at ? new Date(item.shared_at) : null;
    var meta = by + (when && !isNaN(when) ? ' \u00b7 Shared ' + when.toLocaleString() : '');
    if (typeof item.duration_seconds === 'number') meta += ' \u00b7 ' + duration(item.duration_seconds);
    li.appendChild(element('div', 'meta', meta));
    var stats = element('div', 'stats');
    stats.appendChild(element('span', '', plural(item.share_view_count, 'view', 'views')));
    stats.appendChild(element('span', '', plural(item.unique_viewers, 'viewer', 'viewers')));
    stats.appendChild(element('span', '', plural(item.comments_count, 'comment', 'comments')));
    stats.appendChild(element('span', '', duration(item.total_watch_seconds) + ' watched'));
    li.appendChild(stats);
    li.appendChild(element('span', 'badge', item.share_permission));
    li.dataset.search = [name, by, item.share_token].join(' ').toLowerCase();
    return li;
  }

  var shown = 0;
  function filter() {
    var query = search.value.trim().toLowerCase();
    shown = 0;
    Array.prototype.forEach.call(grid.children, function (li) {
      li.hidden = query !== '' && li.dataset.search.indexOf(query) < 0;
      if (!li.hidden) shown += 1;
    });
    count.textContent = plural(shown, 'video', 'videos');
  }

  function page(offset, items) {
    return ask('/teams/' + encodeURIComponent(teamId) + '/library?limit=100&offset=' + offset).then(function (got) {
      items = items.concat(got);
      return got.length < 100 || offset >= 100000 ? items : page(offset + 100, items);
    });
  }

  say('Loading the team library\u2026', false);
  ask('/teams').then(function (teams) {
    var team = teams.filter(function (t) { return t.id === teamId; })[0];
    if (!team) {
      var denied = new Error('');
      denied.status = 403;
      throw denied;
    }
    title.textContent = team.is_personal ? 'Personal workspace' : team.name;
    document.title = title.textContent + ' \u00b7 Team library \u00b7 Ombrix';
    return page(0, []);
  }).then(function (items) {
    grid.replaceChildren.apply(grid, items.map(card));
    lead.textContent = 'Every video shared with this team, newest first.';
    tools.hidden = false;
    filter();
    say(items.length ? '' : 'Nothing has been shared with this team yet.', false);
  }).catch(function (failure) {
    say(explain(failure), true);
  });
  search.addEventListener('input', filter);
})();
)JS");
    return script;
}

// Opens the app's invitation link once the page is shown.
const QString &inviteScript()
{
    // The address is taken from the button's href and not built again here, so the automatic
    // opening and the button lead to the same place.
    static const QString script = QStringLiteral(R"JS(
(function () {
  'use strict';
  var link = document.getElementById('open-app');
  if (link) window.location.href = link.href;
})();
)JS");
    return script;
}

// Gives a policy source for an inline block. The browser hashes the text between the tags, so this
// takes the UTF-8 bytes, the encoding htmlPage() sends, and writes the digest in base64 as the
// policy's syntax wants it.
QString hashSource(const QString &text)
{
    return QStringLiteral("'sha256-%1'").arg(QString::fromLatin1(crypto::sha256(text.toUtf8()).toBase64()));
}

// Starts from default-src 'none', so what is not named stays blocked, such as images, fonts and
// media, even from this origin. connect-src 'self' is there for the library script's calls to
// /teams. kPagePolicy would not do for these pages, since 'self' does not admit inline blocks.
std::string policy(const QString &script)
{
    QString text = QStringLiteral("default-src 'none'; style-src %1; base-uri 'none'; form-action 'none'; "
                                  "frame-ancestors 'none'; connect-src 'self'")
                       .arg(hashSource(pageStyle()));
    // Without a script no script-src is added, and default-src 'none' then forbids scripts
    // altogether, as on the 404 and 410 invitation pages.
    if (!script.isEmpty())
        text += QStringLiteral("; script-src %1").arg(hashSource(script));
    return text.toStdString();
}

// Puts the whole page together. The title is plain text and is escaped here; the body is markup
// and goes in as it is, so a value inside it must be escaped by the caller. An empty script means
// a page without one.
Reply htmlPage(int status, const QString &title, const QString &body, const QString &script)
{
    // The three values go in with one arg() call, which replaces the markers in a single pass.
    // With chained calls, a title such as 50%2 would have its %2 taken for the style's place.
    QString page = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                                  "<meta name=\"referrer\" content=\"no-referrer\">\n<title>%1</title>\n"
                                  "<style>%2</style>\n</head>\n<body>\n"
                                  "<header class=\"bar\"><span class=\"brand\">Ombrix</span></header>\n%3")
                       .arg(htmlEscaped(title), pageStyle(), body);
    // Comes after the body, since both scripts look up elements by id as soon as they run. Nothing
    // may be added between the tags, or the text no longer matches its hash.
    if (!script.isEmpty())
        page += QStringLiteral("<script>%1</script>\n").arg(script);
    page += QStringLiteral("</body>\n</html>\n");
    Reply reply = Reply::text(status, page.toStdString(), "text/html; charset=utf-8");
    reply.headers.set("Content-Security-Policy", policy(script));
    reply.headers.set("X-Content-Type-Options", "nosniff");
    // The address of an invitation page holds its token, and this keeps the browser from passing
    // that address on as a referrer.
    reply.headers.set("Referrer-Policy", "no-referrer");
    reply.headers.set("X-Frame-Options", "DENY");
    return reply;
}

// Builds the same shell for whatever id the path holds and answers 200 without asking whether the
// team exists; the script finds that out with the caller's session.
Reply libraryPage(const QString &teamId)
{
    // The ids are the ones libraryScript() looks up, so a name changed here has to change there
    // too. The search row starts hidden and is shown once the list is filled.
    const QString body = QStringLiteral(
        "<main id=\"library\" data-team=\"%1\">\n"
        "<h1 id=\"team-name\">Team library</h1>\n<p class=\"lead\" id=\"lead\"></p>\n"
        "<div class=\"status\" id=\"status\" role=\"status\"></div>\n"
        "<div class=\"tools\" id=\"tools\" hidden><input id=\"search\" type=\"search\" "
        "placeholder=\"Search titles and authors\" aria-label=\"Search\"><span class=\"count\" id=\"count\">"
        "</span></div>\n<ul class=\"grid\" id=\"grid\"></ul>\n</main>\n")
                             .arg(htmlEscaped(teamId));
    return htmlPage(200, QStringLiteral("Team library · Ombrix"), body, libraryScript());
}

// Both values are percent-encoded, so a + becomes %2B and an & becomes %26, and neither can end a
// value or be read as a space. The scheme goes in as configured.
QString appInviteLink(const QString &scheme, const QString &token, const QString &email)
{
    return scheme + QStringLiteral("://invite?token=") + QString::fromLatin1(QUrl::toPercentEncoding(token))
        + QStringLiteral("&email=") + QString::fromLatin1(QUrl::toPercentEncoding(email));
}

// Picks the page by state: unknown is 404, expired is 410, and any other state gets the page with
// the button and the token.
Reply invitePage(const teams::InvitationPage &invitation, const QString &token, const QString &scheme)
{
    using State = teams::InvitationPage::State;
    if (invitation.state == State::Unknown)
        return htmlPage(404, QStringLiteral("Invitation · Ombrix"),
            QStringLiteral("<main class=\"invite\"><h1>This invitation link is not valid</h1>"
                           "<p>Check that the whole link was copied, or ask for a new invitation.</p></main>\n"),
            {});
    if (invitation.state == State::Expired)
        return htmlPage(410, QStringLiteral("Invitation · Ombrix"),
            QStringLiteral("<main class=\"invite\"><h1>This invitation has expired</h1>"
                           "<p>It was used, withdrawn or is too old. Ask %1's owners for a new one.</p></main>\n")
                .arg(htmlEscaped(invitation.teamName)),
            {});
    // The link is encoded for two readers: percent-encoding keeps the query's values apart, and
    // HTML escaping lets the whole address stand in the href, where the browser undoes it before
    // the script reads link.href.
    const QString body = QStringLiteral(
        "<main class=\"invite\"><h1>Join %1 on Ombrix</h1>\n"
        "<p>This invitation was sent to <strong>%2</strong>. Sign in to Ombrix with that address to join.</p>\n"
        "<p><a class=\"button\" id=\"open-app\" href=\"%3\">Open in Ombrix</a></p>\n"
        "<p>If the app does not open, paste this token in Ombrix under Settings, Workspace, "
        "Invitation token:</p>\n<p><code>%4</code></p></main>\n")
                             .arg(htmlEscaped(invitation.teamName), htmlEscaped(invitation.email),
                                 htmlEscaped(appInviteLink(scheme, token, invitation.email)), htmlEscaped(token));
    // The name goes in unescaped, since htmlPage() escapes the title; doing it here as well would
    // show the entities in the browser's tab.
    return htmlPage(200, QStringLiteral("Join %1 · Ombrix").arg(invitation.teamName), body, inviteScript());
}

} // namespace

// The handlers share ownership of the team service but hold the blocking pool by plain pointer, so
// the context has to outlive the routes.
void registerTeamPages(http::Router &router, ServiceContext &context, std::shared_ptr<teams::TeamService> teams)
{
    router.get("/team-library/{team}",
        [](Request &request) -> asio::awaitable<Reply> { co_return libraryPage(request.parameterText("team")); });

    const QString scheme = context.config.appScheme;
    http::BlockingPool *pool = &context.blocking;
    // Shared by both invitation routes, which differ only in where the token stands. The token is
    // taken by value, so the coroutine has its own copy while it waits for the pool. The captures
    // stay in the lambda object and not in the coroutine's frame, so the handler holding it must
    // live until the answer is made.
    auto invite = [teams, pool, scheme](QString token) -> asio::awaitable<Reply> {
        teams::TeamService *service = teams.get();
        const teams::InvitationPage invitation
            = co_await storeCall(*pool, [&] { return service->invitationPage(token); });
        co_return invitePage(invitation, token, scheme);
    };
    router.get("/invite", [invite](Request &request) -> asio::awaitable<Reply> {
        // A link without a token is not refused here: it is looked up as an empty one, and the
        // state that comes back picks the page.
        const QString token = QString::fromStdString(request.queryValue("token").value_or(std::string()));
        asio::awaitable<Reply> answering = invite(token);
        co_return co_await std::move(answering);
    });
    router.get("/invite/{token}", [invite](Request &request) -> asio::awaitable<Reply> {
        const QString token = request.parameterText("token");
        asio::awaitable<Reply> answering = invite(token);
        co_return co_await std::move(answering);
    });
}

} // namespace ombrix::server::pages
