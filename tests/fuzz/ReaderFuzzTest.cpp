// The readers of outside or stored documents (the table in Readers.cpp) on every run:
// their seed documents and the inputs that once broke them (regressions/) are read
// again, and each is fed mutated and truncated copies of its seeds, deeply nested
// documents and random bytes. A reader returns its value or throws its own error (an
// ombrix::Error), and never crashes, hangs or throws anything else.
//
// The mutated run is seeded and reproducible. OMBRIX_FUZZ_INPUTS sets the number of
// inputs per reader (a few thousand by default), OMBRIX_FUZZ_SEED the seed. An input
// that breaks a reader is written to OMBRIX_FUZZ_FAILURES (default: the temporary
// folder) and named in the failure. The coverage-guided runs are scripts/fuzz's.
#include "InputMutator.h"
#include "Readers.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace ombrix;
using fuzz::Outcome;
using fuzz::Reader;

namespace {

// The desktop's table and the service's, in the order the build names their targets.
const std::vector<Reader> &allReaders()
{
    static const std::vector<Reader> all = [] {
        std::vector<Reader> readers = fuzz::desktopReaders();
        readers.insert(readers.end(), fuzz::serviceReaders().begin(), fuzz::serviceReaders().end());
        return readers;
    }();
    return all;
}

QDir fuzzFolder(const char *name)
{
    return QDir(QStringLiteral(OMBRIX_FUZZ_DIR "/") + QLatin1String(name));
}

struct Document {
    QString path;
    QByteArray data;
};

// The files of seeds/<reader>/ or regressions/<reader>/, in name order.
QList<Document> documents(const char *kind, const Reader &reader)
{
    QList<Document> found;
    const QDir folder(fuzzFolder(kind).filePath(QLatin1String(reader.name)));
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            found.append({ file.fileName(), file.readAll() });
        else
            ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
    }
    return found;
}

qint64 environmentNumber(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

QString keepFailingInput(const char *reader, qint64 index, const QByteArray &input)
{
    QString folder = qEnvironmentVariable("OMBRIX_FUZZ_FAILURES");
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    const QString path = QStringLiteral("%1/fuzz-%2-%3.bin").arg(folder, QString::fromUtf8(reader)).arg(index);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(input);
    return path;
}

class ReaderFuzz : public testing::TestWithParam<Reader> { };

} // namespace

namespace ombrix::fuzz {
void PrintTo(const Reader &reader, std::ostream *out)
{
    *out << reader.name;
}
} // namespace ombrix::fuzz

TEST(ReaderTable, EveryReaderHasItsFuzzTargetAndSeedsAndEveryFolderItsReader)
{
    QStringList names;
    for (const Reader &reader : allReaders())
        names.append(QLatin1String(reader.name));
    // The build names the targets after the table's lines: a line of another shape
    // would leave its reader without one.
    EXPECT_EQ(names, QString::fromLatin1(OMBRIX_FUZZ_TARGETS).split(QLatin1Char(',')));
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << "a name is used twice";
    for (const Reader &reader : allReaders())
        EXPECT_FALSE(documents("seeds", reader).isEmpty()) << reader.name << " has no seeds";
    for (const char *kind : { "seeds", "regressions" }) {
        for (const QString &folder : fuzzFolder(kind).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            EXPECT_TRUE(names.contains(folder)) << kind << "/" << folder.toStdString() << " belongs to no reader";
    }
}

TEST_P(ReaderFuzz, SeedsAndRegressionsGiveTheirValueOrTheirError)
{
    const Reader &reader = GetParam();
    qint64 values = 0;
    for (const char *kind : { "seeds", "regressions" }) {
        for (const Document &document : documents(kind, reader)) {
            try {
                values += fuzz::readDocument(reader, document.data) == Outcome::Value;
            } catch (const std::logic_error &fault) {
                ADD_FAILURE() << document.path.toStdString() << ": " << fault.what();
            }
        }
    }
    // The written seeds are valid documents; the ones merged from fuzzing runs may not be.
    EXPECT_GT(values, 0) << "no seed of " << reader.name << " reads";
}

TEST_P(ReaderFuzz, ReturnsItsValueOrItsErrorForAnyInput)
{
    const Reader &reader = GetParam();
    // Mutations start from the valid documents, so that they stay close to the format.
    QList<QByteArray> seeds;
    for (const Document &document : documents("seeds", reader)) {
        try {
            if (fuzz::readDocument(reader, document.data) == Outcome::Value)
                seeds.append(document.data);
        } catch (const std::logic_error &) {
            // Reported by the replay.
        }
    }
    ASSERT_FALSE(seeds.isEmpty()) << "no seed of " << reader.name << " reads";

    const qint64 inputs = environmentNumber("OMBRIX_FUZZ_INPUTS", 3000);
    const auto seed = std::uint64_t(environmentNumber("OMBRIX_FUZZ_SEED", 20261217));
    const auto syntax
        = reader.syntax == fuzz::Syntax::Xml ? test::InputMutator::Syntax::Xml : test::InputMutator::Syntax::Json;
    test::InputMutator mutator(seeds, syntax, seed ^ std::hash<std::string>()(reader.name));
    qint64 accepted = 0;
    for (qint64 i = 0; i < inputs; ++i) {
        const QByteArray input = mutator.next();
        try {
            accepted += fuzz::readDocument(reader, input) == Outcome::Value;
        } catch (const std::logic_error &fault) {
            FAIL() << fault.what() << " for input " << i << " (seed " << seed << "), kept at "
                   << keepFailingInput(reader.name, i, input).toStdString();
        }
    }
    // The unchanged seeds alone are read, so some inputs always pass.
    EXPECT_GT(accepted, 0);
    RecordProperty("accepted", int(accepted));
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderFuzz, testing::ValuesIn(allReaders()),
    [](const testing::TestParamInfo<Reader> &param) { return std::string(param.param.name); });
