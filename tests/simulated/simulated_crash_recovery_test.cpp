#include "simulated/scenario.hpp"
