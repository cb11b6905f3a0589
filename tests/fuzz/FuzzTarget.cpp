// The libFuzzer target of one reader, named by OMBRIX_FUZZ_READER when it is built
// (fuzz_<name>), from the table OMBRIX_FUZZ_TABLE names (desktopReaders or
// serviceReaders), so that a service reader's target links no desktop code. An input
// gives the reader's value or its own error; any other exception aborts, so that
// libFuzzer keeps the input as a crash like a sanitizer's report or a hang.
//
// Half of the changes to an input are libFuzzer's own (bytes, dictionary words, the
// values that comparisons saw, crossing with another input); the other half know the
// syntax (a value of the parsed JSON document replaced, removed or multiplied, a
// token swapped, a nesting added), so that well-formed documents of the wrong shape
// reach the decoders behind the parser.
#include "InputMutator.h"
#include "Readers.h"

#include <QCoreApplication>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t *data, std::size_t size, std::size_t maxSize);

namespace {

const ombrix::fuzz::Reader *g_reader = nullptr;
std::optional<ombrix::test::InputMutator> g_mutator;

void dropMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The readers' warnings about damaged documents would flood the run.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_reader = ombrix::fuzz::findReader(ombrix::fuzz::OMBRIX_FUZZ_TABLE(), OMBRIX_FUZZ_READER);
    if (!g_reader) {
        std::fprintf(stderr, "no reader named %s\n", OMBRIX_FUZZ_READER);
        std::abort();
    }
    qInstallMessageHandler(dropMessage);
    // Readers that are objects (a router, say) find the application they expect.
    static int argc = 1;
    static char name[] = "ombrix-fuzz";
    static char *argv[] = { name, nullptr };
    static QCoreApplication application(argc, argv);
    g_mutator.emplace(QList<QByteArray>(),
        g_reader->syntax == ombrix::fuzz::Syntax::Xml ? ombrix::test::InputMutator::Syntax::Xml
                                                      : ombrix::test::InputMutator::Syntax::Json,
        0);
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(
    std::uint8_t *data, std::size_t size, std::size_t maxSize, unsigned int seed)
{
    if (seed % 2 == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    // The same seed gives the same change, so that libFuzzer can repeat a run.
    g_mutator->reseed(seed);
    const QByteArray changed = g_mutator->mutate(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (changed.isEmpty() || std::size_t(changed.size()) > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, changed.constData(), std::size_t(changed.size()));
    return std::size_t(changed.size());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Not copied: a read past the input's last byte is one past libFuzzer's buffer,
    // which AddressSanitizer reports.
    const QByteArray document = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        ombrix::fuzz::readDocument(*g_reader, document);
    } catch (const std::logic_error &fault) {
        std::fprintf(stderr, "==fuzz== %s\n", fault.what());
        std::abort();
    }
    return 0;
}
