// The run driver.
#include "cli/run_driver.hpp"

#include <iostream>
#include <stdexcept>

int RunDriver(const TOptionMap& options)
{
    if (IsGiven(options, "version")) {
        std::cout << "NUVEX Version 2.0.3-r" << "358" << std::endl;
        return 0;
    }
    throw std::runtime_error("The estimation is not available yet in this build.");
}
