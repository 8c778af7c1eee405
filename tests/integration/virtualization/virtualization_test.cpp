// Turning on virtualisation: PowerShell's exit codes as answers, run against
// the fake tool playing powershell (natively and under wine), its command
// line's fixed parts, the elevated script's exit-code table, and the KVM
// answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "android/virtualization.hpp"
#include "fakes/fake_tool/fake_tools.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::FakeTools;
using testing::TempDir;

// Expected for exit codes 0 and 3010 alike; anything written to stderr is ignored for both.
const std::string kDone = "已成功开启 Windows 虚拟化加速！请重启电脑后再打开奥凡。";
const std::string kCancelled = "已取消管理员授权，未能开启虚拟化。请重新点击并在系统弹窗中选「是」。";
// The expected error when the exit code is neither a success nor 1223 and stderr is empty or only
// whitespace. The code is passed as text, so negative codes keep their sign.
std::string unfinished(const std::string& code) {
    return "开启虚拟化未完成（错误码 " + code +
           "），可点击「手动打开 Windows 功能」勾选「Windows 虚拟机监控程序平台」后重启。";
}

// What the elevated PowerShell is given, decoded from base64 and UTF-16LE.
std::string decode_encoded_command(std::string_view b64) {
    // Maps a base64 character to its six bits: 'A' gives 0, 'a' 26, '0' 52. Everything else,
    // including the '=' padding, gives -1.
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string bytes;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : b64) {
        int v = value(c);
        // Padding ends the decoding, and bits still short of a whole byte are dropped.
        if (v < 0) break;
        // Old bits are not cleared from acc: they drift upwards and the 0xFF mask below cuts them
        // off. For "JAA=", J (9) and A (0) make 12 bits; shifting 576 right by 4 gives 0x24. The
        // next A completes 0x00, and the pair 24 00 is '$' in UTF-16LE.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    std::string utf8;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The low byte comes first. The casts to unsigned char keep bytes from 0x80 up from being
        // sign-extended into the upper half.
        std::uint32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (u < 0x80) {
            utf8 += static_cast<char>(u);
        } else if (u < 0x800) {
            utf8 += static_cast<char>(0xC0 | (u >> 6));
            utf8 += static_cast<char>(0x80 | (u & 0x3F));
        } else {  // the script has no characters beyond the BMP
            // Three bytes, as for 正: U+6B63 becomes E6 AD A3.
            utf8 += static_cast<char>(0xE0 | (u >> 12));
            utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return utf8;
}

TEST(Virtualization, CommandLineIsFixed) {
    TempDir dir;
    FakeTools fake{dir.path()};
    const os::Path powershell = fake.install(dir.path() / "it's a folder", "powershell");
    fake.set_scenario({{"default", {{"exit", 0}}}});
    ASSERT_EQ(enable_virtualization_with(powershell).value_or("error"), kDone);

    const std::string before =
        "try { $p = Start-Process -FilePath (Join-Path ([Environment]::SystemDirectory) "
        "'WindowsPowerShell\\v1.0\\powershell.exe') -ArgumentList "
        "'-NoProfile','-ExecutionPolicy','Bypass','-EncodedCommand','";
    const std::string after =
        "' -Verb RunAs -Wait -PassThru; exit $p.ExitCode } catch { "
        "[Console]::Error.WriteLine($_.Exception.Message); exit 1223 }";
    auto calls = fake.calls("powershell");
    ASSERT_EQ(calls.size(), 1u);
    const auto& args = calls[0];
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
    const std::string& command = args[4];
    ASSERT_GT(command.size(), before.size() + after.size());
    EXPECT_EQ(command.substr(0, before.size()), before);
    EXPECT_EQ(command.substr(command.size() - after.size()), after);
    const std::string encoded = command.substr(before.size(), command.size() - before.size() - after.size());
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    const std::string script = decode_encoded_command(encoded);
    // Both features, in this order, each result kept for the decision.
    const auto hypervisor = script.find("/featurename:HypervisorPlatform /all /norestart\r\n  $r1 = $LASTEXITCODE");
    const auto vm = script.find("/featurename:VirtualMachinePlatform /all /norestart\r\n  $r2 = $LASTEXITCODE");
    EXPECT_NE(hypervisor, std::string::npos) << script;
    EXPECT_NE(vm, std::string::npos) << script;
    EXPECT_LT(hypervisor, vm);
    // Neither the program's folder nor anything else of the host is in it.
    EXPECT_EQ(command.find("it's"), std::string::npos);
}

// The elevated script's closing lines decide its exit code from the two dism
// results: `if (<$rN -eq V joined by -and>) { exit X }` and a final `exit $r1`.
// No PowerShell runs here, so those lines are evaluated as written, for every
// row of the table the answers rely on (3010: done, needs a restart).
std::optional<int> script_exit_code(const std::string& script, int r1, int r2) {
    auto value = [&](std::string_view v) -> std::optional<int> {
        if (v == "$r1") return r1;
        if (v == "$r2") return r2;
        int n = 0;
        for (char c : v) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        return v.empty() ? std::nullopt : std::optional<int>(n);
    };
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < script.size();) {
        auto end = script.find("\r\n", at);
        if (end == std::string::npos) end = script.size();
        lines.push_back(script.substr(at, end - at));
        at = end + 2;
    }
    auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("if ("); });
    for (auto it = first; it != lines.end(); ++it) {
        std::string_view line = *it;
        if (line.starts_with("exit ")) return value(line.substr(5));
        const std::string_view open = "if (", close = ") { exit ";
        const auto mid = line.find(close);
        if (!line.starts_with(open) || mid == std::string_view::npos || !line.ends_with(" }")) {
            ADD_FAILURE() << "a decision line of another form: " << line;
            return std::nullopt;
        }
        std::string_view condition = line.substr(open.size(), mid - open.size());
        bool holds = true;
        for (;;) {
            const auto and_at = condition.find(" -and ");
            std::string_view term = condition.substr(0, and_at);
            const auto eq = term.find(" -eq ");
            if (eq == std::string_view::npos) {
                ADD_FAILURE() << "a condition of another form: " << term;
                return std::nullopt;
            }
            auto left = value(term.substr(0, eq)), right = value(term.substr(eq + 5));
            if (!left || !right) {
                ADD_FAILURE() << "an operand of another form: " << term;
                return std::nullopt;
            }
            holds = holds && *left == *right;
            if (and_at == std::string_view::npos) break;
            condition = condition.substr(and_at + 6);
        }
        if (holds) {
            auto exit = line.substr(mid + close.size());
            return value(exit.substr(0, exit.size() - 2));
        }
    }
    ADD_FAILURE() << "the script ends without an exit";
    return std::nullopt;
}

TEST(Virtualization, ScriptExitCodeFollowsBothDismResults) {
    TempDir dir;
    FakeTools fake{dir.path()};
    const os::Path powershell = fake.install(dir.path() / "bin", "powershell");
    fake.set_scenario({{"default", {{"exit", 0}}}});
    ASSERT_TRUE(enable_virtualization_with(powershell));
    auto calls = fake.calls("powershell");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 5u);
    const std::string& command = calls[0][4];
    const std::string marker = "'-EncodedCommand','";
    const auto from = command.find(marker);
    ASSERT_NE(from, std::string::npos) << command;
    const std::string script = decode_encoded_command(command.substr(from + marker.size()));

    const struct {
        int r1, r2, exit;
    } table[] = {
        {0, 0, 0},          // both on
        {3010, 0, 3010},    // the first needs a restart
        {3010, 5, 3010},    // ... whatever the second did
        {3010, 3010, 3010},
        {0, 3010, 3010},    // only the second needs a restart
        {0, 5, 0},          // the second failing alone still counts as done
        {5, 0, 5},          // the first failing is the answer
        {5, 3010, 5},
        {1, 1, 1},
    };
    for (const auto& row : table) {
        EXPECT_EQ(script_exit_code(script, row.r1, row.r2), std::optional<int>(row.exit))
            << "r1 " << row.r1 << ", r2 " << row.r2;
    }
}

TEST(Virtualization, ExitCodesBecomeAnswers) {
    TempDir dir;
    FakeTools fake{dir.path()};
    const os::Path powershell = fake.install(dir.path() / "bin", "powershell");
    struct Case {
        int exit;
        std::string stderr_text;
        bool ok;
        std::string answer;
    };
    // Stderr is quoted only for a failure, and trimmed first: "  Access is denied.\r\n" loses its
    // spaces and line end, and " \r\n" counts as empty.
    std::vector<Case> cases = {
        {0, "", true, kDone},
        {0, "a warning\n", true, kDone},
        {5, "  Access is denied.\r\n", false, "开启虚拟化失败（5）：Access is denied."},
        {2, "", false, unfinished("2")},
        {87, " \r\n", false, unfinished("87")},
    };
    // Exit codes past 255, and negative ones (a crashed process), exist only
    // on Windows; elsewhere AnswerTable covers them.
    if (os::host().exe_suffix == ".exe") {
        cases.push_back({3010, "", true, kDone});
        cases.push_back({1223, "The operation was canceled by the user.\r\n", false, kCancelled});
        cases.push_back({1223, "", false, kCancelled});
        cases.push_back({-1073741819, "", false, unfinished("-1073741819")});
    }
    for (const auto& c : cases) {
        fake.set_scenario({{"default", {{"exit", c.exit}, {"stderr", c.stderr_text}}}});
        auto answer = enable_virtualization_with(powershell);
        // Must hold before the next line chooses between value and error.
        ASSERT_EQ(answer.ok(), c.ok) << c.exit;
        EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer) << c.exit;
    }

    // A program that cannot be started has an answer of its own. The system's error text differs
    // between hosts, so only the opening words and the "(os error" marker are checked.
    auto missing = enable_virtualization_with(dir.path() / "none" / "powershell.exe");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("启动管理员授权失败：", 0), 0u) << missing.error();
    EXPECT_NE(missing.error().find("(os error"), std::string::npos) << missing.error();
}

TEST(Virtualization, AnswerTable) {
    // Codes a real run can give but the fake cannot on every host.
    EXPECT_EQ(*virtualization_answer(3010, ""), kDone);
    // Code 1223 has a fixed answer, so its stderr is not quoted as it would be for code 5.
    EXPECT_EQ(virtualization_answer(1223, "The operation was canceled by the user.").error(), kCancelled);
    EXPECT_EQ(virtualization_answer(-1, "").error(), unfinished("-1"));
    // The lowest int, written as a subtraction because 2147483648 itself does not fit an int.
    EXPECT_EQ(virtualization_answer(-2147483647 - 1, "boom").error(), "开启虚拟化失败（-2147483648）：boom");
    EXPECT_EQ(*virtualization_answer(3010, "ignored"), kDone);
}

TEST(Virtualization, KvmAnswers) {
    using R = os::VirtualizationRoute;
    // Only the ready state is a success; the other two are errors that tell the user what to do.
    EXPECT_EQ(*kvm_answer(R::kvm_ready), "KVM 虚拟化加速已可用，无需再开启。请点击「重新连接」启动手机。");
    EXPECT_EQ(kvm_answer(R::kvm_no_access).error(),
              "当前用户无权使用 /dev/kvm。请把用户加入 kvm 组（sudo usermod -aG kvm $USER），"
              "重新登录后再打开奥凡。");
    EXPECT_EQ(kvm_answer(R::kvm_missing).error(),
              "找不到 /dev/kvm。请在 BIOS/UEFI 设置中开启 CPU 虚拟化（Intel VT-x 或 AMD-V），"
              "并加载 kvm_intel 或 kvm_amd 模块（sudo modprobe kvm_intel 或 sudo modprobe kvm_amd），"
              "然后再打开奥凡。");

    // Where KVM is the way, the command answers from the machine's state and
    // runs nothing: no fake is installed, and none could be found anyway.
    const R route = os::virtualization_route();
    // The skip comes after the fixed texts, so those are checked on Windows too.
    if (route == R::windows_features) GTEST_SKIP() << "Windows runs PowerShell instead";
    auto answer = enable_virtualization_blocking();
    // Built from the route just read, so the comparison holds whether this machine's KVM is ready,
    // forbidden or missing.
    auto expected = kvm_answer(route);
    ASSERT_EQ(answer.ok(), expected.ok());
    EXPECT_EQ(answer.ok() ? *answer : answer.error(), expected.ok() ? *expected : expected.error());
}

}  // namespace
}  // namespace orvane
