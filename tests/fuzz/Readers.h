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

// Every reader, in the order of the table in Readers.cpp. Each has a libFuzzer
// target "fuzz_<name>", seed documents in tests/fuzz/seeds/<name>/ and fixed
// crashing inputs in tests/fuzz/regressions/<name>/.
const std::vector<Reader> &readers();
const Reader *findReader(std::string_view name);

// What a reader's outcome for one document is.
enum class Outcome { Value, OwnError };

// Reads `document`, telling a value from the reader's own error; any other exception
// is rethrown as a std::logic_error that names the reader and what it threw.
Outcome readDocument(const Reader &reader, const QByteArray &document);

} // namespace ombrix::fuzz
