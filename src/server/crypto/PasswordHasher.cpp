/*
 * Makes and checks argon2id password strings through libsodium. Hashing and verification both wait
 * for a process-wide slot before the costly step, so a thread may block here for others' hashes.
 * The constructor prepares one hash of a random token, which verifyNothing later checks against so
 * that it does real work.
 */
#include "server/crypto/PasswordHasher.h"

#include "server/crypto/Crypto.h"

#include <sodium.h>

#include <algorithm>
#include <sched.h>
#include <semaphore>
#include <stdexcept>

namespace ombrix::server::crypto {

namespace {

// Hashes compute and each holds its memory cost: at most one at a time per core the
// process may run on, whatever the number of threads that ask.
class HashSlot {
public:
    HashSlot() { slots().acquire(); }
    ~HashSlot() { slots().release(); }
    HashSlot(const HashSlot &) = delete;
    HashSlot &operator=(const HashSlot &) = delete;

private:
    static std::counting_semaphore<> &slots()
    {
        // Built once, by the first hash of the process, so a later change of CPU affinity does not
        // alter the count. A process pinned to 2 cores gets 2 slots; a failed affinity call gives
        // 1.
        static std::counting_semaphore<> free([] {
            cpu_set_t set;
            CPU_ZERO(&set);
            const int cores = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
            return std::max<std::ptrdiff_t>(1, cores);
        }());
        return free;
    }
};

} // namespace

PasswordCost PasswordCost::standard()
{
    return { 7, size_t(32) * 1024 * 1024 };
}

PasswordCost PasswordCost::minimal()
{
    return { crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN };
}

PasswordHasher::PasswordHasher(PasswordCost cost)
    : m_cost(cost)
{
    ensureInitialised();
    // Made at this hasher's own cost, so constructing one takes the time of a full hash.
    m_dummyHash = hash(randomToken(16));
}

QString PasswordHasher::hash(const QString &password) const
{
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    const HashSlot slot;
    if (crypto_pwhash_str_alg(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()), m_cost.opsLimit,
            m_cost.memLimitBytes, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw std::runtime_error("not enough memory to hash a password");
    return QString::fromLatin1(out);
}

bool PasswordHasher::verify(const QString &hash, const QString &password) const
{
    const QByteArray stored = hash.toLatin1();
    // STRBYTES counts the terminating zero, so a string this long cannot be a libsodium hash; it
    // is refused before taking a slot.
    if (stored.isEmpty() || stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    const QByteArray utf8 = password.toUtf8();
    const HashSlot slot;
    return crypto_pwhash_str_verify(stored.constData(), utf8.constData(), static_cast<unsigned long long>(utf8.size()))
        == 0;
}

bool PasswordHasher::needsRehash(const QString &hash) const
{
    // libsodium answers -1 for a string it cannot parse, which counts as needing a rehash too.
    return crypto_pwhash_str_needs_rehash(hash.toLatin1().constData(), m_cost.opsLimit, m_cost.memLimitBytes) != 0;
}

void PasswordHasher::verifyNothing(const QString &password) const
{
    (void)verify(m_dummyHash, password);
}

} // namespace ombrix::server::crypto
