// RawFrame bytes, the rotation and input-size rules, the newest-frame mailbox,
// publishing pictures and the rotation watcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "direct/raw_frame.hpp"
#include "direct/rotation_watch.hpp"
#include "display/channel_sink.hpp"
#include "shell/page_session.hpp"

namespace orvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Each step that waits for another thread has this long: a stall fails the
// step, saying what it waited for, and the test goes on to its end.
constexpr auto kStep = 5s;

// Polls until the condition holds; false after kStep.
template <class F>
bool wait_until(F done) {
    // The steady clock does not jump when the system time is changed, so the wait cannot end early
    // or drag on for that reason.
    const auto end = std::chrono::steady_clock::now() + kStep;
    // The condition runs on the calling thread, over and over, so it may only read what is atomic
    // or locked. It is tested before the clock, so one that already holds succeeds at once.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
    return true;
}

// The frame must hold at least the 20 header bytes, or the range would run past its end.
Bytes header_of(const Bytes& frame) { return Bytes(frame.begin(), frame.begin() + 20); }

// The expected values are rotation, shown width and height, then input width and height. At 1 or 3
// an upright picture swaps its sides; one that is already landscape keeps them and its rotation
// becomes 0, or it would be turned twice. The input size is the physical size laid the way the
// shown picture lies: 720x1440 at 1 is shown as 1440x720, so 1080x2160 becomes 2160x1080. Without
// a physical size it equals the shown size.
TEST(FrameGeometry, RotationAndInputSizeRules) {
    const shell::PhysicalSize portrait{1080, 2160};
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::uint8_t r;
        std::optional<shell::PhysicalSize> physical;
        FrameGeometry expected;
    } cases[] = {
        {"portrait, upright, no physical size", 540, 1080, 0, std::nullopt, {0, 540, 1080, 540, 1080}},
        {"portrait at 3 with a physical size", 540, 1080, 3, portrait, {3, 1080, 540, 2160, 1080}},
        {"worked example", 720, 1440, 1, portrait, {1, 1440, 720, 2160, 1080}},
        {"landscape picture at 1 is not turned", 1440, 720, 1, portrait, {0, 1440, 720, 2160, 1080}},
        {"landscape at 1", 1080, 540, 1, std::nullopt, {0, 1080, 540, 1080, 540}},
        {"landscape at 3", 1080, 540, 3, std::nullopt, {0, 1080, 540, 1080, 540}},
        {"landscape at 2 keeps 2", 1080, 540, 2, std::nullopt, {2, 1080, 540, 1080, 540}},
        {"square keeps its quarter turn", 720, 720, 1, std::nullopt, {1, 720, 720, 720, 720}},
        {"square counts as upright", 720, 720, 1, portrait, {1, 720, 720, 1080, 2160}},
        {"landscape physical size turned upright", 540, 1080, 0, shell::PhysicalSize{2160, 1080}, {0, 540, 1080, 1080, 2160}},
        {"rotation taken modulo 4", 540, 1080, 5, std::nullopt, {1, 1080, 540, 1080, 540}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frame_geometry(c.w, c.h, c.r, c.physical), c.expected);
    }
}

TEST(BuildRawFrame, WorkedExampleBytes) {
    Bytes pixels(720 * 1440 * 4);
    // The bytes count up and wrap at 256, so a copy that is shifted or has a gap differs from the
    // source.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i);
    const Bytes frame = build_raw_frame(1, 720, 1440, 2160, 1080, pixels);
    ASSERT_EQ(frame.size(), 20 + pixels.size());
    // After 0x52, the rotation and two zero bytes come four big-endian 32-bit numbers: 0x2D0 is
    // 720, 0x5A0 is 1440, 0x870 is 2160 and 0x438 is 1080. The picture size stays as captured
    // while the input size is already turned.
    EXPECT_EQ(header_of(frame), (Bytes{0x52, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0xD0, 0x00, 0x00, 0x05, 0xA0,
                                       0x00, 0x00, 0x08, 0x70, 0x00, 0x00, 0x04, 0x38}));
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), frame.begin() + 20));
}

TEST(BuildRawFrame, ReusedBufferTakesTheNewSize) {
    // The old buffer is longer than the new frame and full of 0xEE, so leftovers would show. The
    // new length is the 20-byte header plus 1 x 2 pixels of four bytes, which is 28.
    Bytes out(100, 0xEE);
    build_raw_frame_into(out, 3, 1, 2, 1, 2, Bytes(8, 7));
    EXPECT_EQ(out.size(), 28u);
    // No stale byte in the reserved header bytes.
    EXPECT_EQ(header_of(out), (Bytes{0x52, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}));
    EXPECT_EQ(out[27], 7);
}

// ---------------------------------------------------------------- mailbox

TEST(FrameMailbox, ThreePutsLeaveTheThird) {
    // The mailbox has one slot: 2 replaces 1 and 3 replaces 2, which makes two replacements and
    // leaves only 3 to take.
    FrameMailbox box;
    box.put(Bytes{1});
    box.put(Bytes{2});
    box.put(Bytes{3});
    EXPECT_EQ(box.replaced(), 2u);
    EXPECT_EQ(box.take(), Bytes{3});
    // Once the slot is empty a take waits, so the mailbox has to be closed before the second one
    // or the test would hang.
    box.close();
    EXPECT_EQ(box.take(), std::nullopt);
}

std::string text(const std::optional<Bytes>& frame) {
    if (!frame) return "none";
    std::string out = "{";
    // The size is 1 while only the brace is there, so the comma starts with the second byte: bytes
    // 1 and 2 give {1,2}.
    for (auto b : *frame) out += (out.size() > 1 ? "," : "") + std::to_string(b);
    return out + "}";
}

std::string text(const std::vector<Bytes>& frames) {
    std::string out;
    for (const auto& f : frames) out += (out.empty() ? "" : " ") + text(f);
    return out.empty() ? "nothing" : out;
}

// A thread of the test: `release` lets it go when it is still running at the
// end (a stalled step), so that the join cannot hang.
class TestThread {
public:
    // The body usually captures locals of the test by reference, so declare a TestThread after
    // everything its body and release use. Locals are destroyed in reverse order, and the
    // destructor then joins while they still exist.
    TestThread(std::function<void()> body, std::function<void()> release)
        : release_(std::move(release)), thread_([this, body = std::move(body)] {
              body();
              // Set only after the body has returned, so done() being true means the thread will
              // touch nothing more of the test's.
              done_ = true;
          }) {}
    ~TestThread() { join(); }
    bool done() const { return done_; }
    void join() {
        // After an explicit join the thread is no longer joinable, so the destructor's second call
        // does nothing.
        if (!thread_.joinable()) return;
        if (!wait_until([this] { return done_.load(); })) {
            ADD_FAILURE() << "the thread was still running " << kStep.count() << " s after the test's last step";
            // The failure is recorded first; then the release unblocks the body, so the join below
            // can return and the remaining tests still run.
            release_();
        }
        thread_.join();
    }

private:
    std::function<void()> release_;
    std::atomic<bool> done_{false};
    // Declared last because members are initialised in this order: the thread starts at once and
    // writes done_, which must exist by then.
    std::thread thread_;
};

TEST(FrameMailbox, CloseWakesAWaitingTake) {
    FrameMailbox box;
    // The outer optional tells whether the take returned at all, the inner one what it returned.
    // With a single optional, a take that never came back would look like one that returned
    // nothing.
    std::optional<std::optional<Bytes>> got;
    // The release puts a frame and does not close, because a close that fails to wake the take is
    // the very thing tested.
    TestThread taker([&] { got = box.take(); }, [&] { box.put(Bytes{0}); });
    // The close may come before the other thread has reached take() or while it waits there; both
    // must end in nullopt.
    box.close();
    EXPECT_TRUE(wait_until([&] { return taker.done(); })) << "a take still waits " << kStep.count()
                                                         << " s after the close";
    taker.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::nullopt);
}

TEST(FrameMailbox, FrameInTheSlotIsDeliveredAfterClose) {
    FrameMailbox box;
    box.put(Bytes{9});
    box.close();
    // Closing does not empty the slot: the last frame is still handed out, and only the next take
    // reports the end.
    EXPECT_EQ(box.take(), Bytes{9});
    EXPECT_EQ(box.take(), std::nullopt);
}

TEST(FrameMailbox, PutWakesAWaitingTake) {
    FrameMailbox box;
    std::optional<Bytes> got;
    TestThread taker([&] { got = box.take(); }, [&] { box.close(); });
    box.put(Bytes{4});
    EXPECT_TRUE(wait_until([&] { return taker.done(); })) << "a take still waits " << kStep.count()
                                                         << " s after the put";
    // Joining first makes it certain that the other thread's write to got is finished and visible
    // before it is read.
    taker.join();
    EXPECT_EQ(got, Bytes{4});
}

TEST(FrameMailbox, ReplacedAndReturnedBuffersComeBackAsSpares) {
    FrameMailbox box;
    Bytes a(1000);
    // Moving a vector hands over its storage, so this address identifies the buffer on its way
    // through the mailbox.
    const auto* storage = a.data();
    box.put(std::move(a));
    box.put(Bytes(10));  // replaces a, which becomes a spare
    Bytes spare = box.spare();
    EXPECT_EQ(spare.data(), storage);
    // Only the replaced buffer became a spare; the ten bytes in the slot are still waiting to be
    // taken.
    EXPECT_TRUE(box.spare().empty());
}

// Buffers given back beyond the spares kept are freed, not hoarded.
TEST(FrameMailbox, KeepsAtMostItsSpares) {
    ASSERT_EQ(FrameMailbox::max_spares, 3u);
    // Two is below the limit, three is the limit itself, and four and seven go beyond it.
    for (std::size_t given : {std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{7}}) {
        SCOPED_TRACE("given back " + std::to_string(given));
        FrameMailbox box;
        // The buffers must not be empty, because an empty result of spare() is what ends the
        // counting loop below.
        for (std::size_t i = 0; i < given; ++i) box.give_back(Bytes(100 + i));
        std::size_t kept = 0;
        while (!box.spare().empty()) ++kept;
        EXPECT_EQ(kept, std::min<std::size_t>(given, 3));
    }
}

// ---------------------------------------------------------------- sender

TEST(ForwardLatestFrame, SendsUntilClosedAndEmpty) {
    FrameMailbox box;
    std::vector<Bytes> sent;
    box.put(Bytes{1});
    TestThread sender(
        [&] {
            EXPECT_TRUE(forward_latest_frame(box, [&](Bytes& m) -> Status {
                sent.push_back(m);
                return {};
            }));
        },
        [&] { box.close(); });
    // Wait for the first frame to go out before the next put, so none is replaced.
    Bytes returned;
    // The sender gives a buffer back after sending it, so a spare that is not empty shows that the
    // first picture is out. Only then is the slot free for the second.
    EXPECT_TRUE(wait_until([&] { return !(returned = box.spare()).empty(); }))
        << "the first picture was not sent and given back within " << kStep.count() << " s";
    box.put(Bytes{2});
    box.close();
    sender.join();
    // The second picture was still delivered although the close followed its put directly.
    EXPECT_EQ(sent, (std::vector<Bytes>{{1}, {2}})) << "sent: " << text(sent);
}

TEST(ForwardLatestFrame, EndsAtTheFirstFailedSendOrCreditWait) {
    struct Case {
        const char* name;
        bool credit_fails;
        int sends;
    } cases[] = {
        {"send fails", false, 1},
        {"credit wait fails", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameMailbox box;
        int sends = 0;
        box.put(Bytes{1});
        // A sink is a pair: the first function sends a picture, the second waits until the page
        // can accept one. The failing credit wait keeps the send from being called at all, hence 0
        // sends in that case.
        FrameSink page(
            [&](Bytes&) -> Status {
                ++sends;
                return err("the page is gone");
            },
            [&]() -> Status { return c.credit_fails ? err("the page is gone") : Status{}; });
        // This runs on the test's own thread with the mailbox still open, so it returns only
        // because the first error ends the loop.
        auto ended = forward_latest_frame(box, page);
        EXPECT_EQ(sends, c.sends);
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error(), "the page is gone");
        // Later puts only replace the slot.
        box.put(Bytes{2});
        box.put(Bytes{3});
        box.close();
        // The mailbox goes on working without a sender: whoever puts pictures is not blocked, and
        // the slot holds just the newest.
        EXPECT_EQ(box.take(), Bytes{3});
    }
}

// A page whose credit the test hands out; it notes when the sender is held
// back, in a credit wait or in a send (a send waits for credit too).
struct GrantedCredit {
    std::mutex m;
    // One condition variable serves the sender waiting for credit and the test waiting for held or
    // sent, so every change notifies all waiters and each one checks its own condition again.
    std::condition_variable cv;
    unsigned credit = 0;
    unsigned held = 0;
    bool gone = false;
    std::vector<Bytes> sent;

    Status wait_locked(std::unique_lock<std::mutex>& lock) {
        // The caller holds the lock. When credit is already there the wait below returns without
        // unlocking, and held goes up and down unseen. So the test sees held above 0 only while
        // the sender is really blocked.
        ++held;
        cv.notify_all();
        cv.wait(lock, [&] { return credit > 0 || gone; });
        --held;
        // Checked after the wait, so a page that has gone is an error even when credit is left.
        if (gone) return err("the page is gone");
        return {};
    }
    FrameSink sink() {
        return {[this](Bytes& message) -> Status {
                    std::unique_lock lock(m);
                    if (auto s = wait_locked(lock); !s) return s;
                    // Only a send uses up credit; the bare credit wait below leaves it in place.
                    // One grant therefore lets the sender through its wait and the send that
                    // follows.
                    --credit;
                    sent.push_back(message);
                    cv.notify_all();
                    return {};
                },
                [this]() -> Status {
                    std::unique_lock lock(m);
                    return wait_locked(lock);
                }};
    }
    void grant() {
        std::lock_guard lock(m);
        ++credit;
        cv.notify_all();
    }
    // The page goes: every wait ends with an error.
    void leave() {
        std::lock_guard lock(m);
        gone = true;
        cv.notify_all();
    }
    bool until_held() {
        std::unique_lock lock(m);
        if (cv.wait_for(lock, kStep, [&] { return held > 0; })) return true;
        ADD_FAILURE() << "the sender did not wait for credit within " << kStep.count() << " s; sent so far: "
                      << text(sent);
        return false;
    }
    // Counts from one: until_sent(2) returns the second picture sent, as soon as at least two are
    // out.
    std::optional<Bytes> until_sent(std::size_t n) {
        std::unique_lock lock(m);
        if (cv.wait_for(lock, kStep, [&] { return sent.size() >= n; })) return sent[n - 1];
        ADD_FAILURE() << "expected picture " << n << " to be sent within " << kStep.count()
                      << " s; sent so far: " << text(sent);
        return std::nullopt;
    }
};

TEST(ForwardLatestFrame, TakesThePictureOnlyOnceThePageHasCredit) {
    FrameMailbox box;
    GrantedCredit page;
    Status ended;
    TestThread sender([&] { ended = forward_latest_frame(box, page.sink()); },
                      [&] {
                          // Two calls are needed because the sender may be stuck in either of two
                          // places: leaving ends a credit wait, closing ends a take.
                          page.leave();
                          box.close();
                      });
    box.put(Bytes{1});
    // The sender waits for credit here; one that had taken picture 1 would
    // send it although 2 and 3 came while it waited.
    ASSERT_TRUE(page.until_held());
    box.put(Bytes{2});
    box.put(Bytes{3});
    // Pictures 1 and 2 have been replaced in the slot by now. This credit ends the wait, the
    // sender takes 3, and sending it uses the credit up again.
    page.grant();
    EXPECT_EQ(text(page.until_sent(1)), "{3}") << "the picture sent once the page had credit";
    // A picture in the slot at the close still goes once credit comes.
    ASSERT_TRUE(page.until_held());
    // The sender is back in its credit wait with an empty slot, so this picture and the close both
    // arrive before its next take.
    box.put(Bytes{4});
    box.close();
    page.grant();
    EXPECT_EQ(text(page.until_sent(2)), "{4}") << "the picture in the slot at the close";
    page.grant();  // the last credit wait, before the sender sees the close
    sender.join();
    EXPECT_TRUE(ended) << ended.error();
    std::lock_guard lock(page.m);
    EXPECT_EQ(page.sent, (std::vector<Bytes>{{3}, {4}})) << "sent: " << text(page.sent);
}

// The same with the page's real channel: two pictures in flight fill its
// window, and the next one sent is the newest when the page grants one more.
TEST(ForwardLatestFrame, ChannelCreditPicksTheNewestPicture) {
    auto session = std::make_shared<shell::PageSession>("phone", 1);
    std::mutex m;
    std::condition_variable queued;
    // The callback takes the same mutex as the waiting side, so a notification cannot fall between
    // that side's check for a frame and its going to sleep, where it would be lost.
    session->set_wake([&] {
        std::lock_guard lock(m);
        queued.notify_all();
    });
    auto next_sent = [&]() -> std::optional<Bytes> {
        std::unique_lock lock(m);
        std::optional<shell::OutFrame> f;
        // The check itself pops the frame and keeps it in f, so a success has already removed it
        // from the session's queue.
        if (!queued.wait_for(lock, kStep, [&] { return (f = session->pop()).has_value(); })) {
            ADD_FAILURE() << "no picture reached the page within " << kStep.count() << " s";
            return std::nullopt;
        }
        session->written(f->bytes());
        return f->payload;
    };
    const shell::Channel channel(session, 7);
    FrameMailbox box;
    Status ended;
    TestThread sender([&] { ended = forward_latest_frame(box, channel_frame_sink(channel)); },
                      [&] {
                          session->close();
                          box.close();
                      });
    // Each picture is awaited before the next put; otherwise a later one could replace it in the
    // slot and the window would not fill up.
    for (std::uint8_t i = 1; i <= shell::kChannelWindow; ++i) {
        box.put(Bytes{i});
        EXPECT_EQ(text(next_sent()), text(Bytes{i})) << "picture " << int(i) << " of the window";
    }
    // Nothing has been granted, so the window is used up and the sender is held. The three puts
    // meet in the slot, and only 12 is left when credit comes.
    box.put(Bytes{10});
    box.put(Bytes{11});
    box.put(Bytes{12});
    session->grant(7, 1);
    EXPECT_EQ(text(next_sent()), "{12}") << "the picture sent once the page granted one more";
    box.close();
    // The sender asks for credit before it looks into the mailbox, so it needs one more to find
    // the close and end without an error.
    session->grant(7, 1);
    sender.join();
    EXPECT_TRUE(ended) << ended.error();
    // A page gone ends a credit wait with its error.
    const FrameSink sink = channel_frame_sink(channel);
    session->close();
    // With the session closed, the wait has to return an error at once instead of blocking for
    // credit that cannot come.
    EXPECT_FALSE(sink.wait_for_credit());
}

// ---------------------------------------------------------------- publishing

struct InputSizes {
    // The sink may be called from a publishing or a watching thread, so the list is written under
    // a lock. The tests read it once those calls have ended.
    std::mutex m;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> set;
    InputSizeSink sink() {
        return [this](std::uint32_t w, std::uint32_t h) {
            std::lock_guard l(m);
            set.emplace_back(w, h);
        };
    }
};

TEST(PublishFrame, WorkedExampleReachesTheMailboxAndInputSize) {
    DirectFrames frames;
    InputSizes sizes;
    frames.physical_size = shell::PhysicalSize{1080, 2160};
    frames.set_input_size = sizes.sink();
    frames.current_rotation = 1;
    FramePublisher publisher(frames);
    const Bytes pixels(720 * 1440 * 4, 0x5A);
    publisher.publish(720, 1440, pixels);

    auto frame = frames.mailbox.take();
    ASSERT_TRUE(frame);
    EXPECT_EQ(header_of(*frame), (Bytes{0x52, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0xD0, 0x00, 0x00, 0x05, 0xA0,
                                        0x00, 0x00, 0x08, 0x70, 0x00, 0x00, 0x04, 0x38}));
    EXPECT_EQ(frame->size(), 20 + pixels.size());
    EXPECT_EQ(sizes.set, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2160, 1080}}));
    EXPECT_TRUE(frames.last_frame.present);
    EXPECT_EQ(frames.last_frame.pixels, pixels);
    // The kept picture has storage of its own, so it can be sent again after a turn even if the
    // caller has reused its pixels.
    EXPECT_NE(frames.last_frame.pixels.data(), pixels.data());
}

TEST(PublishFrame, InputSizeSetOnlyWhenItChangesFromTheLastPublished) {
    DirectFrames frames;
    InputSizes sizes;
    frames.set_input_size = sizes.sink();
    FramePublisher publisher(frames);
    // 2 x 4 pixels of four bytes. No physical size is set, so the input size is the shown size and
    // turns with it.
    const Bytes pixels(2 * 4 * 4);
    publisher.publish(2, 4, pixels);
    publisher.publish(2, 4, pixels);  // same input size: not set again
    frames.current_rotation = 1;
    publisher.publish(2, 4, pixels);  // turned: 4 x 2
    frames.current_rotation = 0;
    publisher.publish(2, 4, pixels);
    // The comparison is with the last size only, not with all sizes seen: going back to 2 x 4
    // after 4 x 2 is a change and is set again.
    EXPECT_EQ(sizes.set, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 4}, {4, 2}, {2, 4}}));
}

// ---------------------------------------------------------------- rotation

TEST(ParseRotation, Table) {
    // The display line contains rotation=1 itself, so a search for that word without the m would
    // find a value in the rows that expect none.
    const std::string head = "WINDOW MANAGER DISPLAY CONTENTS\n  Display: mDisplayId=0 rotation=1\n";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::uint8_t> rotation;
    } cases[] = {
        {"plain", head + "    mRotation=1\n", 1},
        {"CRLF", "  Display: mDisplayId=0 a\r\n    mRotation=3\r\n", 3},
        {"more words after the value", head + "    mRotation=1 mAltRotation=2\n", 1},
        {"plus sign", head + "    mRotation=+2\n", 2},
        {"four", head + "    mRotation=4\n", std::nullopt},
        {"minus", head + "    mRotation=-1\n", std::nullopt},
        {"letter", head + "    mRotation=x\n", std::nullopt},
        {"empty", head + "    mRotation=\n", std::nullopt},
        {"lone plus", head + "    mRotation=+\n", std::nullopt},
        {"above 255", head + "    mRotation=256\n", std::nullopt},
        {"first mRotation decides", head + "    mRotation=9\n    mRotation=1\n", std::nullopt},
        {"only in a later display", head + "  Display: mDisplayId=1 b\n    mRotation=1\n", std::nullopt},
        {"none before the default display", "    mRotation=1\n  Display: mDisplayId=0 a\n", std::nullopt},
        {"display 0 needs the space", "  Display: mDisplayId=01\n    mRotation=1\n", std::nullopt},
        {"the display line itself is passed over", "Display: mDisplayId=0 mRotation=2\n", std::nullopt},
        {"no display", "mRotation=1\n", std::nullopt},
    };
    // Only 0 to 3 are rotations. 256 matters because cut down to eight bits it would be 0 and pass
    // for upright. A bad first value ends the reading, so the 9 is not made good by the 1 after
    // it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_rotation(c.text), c.rotation);
        // Both functions have to agree on every row, the refused ones included.
        EXPECT_EQ(rotation_from_output(c.text), c.rotation);
    }
}

// The shortest text that parse_rotation can read: the line of display 0 followed by its mRotation
// line. It returns an optional so that it can stand beside failed runs in a script.
std::optional<std::string> dumpsys_at(int r) {
    return "  Display: mDisplayId=0 a\n    mRotation=" + std::to_string(r) + "\n";
}

// Runs the watcher against a scripted sequence of readings, one per poll,
// then stops it once the script is used up.
struct ScriptedWatch {
    ScriptedWatch(DirectFrames& f, std::vector<std::optional<std::string>> r) : frames(f), readings(std::move(r)) {}
    // Held by reference, so the DirectFrames must outlive the watch. Its stop flag and rotation
    // are the ones the test looks at afterwards.
    DirectFrames& frames;
    std::vector<std::optional<std::string>> readings;
    std::size_t next = 0;
    std::mutex m;

    // Blocks the calling thread until the script has run out; the poll interval of one millisecond
    // keeps that short.
    void run() {
        watch_rotation(
            frames,
            [this]() -> std::optional<std::string> {
                std::lock_guard l(m);
                if (next >= readings.size()) {
                    // The stop is set from inside a reading, after every scripted one has been
                    // handed out. The nullopt returned with it counts as a failed run and changes
                    // nothing.
                    frames.watch_stop.set();
                    return std::nullopt;
                }
                return readings[next++];
            },
            std::chrono::milliseconds(1));
    }
};

TEST(WatchRotation, ChangeBeforeAnyPictureSendsNothing) {
    DirectFrames frames;
    InputSizes sizes;
    frames.set_input_size = sizes.sink();
    ScriptedWatch w{frames, {dumpsys_at(1)}};
    w.run();
    EXPECT_EQ(frames.current_rotation.load(), 1);
    // Without the close, the take would wait for ever in the case expected here, an empty mailbox.
    frames.mailbox.close();
    EXPECT_EQ(frames.mailbox.take(), std::nullopt);
    EXPECT_TRUE(sizes.set.empty());
}

TEST(WatchRotation, ChangeResendsTheLastPictureAtTheNewRotation) {
    DirectFrames frames;
    InputSizes sizes;
    frames.physical_size = shell::PhysicalSize{1080, 2160};
    frames.set_input_size = sizes.sink();
    FramePublisher publisher(frames);
    const Bytes pixels(720 * 1440 * 4, 3);
    // The re-send carries the newest of several pictures.
    publisher.publish(720, 1440, Bytes(pixels.size(), 1));
    publisher.publish(720, 1440, Bytes(pixels.size(), 2));
    publisher.publish(720, 1440, pixels);
    (void)frames.mailbox.take();
    // The slot was emptied just above, so one re-send replaces nothing. A second one would replace
    // the first and raise this count.
    const auto replaced_before = frames.mailbox.replaced();

    // Unreadable output and failed runs are skipped; an unchanged rotation sends nothing.
    ScriptedWatch w{frames, {std::nullopt, std::string("garbage"), dumpsys_at(0), dumpsys_at(1), dumpsys_at(1)}};
    w.run();
    frames.mailbox.close();
    auto frame = frames.mailbox.take();
    ASSERT_TRUE(frame);
    // The re-sent frame differs from the first in rotation and input size; the picture is still
    // 720 x 1440, since its pixels are not turned.
    EXPECT_EQ(header_of(*frame), (Bytes{0x52, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0xD0, 0x00, 0x00, 0x05, 0xA0,
                                        0x00, 0x00, 0x08, 0x70, 0x00, 0x00, 0x04, 0x38}));
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), frame->begin() + 20));
    EXPECT_EQ(frames.mailbox.replaced(), replaced_before);  // exactly one re-send
    EXPECT_EQ(sizes.set, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1080, 2160}, {2160, 1080}}));
}

// The device turns after a picture's rotation was read and before the
// picture is published. While the publisher is held at that point the watcher
// gets as far as it can: through its whole change when nothing keeps it out,
// or up to the publisher's lock. Either way the newest frame must be this
// picture at the new rotation.
TEST(WatchRotation, TurnWhileAPictureIsPublishedNeverLeavesTheOldRotationNewest) {
    DirectFrames frames;
    FramePublisher publisher(frames);
    publisher.publish(2, 4, Bytes(32, 1));  // an earlier picture, there to be re-sent
    (void)frames.mailbox.take();

    std::atomic<bool> held{false}, release{false}, watched{false};
    // Set only after the first publish, which would otherwise be held as well. The hook runs on
    // the publishing thread, and its wait is bounded, so the publisher goes on after kStep even if
    // it is never released.
    publisher.on_rotation_read = [&] {
        held = true;
        wait_until([&] { return release.load(); });
    };
    std::thread publishing([&] { publisher.publish(2, 4, Bytes(32, 2)); });
    const bool reached = wait_until([&] { return held.load(); });
    EXPECT_TRUE(reached) << "the publisher never read the rotation";
    bool locked_out = false;
    if (reached) {
        // The publisher is standing still in the hook, so a failed try_lock shows that it holds
        // the lock while it publishes. A lock gained here has to be given back, or this thread
        // would block the watcher itself.
        locked_out = !frames.last_frame.mutex.try_lock();
        if (!locked_out) frames.last_frame.mutex.unlock();
    }
    std::thread watcher([&] {
        ScriptedWatch{frames, {dumpsys_at(1)}}.run();
        watched = true;
    });
    // If the publisher holds the lock, the watcher can store the new rotation but not finish its
    // re-send, so waiting for its end would stall. Otherwise it can run through, and its whole run
    // is awaited.
    EXPECT_TRUE(wait_until([&] { return locked_out ? frames.current_rotation.load() == 1 : watched.load(); }));
    release = true;
    publishing.join();
    watcher.join();
    frames.mailbox.close();
    auto newest = frames.mailbox.take();
    ASSERT_TRUE(newest);
    // Byte 1 of the header is the rotation. The last byte is a pixel: the earlier picture was
    // filled with 1 and the one held up with 2, so it tells the two apart.
    EXPECT_EQ((*newest)[1], 1) << "the newest frame carries the rotation from before the turn";
    EXPECT_EQ(newest->back(), 2) << "the newest frame is not the newest picture";
}

TEST(WatchRotation, StopEndsTheSleep) {
    DirectFrames frames;
    std::thread t([&] { watch_rotation(frames, [] { return std::optional<std::string>(); }, std::chrono::hours(1)); });
    // The flag may be set before the watcher has started, while it reads or while it sleeps. It
    // has to stay set, so that each of these orders ends the watch.
    frames.watch_stop.set();
    t.join();  // returns at once, not after an hour
    SUCCEED();
}

}  // namespace
}  // namespace orvane
