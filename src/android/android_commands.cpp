#include "android/android_commands.hpp"

#include "android/virtualization.hpp"
#include "shell/answers.hpp"

namespace orvane {

using shell::CommandCall;

namespace {

void start_task(CommandCall& call) {
    auto prepare = shell::arg_bool(call, "prepare");
    if (!prepare) return (void)shell::answer_error(call, prepare.error());
    auto video = shell::arg_channel(call, "video");
    if (!video) return (void)shell::answer_error(call, video.error());
    auto audio = shell::arg_channel(call, "audio");
    if (!audio) return (void)shell::answer_error(call, audio.error());
    shell::answer_not_available(call);
}

void enable_virtualization_task(CommandCall& call) { answer_enable_virtualization(call); }

}  // namespace

bool command_start(CommandCall& call) { return shell::spawn_command_task(call, start_task); }

bool command_enable_windows_virtualization(CommandCall& call) {
    return shell::spawn_command_task(call, enable_virtualization_task);
}

}  // namespace orvane
