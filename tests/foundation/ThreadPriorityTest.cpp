// Background threads are niced on their own, their children inherit it, and a thread
// that is already nicer is never raised.
#include "foundation/ThreadPriority.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ombrix;

TEST(ThreadPriority, OnlyTheLoweredThreadAndWhatItStartsRunNiced)
{
    const int before = currentThreadNice();
    int lowered = -100, child = -100, raisedBack = -100;
    std::thread worker([&] {
        ASSERT_TRUE(lowerCurrentThreadPriority());
        lowered = currentThreadNice();
        std::thread([&] { child = currentThreadNice(); }).join();
        // Asking for less never raises it.
        EXPECT_TRUE(lowerCurrentThreadPriority(kBackgroundNice - 5));
        raisedBack = currentThreadNice();
    });
    worker.join();
    EXPECT_EQ(lowered, std::max(before, kBackgroundNice));
    EXPECT_EQ(child, lowered);
    EXPECT_EQ(raisedBack, lowered);
    EXPECT_EQ(currentThreadNice(), before) << "the caller's thread keeps its priority";
}
