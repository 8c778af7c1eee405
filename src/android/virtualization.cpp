#include "android/virtualization.hpp"

#include <chrono>

#include "shell/answers.hpp"

namespace orvane {

namespace {

// dism's code for success that needs a restart, and Windows' code for an
// operation the user cancelled (the consent prompt declined).
constexpr int kRestartNeeded = 3010;
// The number also stands as a literal in the command of virtualization_powershell_args, as 3010
// does in the script; they must change together.
constexpr int kCancelled = 1223;

// The consent prompt waits for the user, then dism runs twice; both may take
// minutes. The bound is only against a PowerShell that never ends.
const os::RunLimits kElevationLimits{std::chrono::minutes(30), std::size_t{1} << 20};

// $LASTEXITCODE is saved after each dism run because the next one overwrites it, and the second
// feature is tried even when the first fails. 'Stop' sends cmdlet errors to the catch block. For
// the pair (r1, r2), (0, 3010) and (3010, 5) exit 3010, (0, 5) exits 0 and (5, 0) exits 5.
constexpr std::string_view kElevatedScript =
    "$ErrorActionPreference = 'Stop'\r\n"
    "try {\r\n"
    "  Write-Host '正在开启 Windows 虚拟机监控程序平台，请稍候...'\r\n"
    "  $dism = Join-Path ([Environment]::SystemDirectory) 'dism.exe'\r\n"
    "  & $dism /online /enable-feature /featurename:HypervisorPlatform /all /norestart\r\n"
    "  $r1 = $LASTEXITCODE\r\n"
    "  & $dism /online /enable-feature /featurename:VirtualMachinePlatform /all /norestart\r\n"
    "  $r2 = $LASTEXITCODE\r\n"
    "} catch {\r\n"
    "  Write-Host $_.Exception.Message\r\n"
    "  exit 1\r\n"
    "}\r\n"
    "if ($r1 -eq 0 -and $r2 -eq 0) { exit 0 }\r\n"
    "if ($r1 -eq 3010) { exit 3010 }\r\n"
    "if ($r2 -eq 3010 -and $r1 -eq 0) { exit 3010 }\r\n"
    "if ($r1 -eq 0) { exit 0 }\r\n"
    "exit $r1\r\n";

// The fixed UTF-8 text as UTF-16LE bytes, the form -EncodedCommand takes.
std::string utf16le(std::string_view utf8) {
    std::string out;
    auto unit = [&out](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the number of following bytes, each adding six bits. For 正 (E6 AD
        // A3) extra is 2 and c goes 0x06, 0x1AD, 0x6B63, written as the bytes 63 6B.
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        std::uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        if (c >= 0x10000) {
            // Code points above the 16-bit range need a surrogate pair: 0x1F600 leaves 0xF600
            // after the subtraction and becomes D83D DE00.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// Three bytes make four digits, and a short last group is padded with "=". The two bytes 24 00,
// "$" in UTF-16LE, become "JAA=".
std::string base64(std::string_view bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

}  // namespace

std::string_view elevated_virtualization_script() { return kElevatedScript; }

// Base64 has no quotes, spaces or line breaks, so the script fits between single quotes with its
// Chinese text intact. -PassThru yields the process object and -Wait holds until it has ended;
// without both, $p.ExitCode would not be usable.
std::vector<std::string> virtualization_powershell_args() {
    const std::string command =
        "try { $p = Start-Process -FilePath (Join-Path ([Environment]::SystemDirectory) "
        "'WindowsPowerShell\\v1.0\\powershell.exe') -ArgumentList "
        "'-NoProfile','-ExecutionPolicy','Bypass','-EncodedCommand','" +
        base64(utf16le(kElevatedScript)) +
        "' -Verb RunAs -Wait -PassThru; exit $p.ExitCode } "
        "catch { [Console]::Error.WriteLine($_.Exception.Message); exit 1223 }";
    return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", command};
}

// 0 and 3010 share one text because it asks for a restart anyway. For 1223 the fixed text replaces
// whatever standard error said; other codes show that text when there is some, otherwise the
// number and the manual way.
Result<std::string> virtualization_answer(int exit_code, std::string_view stderr_text) {
    if (exit_code == 0 || exit_code == kRestartNeeded) return std::string(kVirtualizationDoneText);
    if (exit_code == kCancelled)
        return err("已取消管理员授权，未能开启虚拟化。请重新点击并在系统弹窗中选「是」。");
    const std::string code = std::to_string(exit_code);
    if (!stderr_text.empty()) return err("开启虚拟化失败（" + code + "）：" + std::string(stderr_text));
    return err("开启虚拟化未完成（错误码 " + code +
               "），可点击「手动打开 Windows 功能」勾选「Windows 虚拟机监控程序平台」后重启。");
}

Result<std::string> kvm_answer(os::VirtualizationRoute route) {
    switch (route) {
        case os::VirtualizationRoute::kvm_ready:
            return std::string("KVM 虚拟化加速已可用，无需再开启。请点击「重新连接」启动手机。");
        case os::VirtualizationRoute::kvm_no_access:
            return err(
                "当前用户无权使用 /dev/kvm。请把用户加入 kvm 组（sudo usermod -aG kvm $USER），"
                "重新登录后再打开奥凡。");
        // enable_virtualization_blocking handles windows_features before calling here; the case is
        // listed so that the switch names it, and it shares the missing-KVM text.
        case os::VirtualizationRoute::kvm_missing:
        case os::VirtualizationRoute::windows_features:
            break;
    }
    return err(
        "找不到 /dev/kvm。请在 BIOS/UEFI 设置中开启 CPU 虚拟化（Intel VT-x 或 AMD-V），"
        "并加载 kvm_intel 或 kvm_amd 模块（sudo modprobe kvm_intel 或 sudo modprobe kvm_amd），"
        "然后再打开奥凡。");
}

Result<std::string> enable_virtualization_with(const os::Path& powershell) {
    Command command(powershell);
    for (const auto& a : virtualization_powershell_args()) command.arg(a);
    auto ran = os::run_captured(command, kElevationLimits);
    if (!ran) return err("启动管理员授权失败：" + tool_failure_text(command.program, kElevationLimits, ran.error()));
    const int code = ran->status.code.value_or(-1);
    return virtualization_answer(code, trim_white_space(lossy_utf8(ran->err)));
}

Result<std::string> enable_virtualization_blocking() {
    const auto route = os::virtualization_route();
    // The route is settled first, so PowerShell is not looked up on a host that takes a KVM route.
    if (route != os::VirtualizationRoute::windows_features) return kvm_answer(route);
    auto powershell = os::system_tool("powershell");
    if (!powershell) return err("启动管理员授权失败：PowerShell is not available on this system");
    return enable_virtualization_with(*powershell);
}

void answer_enable_virtualization(shell::CommandCall& call) {
    auto answer = enable_virtualization_blocking();
    if (!answer) return (void)shell::answer_error(call, answer.error());
    call.responder.resolve(shell::Json(*answer));
}

}  // namespace orvane
