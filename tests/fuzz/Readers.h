#pragma once

#include <QByteArray>

#include <string_view>
#include <vector>

namespace ombrix::fuzz {

// The syntax of a reader's documents: which mutations and which dictionary suit it.
enum class Syntax { Json, Xml };

// A reader of outside or stored documents, as the fuzz targets and the replay tests
// see it. `read` reads one document the way the application does: it returns when
// the document gives a value and throws an ombrix::Error when it gives the reader's
// own error. Anything else (another exception, a crash, a hang, an allocation
// without bound) is a fault of the reader.
struct Reader {
    const char *name;
    Syntax syntax;
    void (*read)(const QByteArray &document);
};

// The readers, in the order of their tables: the desktop's (Readers.cpp, linking the
// application's engine) and the service's (ServiceReaders.cpp, linking the service
// alone, so that their fuzz targets build without the engine). Each has a libFuzzer
// target "fuzz_<name>", seed documents in tests/fuzz/seeds/<name>/ and fixed
// crashing inputs in tests/fuzz/regressions/<name>/.
const std::vector<Reader> &desktopReaders();
const std::vector<Reader> &serviceReaders();
const Reader *findReader(const std::vector<Reader> &table, std::string_view name);

// What a reader's outcome for one document is.
enum class Outcome { Value, OwnError };

// Reads `document`, telling a value from the reader's own error; any other exception
// is rethrown as a std::logic_error that names the reader and what it threw.
Outcome readDocument(const Reader &reader, const QByteArray &document);

} // namespace ombrix::fuzz
