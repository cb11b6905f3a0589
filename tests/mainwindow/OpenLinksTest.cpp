// Opening links from toasts and the editor: only web addresses reach the desktop, and
// each quick click asks once, later.
#include "library/ui/OpenLinks.h"
#include "platform/DesktopOpener.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace ombrix;

namespace {

// Records what it is asked to open; it handles only the schemes it is given.
class RecordingOpener final : public platform::DesktopOpener {
public:
    bool openURL(const QUrl &url) override
    {
        asked << url;
        return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    }
    void revealFile(const QString &) override { }
    QList<QUrl> asked;
};

} // namespace

TEST(OpenLinks, OnlyWebAddressesAreOpenedAndEachClickAsksOnce)
{
    RecordingOpener opener;
    struct Case {
        const char *url;
        bool opened;
        bool asked;
    };
    for (const Case &c : {
             Case { "https://example.com/s/abc", true, true },
             Case { "http://example.com/", true, true },
             Case { "javascript:alert(1)", false, false },
             Case { "file:///etc/passwd", false, false },
             Case { "ombrix-unknown://x", false, false },
             Case { "https://", false, false },
         }) {
        opener.asked.clear();
        EXPECT_EQ(library::ui::openURLOnMainActor(QUrl(QString::fromUtf8(c.url)), &opener), c.opened) << c.url;
        EXPECT_EQ(!opener.asked.isEmpty(), c.asked) << c.url;
    }

    // Two quick clicks: nothing is asked before the event loop runs, then twice.
    opener.asked.clear();
    const QUrl link(QStringLiteral("https://example.com/s/abc"));
    const auto open = [&opener](const QUrl &url) { return library::ui::openURLOnMainActor(url, &opener); };
    library::ui::startOpenURLTask(link, open);
    library::ui::startOpenURLTask(link, open);
    EXPECT_TRUE(opener.asked.isEmpty()) << "the click returns at once";
    QCoreApplication::processEvents();
    EXPECT_EQ(opener.asked, (QList<QUrl> { link, link }));
}
