// Entry point of nuvex: builds the option table, parses the command line and
// runs the driver. The single handler here turns every error into the
// exception banner and exit status 1.
#include <exception>
#include <iostream>

#include "cli/options.hpp"
#include "cli/run_driver.hpp"

int main(int argc, char** argv)
{
    try {
        TOptionMap options = BuildOptionTable();
        AddEngineOptions(options);
        ParseCommandLine(argc, argv, options, kUsageBanner);
        return RunDriver(options);
    } catch (const std::exception& e) {
        std::cerr << "Exception in NUVEX:\n\t" << e.what() << std::endl;
        return 1;
    }
}
