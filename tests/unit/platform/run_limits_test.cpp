// The limits of a captured run against real children: a tool that hangs (with
// a process of its own tree), one that floods its output, one that closes its
// output and lingers.
#include <gtest/gtest.h>

#include "fakes/fake_tool/fake_tools.hpp"
#include "platform/os.hpp"
#include "unit/platform/os_test_support.hpp"

namespace orvane::os {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using orvane::testing::FakeTools;
using orvane::testing::TempDir;

class RunLimitsTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeTools fake{dir.path()};
    Path adb = fake.install_adb();

    OsResult<Captured> run(const json& answer, const RunLimits& limits) {
        fake.set_scenario({{"default", answer}});
        ProcessSpec spec;
        spec.program = adb;
        spec.args = {"shell", "x"};
        return run_captured(spec, limits);
    }
};

TEST_F(RunLimitsTest, AHangingToolAndItsTreeAreKilledAtTheTimeLimit) {
    // The tool starts a process of its own (which listens on a port), then
    // hangs. The limit leaves it time to start that process, even under wine.
    auto start = std::chrono::steady_clock::now();
    auto r = run({{"helper", "grandchild"}, {"delay_ms", 600000}}, RunLimits{5s, 1 << 20});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::timed_out);
    EXPECT_EQ(r.error().text, "adb timed out after 5 s");
    EXPECT_LT(took, 25s);

    auto port = fake.var("grandchild");
    ASSERT_TRUE(port) << "the tool's own child never started";
    auto port_number = static_cast<std::uint16_t>(std::stoi(*port));
    EXPECT_TRUE(testing::wait_until([&] { return !orvane::testing::port_accepts(port_number); }))
        << "the tool's own child outlived the time limit";
}

TEST_F(RunLimitsTest, AFloodingToolIsKilledPastTheOutputCap) {
    const std::size_t cap = 1 << 20;
    struct Case {
        const char* stream;
        std::optional<long long> bytes;  // per stream; none: for ever
        bool ok;
    } cases[] = {
        {"stdout", std::nullopt, false},
        {"stderr", std::nullopt, false},
        {"both", std::nullopt, false},
        // Both streams count together: exactly the cap is still allowed, one
        // byte more is not.
        {"both", cap / 2, true},
        {"both", cap / 2 + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " " + (c.bytes ? std::to_string(*c.bytes) : "endless"));
        json flood = {{"stream", c.stream}};
        if (c.bytes) flood["bytes"] = *c.bytes;
        auto r = run({{"flood", flood}}, RunLimits{60s, cap});
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().text);
        if (c.ok) {
            EXPECT_TRUE(r->status.success());
            EXPECT_EQ(r->out.size() + r->err.size(), cap);
        } else {
            EXPECT_EQ(r.error().kind, ErrorKind::too_much_output);
            EXPECT_EQ(r.error().text, "adb wrote more than 1 MiB of output");
        }
    }
}

TEST(RunLimits, AChildThatClosesItsOutputAndLingersTimesOut) {
    // Both pipes are closed long before the child ends: the limit covers the
    // wait for its exit too.
    auto r = run_captured(testing::child_spec({"quiet", "600000"}), RunLimits{1500ms, 1 << 20});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::timed_out);
    EXPECT_EQ(r.error().text, "os_test_child timed out after 1500 ms");
}

TEST(RunLimits, AQuickChildIsUnaffected) {
    auto r = run_captured(testing::child_spec({"exit", "3"}), RunLimits{60s, 16});
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->status.code, 3);
}

}  // namespace
}  // namespace orvane::os
