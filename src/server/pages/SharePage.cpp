/*
 * Builds the share page and the not-found page as complete HTML text, and holds the style of both
 * and the script of the first. renderSharePage collects the head, then the body, and document()
 * puts them into the common frame. Text from the model is escaped once, where it is inserted, by
 * htmlEscaped, attribute() or meta(). The script finds its elements by id and reads the token from
 * the markup, and the style goes by classes too, so a change to one needs a look at the others.
 */
#include "server/pages/SharePage.h"

namespace ombrix::server::pages {

namespace {

// The same escaping serves attributes because it covers both quote marks; the value must still
// stand between quotes, as a space would end it otherwise.
QString attribute(const QString &text)
{
    return htmlEscaped(text);
}

// The page around `body`.
std::string document(const QString &title, const QString &head, const QString &body)
{
    // The title arrives as plain text, head and body as finished markup. One arg() call fills all
    // three in a single pass; with chained calls a "%2F" in a link inside the head would be taken
    // for the placeholder "%2".
    const QString page = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                                        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                                        "<meta name=\"referrer\" content=\"no-referrer\">\n"
                                        "<title>%1</title>\n%2"
                                        "<link rel=\"stylesheet\" href=\"/static/share-page.css\">\n</head>\n"
                                        "<body>\n%3</body>\n</html>\n")
                             .arg(htmlEscaped(title), head, body);
    return page.toStdString();
}

QString meta(const char *property, const QString &content)
{
    return QStringLiteral("<meta property=\"%1\" content=\"%2\">\n").arg(QLatin1String(property), attribute(content));
}

} // namespace

// Goes character by character, so an "&" it has just written is not escaped again: "a<b" becomes
// "a&lt;b". A second call on the result would give "a&amp;lt;b", so each text must pass through
// once.
QString htmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string renderSharePage(const SharePageModel &page)
{
    QString head;
    head += meta("og:type", QStringLiteral("video.other"));
    head += meta("og:title", page.title);
    head += meta("og:url", page.pageUrl);
    head += meta("og:site_name", QStringLiteral("Ombrix"));
    // The author goes in unescaped, because meta() escapes the whole sentence.
    head += meta("og:description", QStringLiteral("A video shared by %1 with Ombrix").arg(page.author));
    if (!page.posterUrl.isEmpty())
        head += meta("og:image", page.posterUrl);
    head += meta("og:video", page.videoUrl);
    head += meta("og:video:type", page.videoType);
    // Both sizes must be above 0; with either missing the page gives neither, here and on the
    // video element.
    if (page.width > 0 && page.height > 0) {
        head += meta("og:video:width", QString::number(page.width));
        head += meta("og:video:height", QString::number(page.height));
    }
    // With defer the script runs after the document is parsed, so it finds its elements although
    // it is named in the head.
    head += QStringLiteral("<script src=\"/static/share-page.js\" defer></script>\n");

    QString body;
    body += QStringLiteral("<header class=\"bar\"><span class=\"brand\">Ombrix</span>");
    if (!page.openInAppLink.isEmpty())
        body += QStringLiteral("<a class=\"button\" id=\"open-in-app\" href=\"%1\">Open in Ombrix</a>")
                    .arg(attribute(page.openInAppLink));
    body += QStringLiteral("</header>\n<main id=\"share\" data-token=\"%1\">\n").arg(attribute(page.token));
    QString size;
    if (page.width > 0 && page.height > 0)
        size = QStringLiteral(" width=\"%1\" height=\"%2\"").arg(page.width).arg(page.height);
    // The first two arguments are finished markup with a leading space, or empty, so the tag stays
    // well formed without them; "%3" fills both the source and the download link.
    body += QStringLiteral("<div class=\"player\"><video id=\"player\" controls playsinline preload=\"metadata\"%1%2>"
                           "<source src=\"%3\" type=\"%4\">Your browser cannot play this video; "
                           "<a href=\"%3\">download it</a>.</video></div>\n")
                .arg(size,
                    page.posterUrl.isEmpty() ? QString()
                                             : QStringLiteral(" poster=\"%1\"").arg(attribute(page.posterUrl)),
                    attribute(page.videoUrl), attribute(page.videoType));
    body += QStringLiteral("<h1 id=\"title\">%1</h1>\n<p class=\"byline\">Shared by <span id=\"author\">%2</span> on "
                           "<time>%3</time></p>\n")
                .arg(htmlEscaped(page.title), htmlEscaped(page.author), htmlEscaped(page.date));
    if (page.takesComments()) {
        body += QStringLiteral("<section id=\"comments\"><h2>Comments</h2>\n<ol class=\"comments\">\n");
        if (page.comments.empty())
            body += QStringLiteral("<li class=\"empty\">No comments yet.</li>\n");
        for (const PageComment &comment : page.comments)
            body += QStringLiteral("<li class=\"comment\"><p class=\"who\"><strong>%1</strong> <time>%2</time></p>"
                                   "<p class=\"text\">%3</p></li>\n")
                        .arg(htmlEscaped(comment.author), htmlEscaped(comment.date), htmlEscaped(comment.text));
        // The form is sent urlencoded, the default, which formFields reads; postComment looks for
        // these names, "name" and "text". Maxlength counts UTF-16 units, like cleanText.
        body += QStringLiteral("</ol>\n<form class=\"comment-form\" method=\"post\" action=\"/s/%1/comments\">\n"
                               "<label>Name <input name=\"name\" maxlength=\"80\" autocomplete=\"name\"></label>\n"
                               "<label>Comment <textarea name=\"text\" maxlength=\"2000\" rows=\"3\" required>"
                               "</textarea></label>\n<button type=\"submit\">Post comment</button>\n</form>\n"
                               "</section>\n")
                    .arg(attribute(page.token));
    }
    body += QStringLiteral("</main>\n");
    return document(page.title + QStringLiteral(" · Ombrix"), head, body);
}

// Gives the same wording for an unknown share and a removed one, and carries no script, as there
// is nothing to count.
std::string renderNotFoundPage()
{
    return document(QStringLiteral("Not found · Ombrix"), QString(),
        QStringLiteral("<header class=\"bar\"><span class=\"brand\">Ombrix</span></header>\n"
                       "<main class=\"missing\"><h1>Not found</h1>\n<p>This share does not exist, or it has been "
                       "removed.</p></main>\n"));
}

// The script reports one view per page load, then the watch time gathered, every 15 seconds and on
// pause, end, hiding or leaving. Several of these may come together; setting the sum to 0 before
// sending keeps a stretch from being reported twice. Less than 0.1 seconds waits for a later
// round. Keepalive lets the last report finish after the page has closed, and a failed one is not
// repeated.
const std::string &sharePageScript()
{
    // The viewer id is kept in localStorage, so repeat visits send the same one; where storage
    // throws, each page load gets a new id. Watch time adds up the steps between timeupdate
    // events: from 10.0 to 10.25 adds 0.25, while a seek clears the last position and a step of 2
    // seconds or more is ignored.
    static const std::string script = R"JS("use strict";
(function () {
  var root = document.getElementById("share");
  var video = document.getElementById("player");
  if (!root || !video) return;
  var token = root.getAttribute("data-token");
  function randomId() {
    var bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    var text = "";
    for (var i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
    return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }
  var viewer;
  try {
    viewer = localStorage.getItem("ombrix-viewer");
    if (!viewer) {
      viewer = randomId();
      localStorage.setItem("ombrix-viewer", viewer);
    }
  } catch (e) {
    viewer = randomId();
  }
  function send(body) {
    body.viewer = viewer;
    fetch("/s/" + encodeURIComponent(token) + "/activity", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
      keepalive: true, credentials: "omit"
    }).catch(function () {});
  }
  send({ event: "view" });
  var watched = 0, last = null;
  video.addEventListener("timeupdate", function () {
    var now = video.currentTime;
    if (last !== null && !video.paused && !video.seeking) {
      var step = now - last;
      if (step > 0 && step < 2) watched += step;
    }
    last = now;
  });
  video.addEventListener("seeking", function () { last = null; });
  function flush() {
    if (watched < 0.1) return;
    var seconds = Math.round(watched * 10) / 10;
    watched = 0;
    send({ watched: seconds });
  }
  setInterval(flush, 15000);
  video.addEventListener("pause", flush);
  video.addEventListener("ended", flush);
  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "hidden") flush();
  });
  window.addEventListener("pagehide", flush);
})();
)JS";
    return script;
}

// The colours are variables, set once for light and again for dark, so a new one belongs in both
// lists. The pre-wrap on comment paragraphs shows the line breaks that cleanText keeps, which HTML
// would otherwise run together.
const std::string &sharePageStyle()
{
    static const std::string style
        = R"CSS(:root { color-scheme: light dark; --ink: #1d1d1f; --muted: #6e6e73; --line: #d9d9de;
  --paper: #fbfbfd; --accent: #5b4bdb; --card: #ffffff; }
@media (prefers-color-scheme: dark) { :root { --ink: #f2f2f5; --muted: #a1a1a8; --line: #34343a; --paper: #111114;
  --accent: #8f83ff; --card: #1b1b20; } }
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; color: var(--ink);
  background: var(--paper); }
.bar { display: flex; align-items: center; justify-content: space-between; padding: 12px 24px;
  border-bottom: 1px solid var(--line); background: var(--card); }
.brand { font-weight: 700; letter-spacing: 0.02em; }
.button, button { display: inline-block; padding: 8px 16px; border-radius: 8px; border: 0; background: var(--accent);
  color: #fff; font: inherit; font-weight: 600; text-decoration: none; cursor: pointer; }
main { max-width: 1000px; margin: 0 auto; padding: 24px; }
.player { background: #000; border-radius: 12px; overflow: hidden; box-shadow: 0 8px 30px rgba(0, 0, 0, 0.18); }
video { display: block; width: 100%; height: auto; max-height: 75vh; background: #000; }
h1 { font-size: 1.6rem; margin: 20px 0 4px; overflow-wrap: anywhere; }
.byline { margin: 0 0 24px; color: var(--muted); }
#comments h2 { font-size: 1.1rem; margin: 24px 0 8px; }
.comments { list-style: none; margin: 0; padding: 0; }
.comments li { padding: 10px 0; border-top: 1px solid var(--line); }
.comments .empty { color: var(--muted); }
.comments p { margin: 0; overflow-wrap: anywhere; white-space: pre-wrap; }
.comments time { color: var(--muted); font-size: 0.85rem; margin-left: 6px; }
.comment-form { display: grid; gap: 10px; margin-top: 16px; padding: 16px; border: 1px solid var(--line);
  border-radius: 12px; background: var(--card); }
.comment-form label { display: grid; gap: 4px; font-size: 0.9rem; color: var(--muted); }
.comment-form input, .comment-form textarea { font: inherit; color: var(--ink); background: var(--paper);
  border: 1px solid var(--line); border-radius: 8px; padding: 8px; }
.comment-form button { justify-self: start; }
.missing { text-align: center; padding-top: 80px; }
.missing p { color: var(--muted); }
)CSS";
    return style;
}

} // namespace ombrix::server::pages
