// First start without an Android SDK and without network: the phone window
// offers the SDK licence; accepting it starts the download, which ends with
// a clear error and a button to try again. The network is a proxy that the
// test runs: it sees the download's request and closes the connection, as
// a network that reaches nothing would.
#include <atomic>
#include <mutex>

#include "simulated/scenario.hpp"

using namespace orvane;
using namespace orvane::simulated;

namespace {

// Accepts connections, keeps each request's first line and closes it unanswered.
class DeadProxy {
public:
    DeadProxy() {
        auto l = os::Listener::bind_loopback(0);
        if (!l) return;
        listener_ = std::move(*l);
        thread_ = std::thread([this] {
            while (!stop_) {
                auto s = listener_.accept(100ms);
                if (!s) continue;
                (void)s->set_recv_timeout(2000ms);
                std::string head;
                std::uint8_t buf[512];
                while (head.find("\r\n") == std::string::npos && head.size() < 4096) {
                    auto n = s->recv(buf);
                    if (!n || *n == 0) break;
                    head.append(reinterpret_cast<const char*>(buf), *n);
                }
                std::lock_guard lock(m_);
                requests_.push_back(head.substr(0, head.find("\r\n")));
            }
        });
    }
    ~DeadProxy() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
    std::vector<std::string> requests() const {
        std::lock_guard l(m_);
        return requests_;
    }

private:
    os::Listener listener_;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

class SimulatedFirstStart : public Scenario {};

}  // namespace

TEST_F(SimulatedFirstStart, OffersTheLicenceAndFailsClearlyWithoutNetwork) {
    DeadProxy proxy;
    const Env network = {{"ANDROID_HOME", ""},   {"ANDROID_SDK_ROOT", ""},      {"http_proxy", proxy.url()},
                         {"https_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()}, {"ALL_PROXY", proxy.url()},
                         {"no_proxy", "127.0.0.1,localhost"}, {"NO_PROXY", "127.0.0.1,localhost"}};
    auto started = launch("first", network);
    orvane::testing::Program& program = *started;
    auto phone = wait_phone(program);
    ASSERT_TRUE(phone);
    ASSERT_TRUE(wait_page_painted()) << program.output();
    TimingTable timing;
    timing.add("program start -> phone page painted", since(launched), "< 1000 ms (DESIGN 8)");

    // The offer: the licence's button under the explanation.
    std::optional<std::pair<int, int>> offer;
    ASSERT_TRUE(test::poll_until([&] { return (offer = boot_button(*phone = *user->shown(kPhoneTitle))).has_value(); }, 30s))
        << (user->save(user->capture(*phone), "no-offer"), program.output());
    const Picture offered = user->capture(*phone);
    user->screenshot("1-licence-offer");

    user->click(offer->first, offer->second);
    ASSERT_TRUE(test::poll_until([&] { return !proxy.requests().empty(); }, 30s)) << program.output();
    EXPECT_TRUE(proxy.requests().front().starts_with("CONNECT ")) << proxy.requests().front();

    // The failure settles into the error text with its button again.
    Picture last;
    ASSERT_TRUE(test::poll_until([&] {
        std::this_thread::sleep_for(500ms);
        Picture now = user->capture(*phone);
        const bool settled = now == last && !(now == offered) && boot_button(*phone).has_value();
        last = std::move(now);
        return settled;
    }, 90s)) << (user->screenshot("2-download-failed-unsettled"), program.output()) << proxy.requests().size();
    user->screenshot("2-download-failed");
    EXPECT_FALSE(program.exited(0ms)) << program.output();
    EXPECT_FALSE(os::exists(dir / "data" / "sdk" / "platform-tools" / "adb"));
    timing.print("first start without network", os::path_from_utf8(ORVANE_SIMULATED_SHOTS) / "timing.txt");
}
