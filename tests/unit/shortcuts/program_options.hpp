// The test application with the program's own dispatcher and window events.
#pragma once

#include "main/dispatcher.hpp"
#include "main/window_events.hpp"
#include "support/app_harness.hpp"

namespace orvane::testing {

inline TestApp::Options program_options() {
    TestApp::Options o;
    o.command = invoke_handler;
    o.window_event = on_window_event;
    return o;
}

}  // namespace orvane::testing
