/*
 * Runs the default duration probe on real files in a temporary home: a generated movie must be
 * measured, while a text file and a missing path must give no value. The duration cache is then
 * asked about the same movie.
 */
#include "model/SourceDurationProbe.h"
#include "model/ClipSourceDurationCache.h"

#include "MediaFixtures.h"
#include "TempHome.h"

#include <gtest/gtest.h>

using namespace ombrix;

TEST(MediaSourceDurationProbe, MeasuresGeneratedMoviesAndAnswersNothingForOtherFiles)
{
    test::TempHome home;
    const QString movie = home.path() + QStringLiteral("/clip.mp4");
    test::MovieSpec spec;
    spec.frames = 45; // 1.5 s at 30 fps
    test::writeCounterMovie(movie, spec);
    const QString text = home.path() + QStringLiteral("/notes.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a movie");
    file.close();

    const auto probe = model::defaultSourceDurationProbe();
    const auto duration = probe(movie);
    ASSERT_TRUE(duration.has_value());
    // The tolerance of 0.05 s equals one and a half frames at 30 fps.
    EXPECT_NEAR(*duration, 1.5, 0.05);
    EXPECT_EQ(probe(text), std::nullopt);
    EXPECT_EQ(probe(home.path() + QStringLiteral("/missing.mp4")), std::nullopt);

    model::ClipSourceDurationCache cache;
    // A missing duration becomes 0, which lies outside the tolerance and fails without reading an
    // empty optional.
    EXPECT_NEAR(cache.duration(movie).value_or(0), 1.5, 0.05);
}
