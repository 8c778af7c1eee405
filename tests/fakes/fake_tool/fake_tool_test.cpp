// The fake tool's own rules, which later tests build on: matching by role,
// wildcards, call number, uses and state; placeholders; files; the fallbacks.
#include <gtest/gtest.h>

#include "fakes/fake_tool/fake_tools.hpp"

namespace orvane::testing {
namespace {

using nlohmann::json;

struct Ran {
    int code;
    std::string out, err;
};

// Runs the program to its end and gathers its output. A start that fails is recorded against the
// test and gives code -1, and so does a process that ends without an exit code, so neither can
// pass for one of the expected codes.
Ran run(const os::Path& program, std::vector<std::string> args) {
    os::ProcessSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    auto r = os::run_captured(spec);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    if (!r) return {-1, "", ""};
    return {r->status.code.value_or(-1), r->out, r->err};
}

TEST(FakeTool, AnswersByTheFirstFittingRule) {
    TempDir dir;
    FakeTools fake(dir.path());
    auto adb = fake.install_adb();
    auto curl = fake.install(dir.path() / "bin", "curl");
    auto out_file = dir.path() / "got.bin";
    // Rule order carries the boot sequence: booted is unset at first, so the second rule answers
    // twice and is used up, the third answers once and sets booted, and from then on the first
    // rule wins. The call-2 rule counts only calls that get as far as it: the getprop calls fit
    // its pattern too but were answered above, so install is its call 1 and the first push its
    // call 2.
    fake.set_scenario({
        {"rules",
         {
             {{"role", "adb"}, {"args", {"-s", "*", "shell", "getprop", "sys.boot_completed"}}, {"when", {{"booted", "1"}}},
              {"stdout", "1\n"}},
             {{"role", "adb"}, {"args", {"-s", "*", "shell", "getprop", "sys.boot_completed"}}, {"times", 2},
              {"stdout", "\n"}},
             {{"role", "adb"}, {"args", {"-s", "*", "shell", "getprop", "sys.boot_completed"}}, {"set", {{"booted", "1"}}},
              {"stdout", "0\n"}},
             {{"role", "adb"}, {"args", {"-s", "emulator-????", "**"}}, {"call", 2}, {"stderr", "second {serial}\n"},
              {"exit", 3}},
             {{"role", "adb"}, {"args", {"-s", "emulator-????", "**"}}, {"stdout", "{arg:2} on {serial}\n"}},
             {{"role", "curl"}, {"args", {"**", "-o", "*", "**"}},
              {"write", {{{"path", "{after:-o}"}, {"hex", "00ff 41"}}}},
              {"stdout_hex", "e4b8ad"}},
         }},
        {"default", {{"stdout", "default {env:ORVANE_FAKE_TEST_VAR}"}, {"exit", 5}}},
    });
    os::set_env_var("ORVANE_FAKE_TEST_VAR", "value");

    // The steps share the fake's stored counters and variables, so their order matters. The serial
    // emulator-55567 has five digits where the pattern has four question marks, so that call falls
    // to the default and its exit code 5.
    struct Step {
        os::Path program;
        std::vector<std::string> args;
        int code;
        std::string out, err;
    } steps[] = {
        {adb, {"-s", "emulator-5554", "shell", "getprop", "sys.boot_completed"}, 0, "\n", ""},
        {adb, {"-s", "emulator-5554", "shell", "getprop", "sys.boot_completed"}, 0, "\n", ""},
        {adb, {"-s", "emulator-5554", "shell", "getprop", "sys.boot_completed"}, 0, "0\n", ""},  // sets booted
        {adb, {"-s", "emulator-5554", "shell", "getprop", "sys.boot_completed"}, 0, "1\n", ""},
        {adb, {"-s", "emulator-5556", "install", "-r", "a b.apk"}, 0, "install on emulator-5556\n", ""},
        {adb, {"-s", "emulator-5556", "push", "x"}, 3, "", "second emulator-5556\n"},
        {adb, {"-s", "emulator-5556", "push", "x"}, 0, "push on emulator-5556\n", ""},
        {adb, {"-s", "emulator-55567", "push", "x"}, 5, "default value", ""},
        {curl, {"-L", "-o", os::path_text(out_file), "http://127.0.0.1/x"}, 0, "\xE4\xB8\xAD", ""},
    };
    for (const auto& s : steps) {
        std::string line;
        for (const auto& a : s.args) line += " " + a;
        SCOPED_TRACE(line);
        auto r = run(s.program, s.args);
        EXPECT_EQ(r.code, s.code);
        EXPECT_EQ(r.out, s.out);
        EXPECT_EQ(r.err, s.err);
    }
    // The blank in the hex text is skipped. The literal is split because \xffA would be read as
    // one longer escape, and the length 3 keeps the leading zero byte.
    EXPECT_EQ(os::read_file(out_file).value_or(""), std::string("\0\xff" "A", 3));
    EXPECT_EQ(fake.var("booted"), "1");
    auto journal = fake.journal();
    // Stops the test on a mismatch, since back() and index 4 below need these entries.
    ASSERT_EQ(journal.size(), std::size(steps));
    EXPECT_EQ(journal.back()["role"], "curl");
    EXPECT_EQ(fake.calls("adb")[4], (std::vector<std::string>{"-s", "emulator-5556", "install", "-r", "a b.apk"}));
    os::unset_env_var("ORVANE_FAKE_TEST_VAR");

    // Without a rule or a default the fake says so and fails.
    fake.set_scenario(json::object());
    auto r = run(adb, {"version"});
    EXPECT_EQ(r.code, 97);
    EXPECT_EQ(r.err, "fake_tool: no rule for adb version\n");
}

}  // namespace
}  // namespace orvane::testing
