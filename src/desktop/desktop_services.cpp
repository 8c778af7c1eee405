#include "desktop/desktop_services.hpp"

namespace orvane {


}  // namespace orvane
