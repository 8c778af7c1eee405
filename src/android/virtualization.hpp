// Turning on hardware virtualisation for the emulator, as the phone page's
// virtualisation panel asks for it. On Windows the optional features
// "HypervisorPlatform" and "VirtualMachinePlatform" are turned on by dism in
// an elevated PowerShell (the system shows its consent prompt); elsewhere the
// answer says what the user must do to get KVM, and nothing is changed.
//
// The elevated step runs only programs from the system folder with fixed
// arguments: no file is written for it (one in the data folder could be
// replaced by whoever may write there before it runs elevated) and no path or
// other text is spliced into PowerShell source.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "android/process_helpers.hpp"
#include "platform/os.hpp"
#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace orvane {

inline constexpr std::string_view kVirtualizationDoneText = "已成功开启 Windows 虚拟化加速！请重启电脑后再打开奥凡。";

// The script the elevated PowerShell runs: both dism runs and the exit code of
// the pair (0 or 3010 when the first feature is on, else the first code).
std::string_view elevated_virtualization_script();
// The arguments of the (unelevated) PowerShell that asks for the elevation:
// "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command" and a fixed text that
// ends with the elevated run's exit code, or 1223 when Start-Process failed
// (the user declined) after writing the reason to standard error.
std::vector<std::string> virtualization_powershell_args();

// PowerShell's exit code and trimmed standard error as the user's answer.
Result<std::string> virtualization_answer(int exit_code, std::string_view stderr_text);
// What to do for KVM; success only when it is usable already.
Result<std::string> kvm_answer(os::VirtualizationRoute route);

// The command's blocking body: the success text or the error text.
Result<std::string> enable_virtualization_blocking();
// The Windows step with a given PowerShell (tests).
Result<std::string> enable_virtualization_with(const os::Path& powershell);

// `enable_windows_virtualization` on the blocking pool: the text as a JSON
// string, or the error.
void answer_enable_virtualization(shell::CommandCall& call);

}  // namespace orvane
