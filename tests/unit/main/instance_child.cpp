// A program start reduced to the single-instance step, for the two-process
// tests. Exit codes: 0 handed over, 10 became the running instance (exits at
// once), 101 start-up failed (its error on standard error), as setup_app's
// caller ends start-up.
//   instance_child DATA_ROOT             claim, then exit
//   instance_child DATA_ROOT hold READY  claim, write READY, run until killed
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "main/single_instance.hpp"
#include "platform/os.hpp"

namespace os = orvane::os;

int main(int argc, char** argv) {
    std::vector<std::string> args = os::program_args(argc, argv);
    if (args.size() != 2 && args.size() != 4) return 2;
    os::Path root = os::path_from_utf8(args[1]);
    auto lock = orvane::claim_single_instance(root);
    if (!lock) {
        std::fprintf(stderr, "%s\n", lock.error().c_str());
        os::exit_process(101);
    }
    if (args.size() == 4 && args[2] == "hold") {
        if (!os::write_file(os::path_from_utf8(args[3]), "ready")) os::exit_process(101);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    os::exit_process(10);
}
