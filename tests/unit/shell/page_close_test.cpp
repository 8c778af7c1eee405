// Closing a page while senders wait on its channels. A sender counts as
// waiting once its thread sleeps in the kernel, as /proc shows it: Linux only.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "shell/shell.hpp"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

template <class F>
bool wait_until(F done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
    return true;
}

// True while the thread is blocked in the kernel (state S in its stat line).
bool asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto end_of_name = line.rfind(") ");
    return end_of_name != std::string::npos && line.size() > end_of_name + 2 && line[end_of_name + 2] == 'S';
}

// Several senders, two on each of two channels, all held back by a page that
// reads nothing. Closing the page must wake every one of them, not only the
// first, and drop what was queued.
TEST(PageClose, WakesEverySenderWaitingOnItsChannels) {
    constexpr std::size_t kLimit = 64, kMessage = 100;
    auto page = std::make_shared<PageSession>("phone", 1, kLimit);
    struct Sender {
        std::atomic<pid_t> tid{0};
        std::atomic<bool> done{false};
        std::optional<Status> result;
    };
    constexpr int kSenders = 4;
    std::array<Sender, kSenders> senders;
    std::vector<std::thread> threads;
    for (int k = 0; k < kSenders; ++k) {
        threads.emplace_back([&, k] {
            Sender& s = senders[static_cast<std::size_t>(k)];
            s.tid = ::gettid();
            const Channel channel(page, 1 + static_cast<std::uint32_t>(k % 2));
            for (;;) {
                Status sent = channel.send(std::vector<std::uint8_t>(kMessage, static_cast<std::uint8_t>(k)));
                if (!sent) {
                    s.result = std::move(sent);
                    break;
                }
            }
            s.done = true;
        });
    }
    // Every sender asleep, twice in a row: each one waits for room.
    auto all_asleep = [&] {
        for (auto& s : senders) {
            if (s.done || s.tid == 0 || !asleep(s.tid)) return false;
        }
        return true;
    };
    EXPECT_TRUE(wait_until([&] { return all_asleep() && all_asleep(); }, 10s)) << "the senders never all waited";
    EXPECT_GT(page->queued_bytes(), 0u);

    page->close();
    auto all_done = [&] {
        for (auto& s : senders) {
            if (!s.done) return false;
        }
        return true;
    };
    const bool woke = wait_until(all_done, 10s);
    EXPECT_TRUE(woke) << "a sender still waits after the page closed";
    // Free any sender left waiting so the test can end.
    if (!woke) page->written(0);
    for (auto& t : threads) t.join();

    for (auto& s : senders) {
        ASSERT_TRUE(s.result.has_value());
        ASSERT_FALSE(*s.result);
        EXPECT_EQ(s.result->error(), "the page of window `phone` is gone");
    }
    EXPECT_EQ(page->queued_bytes(), 0u);
    EXPECT_FALSE(page->pop()) << "a queued message outlived the page";
}

// A reader waiting for the page's next frame learns at once that the page
// closed, not when its own time-out ends.
TEST(PageClose, WakesAWaitingReaderAtOnce) {
    auto page = std::make_shared<PageSession>("phone", 1);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::optional<OutFrame> got;
    std::thread reader([&] {
        tid = ::gettid();
        got = page->pop_wait(10s);  // far beyond the wake it must get at once
        done = true;
    });
    EXPECT_TRUE(wait_until([&] { return tid != 0 && asleep(tid) && asleep(tid); }, 10s)) << "the reader never waited";
    EXPECT_FALSE(done) << "the reader returned before anything happened";
    page->close();
    EXPECT_TRUE(wait_until([&] { return done.load(); }, 3s)) << "the reader still waits 3 s after the page closed";
    reader.join();
    EXPECT_FALSE(got) << "a frame came from a closed page";
}

}  // namespace
}  // namespace orvane::shell
