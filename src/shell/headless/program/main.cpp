// orvane-headless: the program on in-memory windows. The command dispatcher
// plugs in here through the command hook; until then every call is answered
// as unknown.
#include "pages/ui.hpp"
#include "shell/headless/headless_main.hpp"

int main(int argc, char** argv) {
    return orvane::shell::headless_main(argc, argv, orvane::pages::ui(), {});
}
