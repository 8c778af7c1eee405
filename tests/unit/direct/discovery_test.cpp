// Emulator discovery files, the endpoint choice among them, and `wm size`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "direct/discovery.hpp"
#include "display/display.hpp"
#include "platform/os.hpp"

namespace orvane {
namespace {

// The limit is inclusive: 65535 passes with a maximum of 65535 and 65536 gives nothing. One
// leading plus and leading zeros are accepted, while blanks, a minus or a second plus make the
// whole text invalid. The row of nines exceeds 64 bits, so a parser that let its sum wrap round
// could return a value here instead of nothing.
TEST(ParseDecimal, Table) {
    struct Case {
        std::string_view text;
        std::uint64_t max;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 65535, 0},          {"5554", 65535, 5554},   {"+5554", 65535, 5554}, {"65535", 65535, 65535},
        {"00012", 65535, 12},     {"65536", 65535, {}},    {"", 65535, {}},        {"+", 65535, {}},
        {"-1", 65535, {}},        {"55x4", 65535, {}},     {" 1", 65535, {}},      {"++1", 65535, {}},
        {"4294967295", 0xFFFFFFFF, 4294967295u}, {"4294967296", 0xFFFFFFFF, {}},
        {"99999999999999999999999", 0xFFFFFFFF, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(parse_decimal(c.text, c.max), c.value);
    }
}

TEST(Utf8, WellFormedOnly) {
    EXPECT_TRUE(is_valid_utf8("port.serial=5554\n"));
    // Accepted input includes three-byte characters and a four-byte one, so the checks below
    // cannot be met by refusing everything outside ASCII.
    EXPECT_TRUE(is_valid_utf8("名字=值 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xFF"));
    // C0 AF would decode to 0x2F, the slash, which has a one-byte form; only the shortest form of
    // a character is well formed.
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    // E4 opens a three-byte sequence, and the text ends after one of its two continuation bytes.
    EXPECT_FALSE(is_valid_utf8("ab\xE4\xBD"));         // cut
}

// Repeated keys follow different rules by kind. A later number replaces the earlier one even when
// it is bad, so 5554 followed by 55x4 leaves no port, while an empty token leaves the earlier
// token standing. A missing token is the empty string, but a missing command line is nullopt.
TEST(DiscoveryFile, KeysAndRepeats) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::uint16_t> serial, grpc;
        std::string token;
        std::optional<std::string> cmdline;
    } cases[] = {
        {"plain", "port.serial=5554\ngrpc.port=8554\ngrpc.token=abc\ncmdline=emulator -avd X\n", 5554, 8554,
         "abc", "emulator -avd x"},
        {"CRLF and spaces", "  port.serial = 5554 \r\ngrpc.port=\t8554\r\ngrpc.token = a b \r\n", 5554, 8554,
         "a b", std::nullopt},
        {"value split at the first =", "grpc.token=a=b==\n", {}, {}, "a=b==", {}},
        {"line without = ignored", "port.serial\ngrpc.port=1\n", {}, 1, "", {}},
        {"keys are case-sensitive", "Port.Serial=5554\nGRPC.PORT=1\n", {}, {}, "", {}},
        {"later number replaces", "port.serial=1\nport.serial=5554\n", 5554, {}, "", {}},
        {"bad number after a good one", "port.serial=5554\nport.serial=55x4\n", {}, {}, "", {}},
        {"port above 65535", "grpc.port=65536\n", {}, {}, "", {}},
        {"empty token changes nothing", "grpc.token=abc\ngrpc.token=\n", {}, {}, "abc", {}},
        {"later token replaces", "grpc.token=abc\ngrpc.token=def\n", {}, {}, "def", {}},
        {"last cmdline decides", "cmdline=-no-window\ncmdline=emulator\n", {}, {}, "", "emulator"},
        {"cmdline lower-cased", "cmdline=E -NO-WINDOW\n", {}, {}, "", "e -no-window"},
        {"no final newline", "grpc.port=+8554", {}, 8554, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = parse_discovery_file(c.text);
        EXPECT_EQ(f.serial_port, c.serial);
        EXPECT_EQ(f.grpc_port, c.grpc);
        EXPECT_EQ(f.token, c.token);
        EXPECT_EQ(f.cmdline, c.cmdline);
    }
}

// A candidate needs the serial port asked for, a gRPC port and a token that is not empty. Being
// headless does not stop it from being yielded: it is only marked here, and find_emulator_endpoint
// leaves it out later. The capital -NO-WINDOW is recognised because the parser lower-cases the
// command line.
TEST(DiscoveryFile, CandidateRules) {
    struct Case {
        const char* name;
        std::string text;
        bool yields;
        bool headless;
    } cases[] = {
        {"complete", "port.serial=5554\ngrpc.port=8554\ngrpc.token=t\n", true, false},
        {"other console", "port.serial=5556\ngrpc.port=8554\ngrpc.token=t\n", false, false},
        {"no token", "port.serial=5554\ngrpc.port=8554\n", false, false},
        {"empty token", "port.serial=5554\ngrpc.port=8554\ngrpc.token=\n", false, false},
        {"no grpc port", "port.serial=5554\ngrpc.token=t\n", false, false},
        {"serial spoiled by a later 55x4", "port.serial=5554\nport.serial=55x4\ngrpc.port=1\ngrpc.token=t\n", false,
         false},
        {"-no-window in capitals", "port.serial=5554\ngrpc.port=1\ngrpc.token=t\ncmdline=emulator -NO-WINDOW\n", true,
         true},
        {"-headless", "port.serial=5554\ngrpc.port=1\ngrpc.token=t\ncmdline=qemu -headless -avd\n", true, true},
        {"window shown", "port.serial=5554\ngrpc.port=1\ngrpc.token=t\ncmdline=emulator -qt-hide-window\n", true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 42 stands in for the file's write time. It has to come back unchanged in last_write,
        // since that is what sort_candidates orders by.
        auto cand = endpoint_candidate(parse_discovery_file(c.text), 5554, 42);
        ASSERT_EQ(cand.has_value(), c.yields);
        // Cases that rightly yield nothing end here, before the candidate is dereferenced.
        if (!cand) continue;
        EXPECT_EQ(cand->headless, c.headless);
        EXPECT_EQ(cand->last_write, 42);
        EXPECT_EQ(cand->token, "t");
    }
}

TEST(DiscoveryFile, SortNewestFirstKeepingTies) {
    // The times are 5, 9, 5, 9 and -1, so both pairs of equal times have another entry between
    // them in the input.
    std::vector<EndpointCandidate> c = {{5, "a", 1, false}, {9, "b", 2, false}, {5, "c", 3, false},
                                        {9, "d", 4, false}, {-1, "e", 5, false}};
    sort_candidates(c);
    std::string order;
    for (const auto& x : c) order += x.token;
    // The two files at time 9 come first as b, d, then those at 5 as a, c, then e at -1. An
    // unstable sort could swap the letters within a pair.
    EXPECT_EQ(order, "bdace");
}

// ---------------------------------------------------------------- folders

class DiscoveryFolders : public ::testing::Test {
protected:
    // Each test works in a folder of its own under the system's temporary folder, so tests running
    // side by side do not see each other's files. A failed ASSERT in here keeps the test body from
    // running.
    void SetUp() override {
        std::uint8_t id[8];
        ASSERT_TRUE(os::random_bytes(id));
        std::string name = "orvane-discovery-";
        // Only the low four bits of each byte are used, so eight bytes give eight hex digits: 0x3A
        // adds the letter a.
        for (auto b : id) name += "0123456789abcdef"[b & 15];
        root_ = os::temp_dir() / name;
        (void)os::remove_tree(root_);
        a_ = root_ / "a";
        b_ = root_ / "b";
        ASSERT_TRUE(os::create_dirs(a_));
        ASSERT_TRUE(os::create_dirs(b_));
    }
    // GoogleTest calls this even when a test body left early through an ASSERT, so the folder does
    // not stay behind.
    void TearDown() override { (void)os::remove_tree(root_); }

    // A discovery file for console 5554 written at base time + age.
    void write(const os::Path& folder, const std::string& name, std::uint16_t grpc_port,
               const std::string& token, int seconds, bool headless = false) {
        // The serial port is fixed, so every file written here is a complete candidate for 5554,
        // and a test can only miss it by its name, its age, the headless flag or the console asked
        // for.
        const std::string text = "port.serial=5554\ngrpc.port=" + std::to_string(grpc_port) +
                                 "\ngrpc.token=" + token + "\ncmdline=emulator -avd A" +
                                 (headless ? " -no-window" : "") + "\n";
        const os::Path p = folder / name;
        ASSERT_TRUE(os::write_file(p, text));
        // The time has to be set after the content, because writing the file gives it the current
        // time.
        set_time(p, seconds);
    }
    void set_time(const os::Path& p, int seconds) {
        std::filesystem::last_write_time(p, base_ + std::chrono::seconds(seconds));
    }

    // A port nobody listens on.
    static std::uint16_t closed_port() {
        // Port 0 lets the system pick a free port. The listener is a local of this function, so
        // only the number leaves it.
        auto l = os::Listener::bind_loopback(0);
        EXPECT_TRUE(l);
        return l->port();
    }

    os::Path root_, a_, b_;
    // Taken once per test, so the offsets of all its files compare exactly: a file at 10 is ten
    // seconds newer than one at 0, whichever was written first. An hour back keeps these small
    // offsets in the past.
    std::filesystem::file_time_type base_ = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
};

// All four files hold a complete candidate, so nothing but the file name can decide which of them
// is read.
TEST_F(DiscoveryFolders, OnlyLowerCaseIniFilesAreRead) {
    write(a_, "upper.INI", 1, "upper", 0);
    write(a_, "backup.ini.bak", 2, "bak", 0);
    write(a_, "plain.txt", 3, "txt", 0);
    write(a_, "good.ini", 4, "good", 0);
    auto c = collect_candidates({a_}, 5554);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].token, "good");
}

TEST_F(DiscoveryFolders, UnreadableEntriesAndMissingFoldersAreSkipped) {
    // A lone E9 byte is not valid UTF-8. The whole file is dropped for it, although its port lines
    // could be read.
    ASSERT_TRUE(os::write_file(a_ / "latin1.ini", "port.serial=5554\ngrpc.port=1\ngrpc.token=caf\xE9\n"));
    ASSERT_TRUE(os::create_dirs(a_ / "folder.ini"));
    write(b_, "good.ini", 7, "good", 0);
    // The missing folder comes first and the good file last, so a search that gave up at the first
    // failure would find nothing.
    auto c = collect_candidates({root_ / "missing", a_, b_}, 5554);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].token, "good");
}

// Folders are not compared with each other, so a caller that lists one twice gets its files twice.
TEST_F(DiscoveryFolders, SameFolderTwiceYieldsEachFileTwice) {
    write(a_, "x.ini", 1, "x", 0);
    EXPECT_EQ(collect_candidates({a_, a_}, 5554).size(), 2u);
}

TEST_F(DiscoveryFolders, NewestAnsweringCandidateWins) {
    // Both listeners live until the end of the test, so both ports can answer and only the file
    // times decide.
    auto old_l = os::Listener::bind_loopback(0);
    auto new_l = os::Listener::bind_loopback(0);
    ASSERT_TRUE(old_l && new_l);
    write(a_, "old.ini", old_l->port(), "old", 0);
    write(a_, "new.ini", new_l->port(), "new", 10);
    EXPECT_EQ(find_emulator_endpoint(5554, {a_}), (EmulatorEndpoint{new_l->port(), "new"}));
}

TEST_F(DiscoveryFolders, CandidateThatDoesNotAnswerIsPassedOver) {
    auto old_l = os::Listener::bind_loopback(0);
    ASSERT_TRUE(old_l);
    write(a_, "old.ini", old_l->port(), "old", 0);
    // The stale file is newer and therefore comes first in the order; the search has to go on to
    // the next candidate after the failed probe.
    write(a_, "stale.ini", closed_port(), "stale", 10);
    EXPECT_EQ(find_emulator_endpoint(5554, {a_}), (EmulatorEndpoint{old_l->port(), "old"}));
}

TEST_F(DiscoveryFolders, HeadlessCandidatesAreNeverProbed) {
    auto headless_l = os::Listener::bind_loopback(0);
    ASSERT_TRUE(headless_l);
    // This candidate is newer and has a live listener, so it would win if it were considered at
    // all.
    write(a_, "new.ini", headless_l->port(), "new", 10, /*headless=*/true);
    const std::uint16_t older_port = closed_port();
    write(a_, "old.ini", older_port, "old", 0);

    std::vector<std::uint16_t> probed;
    // The wrapper notes the port and then runs the real probe, so the search sees true answers. It
    // also pins the 150 ms that each probe is given.
    auto probe = [&](std::uint16_t port, std::chrono::milliseconds timeout) {
        EXPECT_EQ(timeout, std::chrono::milliseconds(150));
        probed.push_back(port);
        return probe_loopback_port(port, timeout);
    };
    // The older, windowed one is probed; it does not answer, so there is none.
    EXPECT_EQ(find_emulator_endpoint(5554, {a_}, probe), std::nullopt);
    EXPECT_EQ(probed, std::vector<std::uint16_t>{older_port});
}

TEST_F(DiscoveryFolders, EqualTimesKeepFolderOrder) {
    auto la = os::Listener::bind_loopback(0);
    auto lb = os::Listener::bind_loopback(0);
    ASSERT_TRUE(la && lb);
    // The file in b is written first, so a result that followed the order of writing would fail
    // the first check below. Swapping the folder list must swap the winner.
    write(b_, "emu.ini", lb->port(), "from-b", 5);
    write(a_, "emu.ini", la->port(), "from-a", 5);
    EXPECT_EQ(find_emulator_endpoint(5554, {a_, b_})->token, "from-a");
    EXPECT_EQ(find_emulator_endpoint(5554, {b_, a_})->token, "from-b");
}

TEST_F(DiscoveryFolders, NothingForAnotherConsole) {
    auto l = os::Listener::bind_loopback(0);
    ASSERT_TRUE(l);
    write(a_, "emu.ini", l->port(), "t", 0);
    EXPECT_EQ(find_emulator_endpoint(5556, {a_}), std::nullopt);
    // An empty folder list is valid input and finds nothing.
    EXPECT_EQ(find_emulator_endpoint(5554, {}), std::nullopt);
}

// ---------------------------------------------------------------- wm size

TEST(ParseWmSize, Table) {
    // Both lines are present at once, and the prefix alone selects which size is returned.
    const std::string both = "Physical size: 1080x2400\nOverride size: 720x1600\n";
    using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    struct Case {
        const char* name;
        std::string text;
        std::string prefix;
        Size size;
    } cases[] = {
        {"override", both, "Override size:", std::pair{720u, 1600u}},
        {"physical", both, "Physical size:", std::pair{1080u, 2400u}},
        {"spaces around numbers and x", "Physical size:  1080 x 2400 \r\n", "Physical size:", std::pair{1080u, 2400u}},
        {"indented line", "   Physical size: 1x2", "Physical size:", std::pair{1u, 2u}},
        {"capital X", "Physical size: 1080X2400\n", "Physical size:", {}},
        {"nothing after x", "Physical size: 1080x\n", "Physical size:", {}},
        {"bad line then good", "Physical size: 10x1a\nPhysical size: 3x4\n", "Physical size:", std::pair{3u, 4u}},
        {"prefix is case-sensitive", "physical size: 1x2\n", "Physical size:", {}},
        {"short line", "Physical\n", "Physical size:", {}},
        {"plus sign", "Physical size: +1x+2", "Physical size:", std::pair{1u, 2u}},
        {"overflow", "Physical size: 4294967296x1", "Physical size:", {}},
        {"no override", "Physical size: 1080x2400", "Override size:", {}},
        {"empty", "", "Physical size:", {}},
    };
    // A matching line that cannot be parsed does not end the search: 10x1a is passed over and 3x4
    // is returned. Each number must fit 32 bits, so 4294967296, which is 2 to the power 32, is
    // refused instead of becoming 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_wm_size(c.text, c.prefix), c.size);
    }
}

// The serial decides whether the direct pipeline may run at all.
TEST(Discovery, ConsolePortOfTheSerial) {
    const struct {
        const char* serial;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"emulator-5554", 5554}, {"emulator-+5554", 5554}, {"emulator-0", 0},       {"emulator-65535", 65535},
        {"emulator-", {}},       {"emulator-+", {}},       {"emulator--5554", {}}, {"emulator-70000", {}},
        {"emulator-65536", {}},  {"emulator-55a4", {}},    {"emulator- 5554", {}}, {"127.0.0.1:5555", {}},
        {"Emulator-5554", {}},   {"emulator-++5554", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(emulator_console_port(c.serial), c.port) << c.serial;
}

}  // namespace
}  // namespace orvane
