// What the fuzz targets and the replay tests share of the readers' tables.
#include "Readers.h"

#include "foundation/Error.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace ombrix::fuzz {

const Reader *findReader(const std::vector<Reader> &table, std::string_view name)
{
    for (const Reader &reader : table) {
        if (name == reader.name)
            return &reader;
    }
    return nullptr;
}

Outcome readDocument(const Reader &reader, const QByteArray &document)
{
#ifdef OMBRIX_FUZZ_PLANTED_FAULT
    // A fault planted on purpose by the test-only build flag of the same name, to show
    // that a reader's target finds it, keeps the input and replays it: a document that
    // starts with the marker is read one byte past its end.
    if (document.size() >= 4 && std::memcmp(document.constData(), "PLNT", 4) == 0) {
        const volatile char past = document.constData()[document.size()];
        (void)past;
    }
#endif
    try {
        reader.read(document);
        return Outcome::Value;
    } catch (const Error &) {
        // The reader's own error: what a damaged document must give.
        return Outcome::OwnError;
    } catch (const std::exception &error) {
        throw std::logic_error(std::string(reader.name) + " threw " + typeid(error).name() + ": " + error.what());
    } catch (...) {
        throw std::logic_error(std::string(reader.name) + " threw something that is no exception");
    }
}

} // namespace ombrix::fuzz
