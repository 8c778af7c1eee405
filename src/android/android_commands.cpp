/*
 * Hands both commands to shell::spawn_command_task, and each task answers its own call. The start
 * task reads its arguments, stays inside start_blocking for as long as that runs, and turns the
 * outcome into a null answer or an error.
 */
#include "android/android_commands.hpp"

#include <exception>
#include <string>

#include "android/phone_session.hpp"
#include "android/virtualization.hpp"
#include "shell/answers.hpp"

namespace orvane {

using shell::CommandCall;

namespace {

// The first argument that cannot be read is answered as an error and ends the task, so no session
// work begins with partial input.
void start_task(CommandCall& call) {
    auto prepare = shell::arg_bool(call, "prepare");
    if (!prepare) return (void)shell::answer_error(call, prepare.error());
    auto video = shell::arg_channel(call, "video");
    if (!video) return (void)shell::answer_error(call, video.error());
    auto audio = shell::arg_channel(call, "audio");
    if (!audio) return (void)shell::answer_error(call, audio.error());
    Status result;
    // An exception must not leave the task, or the call would end without its answer; both
    // handlers turn it into an error result that takes the normal path below.
    try {
        result = start_blocking(call.app(), *prepare, *video, *audio);
    } catch (const std::exception& e) {
        result = err(std::string("the phone session ended abnormally: ") + e.what());
    } catch (...) {
        result = err("the phone session ended abnormally");
    }
    if (result) return (void)shell::answer_null(call);
    shell::answer_error(call, result.error());
}

void enable_virtualization_task(CommandCall& call) { answer_enable_virtualization(call); }

}  // namespace

bool command_start(CommandCall& call) { return shell::spawn_command_task(call, start_task); }

bool command_enable_windows_virtualization(CommandCall& call) {
    return shell::spawn_command_task(call, enable_virtualization_task);
}

}  // namespace orvane
