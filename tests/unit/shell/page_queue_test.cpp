// When a page's channel message may go out: the bytes already queued against
// the page's limit, and the messages in flight against its credit. A sender
// that should go at once but waits would stall the channel for good, so each
// send here runs on its own thread with a deadline of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 3s;

// A channel message started on its own thread.
struct PendingSend {
    std::shared_ptr<PageSession> page;
    std::future<Status> result;

    PendingSend(std::shared_ptr<PageSession> p, std::uint32_t channel, std::size_t bytes) : page(std::move(p)) {
        result = std::async(std::launch::async, [page = page, channel, bytes] {
            return page->push_binary(channel, std::vector<std::uint8_t>(bytes, 7));
        });
    }
    bool done_within(std::chrono::milliseconds limit) { return result.wait_for(limit) == std::future_status::ready; }
    // A sender still waiting at the end is let go, so the test ends.
    ~PendingSend() {
        if (result.valid() && !done_within(0ms)) page->close();
    }
};

TEST(PageQueue, AChannelMessageGoesWhileTheQueueHoldsAtMostTheLimit) {
    constexpr std::size_t kLimit = 1000;
    const struct {
        std::size_t queued;  // text bytes queued before the message
        bool at_once;
    } cases[] = {
        {0, true},
        {kLimit - 1, true},
        {kLimit, true},
        {kLimit + 1, false},
        {3 * kLimit, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("queued " + std::to_string(c.queued) + " of " + std::to_string(kLimit));
        auto page = std::make_shared<PageSession>("phone", 1, kLimit);
        if (c.queued > 0) {
            ASSERT_TRUE(page->push_text(std::string(c.queued, 'x')));
        }
        ASSERT_EQ(page->queued_bytes(), c.queued);
        PendingSend send(page, 1, 10);
        if (c.at_once) {
            ASSERT_TRUE(send.done_within(kDeadline)) << "the message still waits for room after " << kDeadline.count()
                                                     << " s with " << page->queued_bytes() << " bytes queued";
            EXPECT_TRUE(send.result.get());
            continue;
        }
        EXPECT_FALSE(send.done_within(200ms)) << "the message went out past the limit";
        // Writing out the text makes room.
        auto text = page->pop();
        ASSERT_TRUE(text);
        page->written(text->bytes());
        ASSERT_TRUE(send.done_within(kDeadline)) << "writing the queue out woke no sender within "
                                                 << kDeadline.count() << " s";
        EXPECT_TRUE(send.result.get());
    }
}

TEST(PageQueue, CreditLetsTwoMessagesFlyPerChannel) {
    auto page = std::make_shared<PageSession>("phone", 1, kDefaultChannelLimit);
    for (int i = 0; i < 2; ++i) {
        PendingSend send(page, 1, 10);
        ASSERT_TRUE(send.done_within(kDeadline)) << "message " << i + 1 << " of the window waits for credit";
        ASSERT_TRUE(send.result.get());
    }
    // The window is full for channel 1 only.
    PendingSend other(page, 2, 10);
    ASSERT_TRUE(other.done_within(kDeadline)) << "another channel's message waits for channel 1's credit";
    PendingSend third(page, 1, 10);
    EXPECT_FALSE(third.done_within(200ms)) << "a third message went out without credit";
    // Written is not handled: only a grant lets the next one go.
    while (auto f = page->pop()) page->written(f->bytes());
    EXPECT_FALSE(third.done_within(200ms)) << "a message went out on written bytes alone";
    page->grant(1, 1);
    ASSERT_TRUE(third.done_within(kDeadline)) << "a grant woke no waiting sender within " << kDeadline.count()
                                              << " s";
    EXPECT_TRUE(third.result.get());
    // Credit beyond what is in flight opens the window no wider.
    page->grant(1, 10);
    PendingSend a(page, 1, 10), b(page, 1, 10);
    ASSERT_TRUE(a.done_within(kDeadline) && b.done_within(kDeadline)) << "two messages after a full grant";
    PendingSend c(page, 1, 10);
    EXPECT_FALSE(c.done_within(200ms)) << "an excess grant opened the window wider";
}

}  // namespace
}  // namespace orvane::shell
