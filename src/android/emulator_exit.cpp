/*
 * Words the emulator's start progress and explains why it exited. classify_emulator_exit looks for
 * an error line in the log, matches it against known causes, and falls back to the exit status,
 * with the line added if there is one. Host facts arrive as an AccelHost, so the choice of text
 * depends on the arguments alone.
 */
#include "android/emulator_exit.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

#include "android/process_helpers.hpp"

namespace orvane {

std::optional<std::string> boot_progress_text(long long s, long long last, bool serial_listed, bool cold_boot) {
    // Spaces the texts at least 5 s apart: with last at 5, seconds 6 to 9 give nothing and 10
    // gives the next text.
    if (s < 5 || s < last + 5) return std::nullopt;
    // A listed serial wins over a cold boot, since the device is then already further along.
    std::string text = serial_listed ? "Android 系统正在加载中…（已耗时 "
                       : cold_boot   ? "正在冷启动 Android，请稍候…（已耗时 "
                                     : "正在启动 Android…（已耗时 ";
    text += std::to_string(s);
    text += " 秒）";
    return text;
}

std::string exit_status_text(const os::ExitStatus& status) {
    if (!status.code) return "signal: " + std::to_string(status.signal);
    auto bits = static_cast<std::uint32_t>(*status.code);
    // Codes with the top bit set would print as negative numbers; -1073741819 is shown as
    // 0xc0000005 instead.
    if (bits & 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(bits));
        return std::string("exit code: ") + hex;
    }
    return "exit code: " + std::to_string(*status.code);
}

bool is_acceleration_error(std::string_view line) {
    // The word list is in lower case, so only the line needs folding.
    std::string lower(line);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 7> words = {
        "requires hardware acceleration", "whpx", "haxm", "aehd", "vt-x", "svm", "hypervisor"};
    for (auto w : words) {
        if (lower.find(w) != std::string::npos) return true;
    }
    return false;
}

AccelHost accel_host() {
    return {.firmware_virtualization = os::firmware_virtualization_enabled(),
            .windows = os::host().has_features_dialog};
}

namespace {

std::string_view accel_text(const AccelHost& host) {
    if (host.windows) {
        return host.firmware_virtualization
                   ? "当前电脑尚未开启 Windows 硬件虚拟化加速。\n点击下方按钮可一键自动开启，重启电脑后即可使用。"
                   : "当前电脑未开启硬件虚拟化加速。\n可先点击下方按钮开启 Windows 虚拟化组件；若重启后仍提示，请进主板 "
                     "BIOS 开启 Intel VT-x / AMD SVM。";
    }
    return host.firmware_virtualization
               ? "模拟器无法使用 KVM 硬件虚拟化加速。\n/dev/kvm 可以使用：请关闭占用 KVM 的其他虚拟机程序后重新连接。"
               : "当前电脑未开启硬件虚拟化加速（/dev/kvm 不可用）。\n请加载 KVM 内核模块（kvm_intel 或 kvm_amd），把当前用户"
                 "加入 kvm 用户组并重新登录；若仍提示，请进主板 BIOS 开启 Intel VT-x / AMD SVM。";
}

}  // namespace

ExitClassification classify_emulator_exit(const std::optional<std::string>& log, const os::ExitStatus& status,
                                          std::string_view data_root_text, const AccelHost& host) {
    const std::string text = log ? lossy_utf8(*log) : std::string();
    auto line = find_log_error(text);
    // A missing log and a log without an error line end here alike, with only the exit status to
    // report.
    if (!line) return {"模拟器已退出（" + exit_status_text(status) + "）。请查看 emulator.log。", std::nullopt};
    // Both exact phrases are tested before the broad acceleration words, so a line that holds both
    // kinds gets the more specific text.
    if (line->find("multiple emulators") != std::string_view::npos) {
        return {"同一个 Android 虚拟设备仍在运行，请稍后重新连接。", std::nullopt};
    }
    if (line->find("Not enough space") != std::string_view::npos) {
        return {"磁盘空间不足，无法创建安卓虚拟存储（至少需要约 8 GB 空余空间）。\n当前数据目录：" +
                    std::string(data_root_text) + "\n建议卸载后重新安装到 D 盘等空间充足的目录。",
                std::nullopt};
    }
    // Only this result fills the second value. False there means an acceleration error with
    // firmware virtualization off, which differs from no value at all.
    if (is_acceleration_error(*line)) return {std::string(accel_text(host)), host.firmware_virtualization};
    return {"模拟器已退出（" + exit_status_text(status) + "）。\n" + std::string(*line), std::nullopt};
}

}  // namespace orvane
