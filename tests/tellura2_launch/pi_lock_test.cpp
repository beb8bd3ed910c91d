// The transmit thread's lock: a real-time thread that waits for it lends its priority to the
// ordinary thread that holds it, so that the holder cannot be kept off the processor by the
// machine's other work while the real-time thread waits.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "ZmtPiLock.h"

namespace {

using namespace std::chrono_literals;

// The scheduling priority the kernel gives a thread now (field 18 of its stat line): 0 to 39 for
// ordinary threads, -2 to -100 for real-time ones.
int KernelPriority(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return 1000;
    }
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // Fields after the name start at 3 (state); priority is field 18.
    for (int i = 3; i <= 18 && (fields >> field); ++i) { }
    return std::stoi(field);
}

bool CanUseRealTime()
{
    sched_param param{};
    param.sched_priority = 1;
    bool ok = false;
    std::thread probe([&] { ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0; });
    probe.join();
    return ok;
}

TEST(PiLockTest, AnOrdinaryHolderRunsAtThePriorityOfARealTimeWaiter)
{
    if (!CanUseRealTime()) {
        GTEST_SKIP() << "needs the right to real-time scheduling";
    }
    zmt::PiMutex mutex;
    ASSERT_EQ(mutex.Protocol(), PTHREAD_PRIO_INHERIT);
    std::atomic<pid_t> holderTid{0};
    std::atomic<bool> release{false};
    std::atomic<bool> waiterGotIt{false};

    std::thread holder([&] {
        std::lock_guard<zmt::PiMutex> guard(mutex);
        holderTid = static_cast<pid_t>(syscall(SYS_gettid));
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
    });
    while (holderTid == 0) {
        std::this_thread::sleep_for(1ms);
    }
    const int ordinary = KernelPriority(holderTid);
    EXPECT_GE(ordinary, 0);

    std::thread waiter([&] {
        sched_param param{};
        param.sched_priority = 10;
        (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        std::lock_guard<zmt::PiMutex> guard(mutex);
        waiterGotIt = true;
    });
    // Real-time priority 10 shows as -11 once the waiter blocks on the holder's lock.
    int boosted = ordinary;
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
        boosted = KernelPriority(holderTid);
        if (boosted == -11) {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(boosted, -11);
    EXPECT_FALSE(waiterGotIt);
    release = true;
    holder.join();
    waiter.join();
    EXPECT_TRUE(waiterGotIt);
}

// Waits end at a time on the monotonic clock, or as soon as the state they wait for holds.
TEST(PiLockTest, AConditionWaitEndsAtItsTimeOrWhenItsStateHolds)
{
    zmt::PiMutex mutex;
    zmt::PiCondition condition;
    const auto nowNs = [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    {
        zmt::PiCondition::Lock lock(mutex);
        const int64_t start = nowNs();
        EXPECT_FALSE(condition.WaitUntil(lock, start + 20000000, [] { return false; }));
        EXPECT_GE(nowNs() - start, 20000000);
        EXPECT_TRUE(lock.owns_lock());
    }
    bool ready = false;
    std::thread setter([&] {
        std::this_thread::sleep_for(10ms);
        std::lock_guard<zmt::PiMutex> guard(mutex);
        ready = true;
        condition.notify_all();
    });
    {
        zmt::PiCondition::Lock lock(mutex);
        const int64_t start = nowNs();
        EXPECT_TRUE(condition.WaitUntil(lock, start + 10000000000, [&] { return ready; }));
        EXPECT_LT(nowNs() - start, 5000000000);
    }
    setter.join();
}

} // namespace
