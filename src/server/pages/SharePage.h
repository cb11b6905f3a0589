#pragma once

#include <QString>

#include <string>
#include <vector>

// The share page a link opens: the video with its poster, its title, author and date,
// "Open in Ombrix" for an editable share, and the comments of a share that takes
// them. Everything shown is escaped; the page's script and style are files of the
// service's own (the Content-Security-Policy allows nothing else).
namespace ombrix::server::pages {

struct PageComment {
    QString author;
    QString text;
    QString date;
};

struct SharePageModel {
    QString token;
    QString title;
    QString author;
    QString date; // "27 December 2026"
    QString permission; // "view", "comment" or "edit"
    QString pageUrl;
    QString videoUrl;
    QString videoType;
    QString posterUrl; // empty: none
    qint64 width = 0;
    qint64 height = 0;
    QString openInAppLink; // edit shares: the app's import link
    std::vector<PageComment> comments;

    bool takesComments() const { return permission == QLatin1String("comment") || permission == QLatin1String("edit"); }
};

std::string renderSharePage(const SharePageModel &page);
std::string renderNotFoundPage();

// The page's own script and style.
const std::string &sharePageScript();
const std::string &sharePageStyle();

// The policy every page is sent with.
inline constexpr const char *kPagePolicy
    = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self'; "
      "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

QString htmlEscaped(const QString &text);

} // namespace ombrix::server::pages
