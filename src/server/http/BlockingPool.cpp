/*
 * Runs at least one thread, even for a count of zero or less, and joins on destruction.
 */
#include "server/http/BlockingPool.h"

namespace ombrix::server::http {

BlockingPool::BlockingPool(int threads)
    : m_pool(static_cast<std::size_t>(threads > 0 ? threads : 1))
{
}

BlockingPool::~BlockingPool()
{
    join();
}

void BlockingPool::join()
{
    m_pool.join();
}

} // namespace ombrix::server::http
