// The share page: as a browser meets it (the distribution's chromium, headless) and as
// plain HTTP shows it.
#include "ShareServiceFixture.h"

#include "Chromium.h"
#include "share/transport/HostedShareUpload.h"

#include "MediaFixtures.h"

#include <QImage>
#include <QProcessEnvironment>
#include <QUrlQuery>

namespace ombrix::test {
namespace {

using records::HostedShareResponse;

// Put into the page unescaped, the tag would become a script element that sets window.pwned, which
// the browser test looks for. The ampersand shows whether the text is escaped exactly once.
const QString kHostileTitle = QStringLiteral("<script>window.pwned = 1</script> Launch & review");

// Uploads a short movie as a share of a given permission, then looks at its page in two ways: one
// test drives a browser and reads the viewer counts from the database, the other reads the HTML
// and the status codes.
class SharePageTest : public ShareServiceFixture {
protected:
    HostedShareResponse share(const QString &permission, const QString &title = QStringLiteral("Weekly demo"))
    {
        share::HostedShareUpload upload;
        upload.title = title;
        upload.durationSeconds = 3;
        upload.width = 320;
        upload.height = 240;
        upload.frameRate = 30;
        upload.sourceKind = QStringLiteral("import");
        upload.exportKind = QStringLiteral("web1080");
        upload.permission = permission;
        // 90 frames at the frame rate of 30 make the 3 seconds declared above, so the later seek
        // to 2.5 falls inside the movie.
        upload.videoPath = sharedSilentCounterMovie(QSize(320, 240), 90).movie;
        // Only an edit share carries a project file; its address is later expected in the link
        // that opens the app.
        if (permission == QLatin1String("edit"))
            upload.sidecarPath = file(QStringLiteral("Demo.kova.json"), "{\"version\":1}");
        return ombrix::waitFor(share::uploadHostedShare(*api, upload));
    }

    // Returns void because the ASSERT macros need it. A failed one ends this helper only: the test
    // is marked as failed but its body goes on.
    void saveScreenshot(Chromium &browser, const QString &name)
    {
        const QByteArray png = browser.screenshot();
        ASSERT_FALSE(png.isEmpty()) << browser.failure().toStdString();
        // Decoding the bytes shows that they are a real PNG and not just some answer of the
        // browser.
        EXPECT_FALSE(QImage::fromData(png, "PNG").isNull());
        QFile shot(screenshotFolder() + QLatin1Char('/') + name);
        ASSERT_TRUE(shot.open(QIODevice::WriteOnly));
        shot.write(png);
    }

    // The environment variable keeps the pictures after the run; its folder must exist already,
    // since opening a file for writing does not create folders. The local name hides the fixture's
    // member, hence this->folder.
    QString screenshotFolder() const
    {
        const QString folder = QProcessEnvironment::systemEnvironment().value(QStringLiteral("OMBRIX_SCREENSHOT_DIR"));
        return folder.isEmpty() ? this->folder.path() : folder;
    }
};

TEST_P(SharePageTest, APagePlaysInABrowserAndShowsWhatPeopleWroteAsText)
{
    // Checked before anything is uploaded or started; the skip returns from the test at once.
    if (Chromium::program().isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
    const HostedShareResponse made = share(QStringLiteral("comment"), kHostileTitle);
    Chromium browser;
    ASSERT_TRUE(browser.start()) << browser.failure().toStdString();
    ASSERT_TRUE(browser.navigate(made.url)) << browser.failure().toStdString();
    // The page as a visitor first sees it: the poster, the title, the form.
    ASSERT_TRUE(browser.evaluate(QStringLiteral(R"(new Promise((resolve) => {
        const video = document.getElementById("player");
        video.readyState >= 1 ? resolve(true) : video.addEventListener("loadedmetadata", () => resolve(true));
    }))")));
    // The wait above looks at readyState first because loadedmetadata may have fired before the
    // script ran, and a listener alone would then never resolve.
    saveScreenshot(browser, QStringLiteral("share-page.png"));

    // The video plays, and its time moves on.
    const auto played = browser.evaluate(QStringLiteral(R"(new Promise((resolve) => {
        const video = document.getElementById("player");
        video.muted = true;
        video.play().then(() => {
            const start = video.currentTime;
            const check = () => video.currentTime > start + 0.3
                ? resolve({ playing: !video.paused, from: start, to: video.currentTime })
                : setTimeout(check, 50);
            check();
        }, (error) => resolve({ error: String(error) }));
    }))"));
    // The script mutes the video because browsers may refuse to play sound without a click. It
    // then looks every 50 ms until the time is more than 0.3 seconds past the start.
    ASSERT_TRUE(played) << browser.failure().toStdString();
    const QJsonObject playing = played->toObject();
    // A refused play() resolves to an object with only an error in it, so playing reads as false
    // and the printed JSON gives the reason.
    EXPECT_TRUE(playing.value(QStringLiteral("playing")).toBool()) << QJsonDocument(playing).toJson().toStdString();
    EXPECT_GT(playing.value(QStringLiteral("to")).toDouble(), playing.value(QStringLiteral("from")).toDouble());
    // Seeking asks the storage for a range.
    const auto seeked = browser.evaluate(QStringLiteral(R"(new Promise((resolve) => {
        const video = document.getElementById("player");
        video.addEventListener("seeked", () => resolve(video.currentTime), { once: true });
        video.currentTime = 2.5;
    }))"));
    ASSERT_TRUE(seeked) << browser.failure().toStdString();
    // Anything from 2.0 to 3.0 passes. The script adds its listener before it sets the time, so
    // the event cannot be missed.
    EXPECT_NEAR(seeked->toDouble(), 2.5, 0.5);
    // The access line is written once the answer has gone out: the client may read it first.
    EXPECT_TRUE(waitUntil(
        [&] {
            // The log line holds the route's pattern, not the key of the stored file, so one fixed
            // text matches; 206 is the status of a partial answer.
            return server->log().contains(QLatin1String("GET /storage/v1/object/public/kova-exports/{key...} 206"));
        },
        30000));

    // A comment with markup in it, posted through the page's own form.
    ASSERT_TRUE(browser.evaluate(QStringLiteral(R"((() => {
        const form = document.querySelector(".comment-form");
        form.elements.name.value = "Ana <b>B</b>";
        form.elements.text.value = "<script>window.pwned = 2</script> clear & short";
        setTimeout(() => form.submit(), 0);
        return true;
    })())")));
    // The form is sent from a timer so that the script can return its answer before the page is
    // replaced. The load awaited here is that of the page after the post.
    ASSERT_TRUE(browser.waitForLoad()) << browser.failure().toStdString();
    // textContent gives back the characters a reader sees: escaped markup returns as typed, while
    // markup taken as HTML would lose its tags.
    const auto page = browser.evaluate(QStringLiteral(R"(({
        title: document.getElementById("title").textContent,
        heading: document.title,
        author: document.querySelector(".comment .who strong").textContent,
        text: document.querySelector(".comment .text").textContent,
        scripts: document.scripts.length,
        pwned: typeof window.pwned
    }))"));
    ASSERT_TRUE(page) << browser.failure().toStdString();
    const QJsonObject shown = page->toObject();
    EXPECT_EQ(shown.value(QStringLiteral("title")).toString(), kHostileTitle);
    EXPECT_EQ(shown.value(QStringLiteral("author")).toString(), QStringLiteral("Ana <b>B</b>"));
    EXPECT_EQ(shown.value(QStringLiteral("text")).toString(),
        QStringLiteral("<script>window.pwned = 2</script> clear & short"));
    // An injected script element would raise this count even if the browser refused to run it; the
    // pwned check below covers one that did run.
    EXPECT_EQ(shown.value(QStringLiteral("scripts")).toInt(), 1) << "only the page's own script";
    EXPECT_EQ(shown.value(QStringLiteral("pwned")).toString(), QStringLiteral("undefined"));

    saveScreenshot(browser, QStringLiteral("share-page-comments.png"));

    // The page counted its two views and the time watched, for the team library.
    ASSERT_TRUE(waitUntil(
        [&] { return queryValue(QStringLiteral("SELECT SUM(views) FROM share_viewers")).toInt() == 2; }, 60000));
    // The first load and the one after the comment make the two views. A sum of 2 could also come
    // from two rows of one view each, so the rows are counted too.
    EXPECT_EQ(queryValue(QStringLiteral("SELECT COUNT(*) FROM share_viewers")).toInt(), 1) << "one viewer";
    // A second of watching, then a pause: the page reports the time watched.
    ASSERT_TRUE(browser.evaluate(QStringLiteral(R"(new Promise((resolve) => {
        const video = document.getElementById("player");
        video.muted = true;
        video.currentTime = 0;
        const start = 0;
        video.addEventListener("timeupdate", function watch() {
            if (video.currentTime < start + 1) return;
            video.removeEventListener("timeupdate", watch);
            video.pause();
            resolve(true);
        });
        video.play();
    }))")))
        << browser.failure().toStdString();
    // The page reports in its own time after the pause, hence the wait; any amount above zero will
    // do.
    EXPECT_TRUE(waitUntil(
        [&] { return queryValue(QStringLiteral("SELECT SUM(watch_seconds) FROM share_viewers")).toDouble() > 0; },
        60000));
}

// Compares a view share with an edit share over plain HTTP, then turns the edit share into a
// deleted one, so its page has to be checked before the last loop.
TEST_P(SharePageTest, EachKindOfShareHasItsPage)
{
    const HostedShareResponse view = share(QStringLiteral("view"), QStringLiteral("Q3 \"numbers\" <draft>"));
    const HostedShareResponse edit = share(QStringLiteral("edit"));

    const api::HttpResponse viewPage = fetch(view.url);
    ASSERT_EQ(viewPage.status, 200);
    EXPECT_TRUE(viewPage.header("Content-Type").startsWith("text/html"));
    EXPECT_TRUE(viewPage.header("Content-Security-Policy").contains("script-src 'self'"));
    // The title stands inside a quoted attribute, where a bare quote would end the value early:
    // "numbers" has to arrive as &quot;numbers&quot;.
    EXPECT_TRUE(
        viewPage.body.contains("<meta property=\"og:title\" content=\"Q3 &quot;numbers&quot; &lt;draft&gt;\">"));
    EXPECT_TRUE(viewPage.body.contains("og:video"));
    EXPECT_FALSE(viewPage.body.contains("comment-form")) << "a view share takes no comments";
    EXPECT_FALSE(viewPage.body.contains("Open in Ombrix"));
    EXPECT_TRUE(viewPage.body.contains("Shared by <span id=\"author\">owner</span>")) << "never the whole address";
    // Leaving the form out of the page is not enough: a comment posted straight to the address
    // must be refused as well.
    EXPECT_EQ(fetch(view.url + QStringLiteral("/comments"), "POST",
                  { { "Content-Type", "application/x-www-form-urlencoded" } }, "name=A&text=hello")
                  .status,
        403);

    const api::HttpResponse editPage = fetch(edit.url);
    ASSERT_EQ(editPage.status, 200);
    EXPECT_TRUE(editPage.body.contains("comment-form"));
    // Matches the HTML source, so href has to follow id directly, and the captured link is still
    // escaped.
    const QRegularExpression link(QStringLiteral("id=\"open-in-app\" href=\"([^\"]+)\""));
    const auto found = link.match(QString::fromUtf8(editPage.body));
    ASSERT_TRUE(found.hasMatch());
    // Without turning &amp; back into &, every query key after the first would begin with "amp;"
    // and the lookups below would find nothing.
    const QUrl importLink(found.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
    EXPECT_EQ(importLink.scheme(), QStringLiteral("ombrix"));
    EXPECT_EQ(importLink.host(), QStringLiteral("import"));
    const QUrlQuery query(importLink);
    // Fully decoded, because some of the values are addresses themselves and are compared here in
    // their plain form.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("share"), QUrl::FullyDecoded), edit.token);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("api"), QUrl::FullyDecoded), server->baseUrl().toString());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded), edit.videoUrl);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("sidecar"), QUrl::FullyDecoded), edit.sidecarUrl.value_or(QString()));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("edit")), QStringLiteral("1"));

    // Missing and deleted shares: a plain page that says so.
    for (const QString &url : { server->baseUrl().toString() + QStringLiteral("/s/NoSuchShare"), edit.url }) {
        // The edit share is deleted only when its turn comes. The same address answered 200 above,
        // so the 404 that follows is the work of the deletion.
        if (url == edit.url) {
            ASSERT_EQ(fetch(server->baseUrl().toString() + QStringLiteral("/shares/") + edit.token, "DELETE",
                          { { "Authorization", "Bearer " + accessToken.toUtf8() } })
                          .status,
                204);
        }
        const api::HttpResponse missing = fetch(url);
        EXPECT_EQ(missing.status, 404);
        EXPECT_TRUE(missing.body.contains("<h1>Not found</h1>")) << missing.body.toStdString();
    }
}

// A TEST_P body runs only for the engines listed here; the function turns the engine into the last
// part of the test's name.
INSTANTIATE_TEST_SUITE_P(Engines, SharePageTest, ::testing::Values(TestEngine::SQLite),
    [](const auto &param) { return testEngineName(param.param); });

} // namespace
} // namespace ombrix::test
