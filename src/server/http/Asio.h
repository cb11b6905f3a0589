#pragma once

// The Asio pieces that the service's interfaces name: awaitable coroutines and
// executors. Boost 1.74's awaitable.hpp uses std::exchange without including
// <utility>, so every file takes Asio through this header.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ombrix::server {
namespace asio = boost::asio;
} // namespace ombrix::server
