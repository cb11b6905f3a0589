#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <random>

namespace ombrix::test {

// Makes the inputs that readers of outside and stored documents are fed: valid seed
// documents mutated byte by byte, token by token and value by value (JSON seeds are
// also changed as parsed documents, so that the decoders see well-formed JSON of the
// wrong shape), truncated, spliced with each other, deeply nested, and random bytes.
// Everything comes from one seeded generator: the same seed gives the same inputs.
class InputMutator {
public:
    enum class Syntax { Json, Xml };

    InputMutator(QList<QByteArray> seeds, Syntax syntax, std::uint64_t seed);

    // The next input. `index` numbers them from 0; every 16th is a seed unchanged.
    QByteArray next();
    qint64 produced() const { return m_produced; }

    // One change of `input` that knows its syntax (a value of the parsed document, a
    // token, a nesting), for a coverage-guided fuzzer that picks the inputs to change.
    QByteArray mutate(QByteArray input);
    void reseed(std::uint64_t seed) { m_random.seed(seed); }

    // The largest input produced, so that the sizes stay bounded.
    static constexpr qsizetype kMaxInputBytes = 256 * 1024;

private:
    QByteArray mutateBytes(QByteArray data);
    QByteArray mutateToken(QByteArray data);
    QByteArray mutateJsonValue(const QByteArray &data);
    QByteArray nest(QByteArray data);
    QByteArray randomBytes();

    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : std::size_t(m_random() % bound); }
    bool chance(int percent) { return int(m_random() % 100) < percent; }

    QList<QByteArray> m_seeds;
    Syntax m_syntax;
    std::mt19937_64 m_random;
    qint64 m_produced = 0;
};

} // namespace ombrix::test
