// Entry point of nuvex: builds the option table, parses the command line,
// converts it into the run settings and runs the driver. A request for help
// (no arguments, -h, -help, --help) prints the usage on standard output
// instead. The single handler here turns every error into the exception
// banner and exit status 1.
#include <exception>
#include <iostream>

#include "cli/options.hpp"
#include "cli/run_driver.hpp"
#include "cli/run_settings.hpp"

int main(int argc, char** argv)
{
    try {
        TOptionMap options = BuildOptionTable();
        AddEngineOptions(options);
        if (IsHelpRequest(argc, argv)) {
            PrintUsage(std::cout, argc > 0 ? argv[0] : "nuvex", options, kUsageBanner);
            return 0;
        }
        ParseCommandLine(argc, argv, options, kUsageBanner);
        return RunDriver(ReadRunSettings(options));
    } catch (const std::exception& e) {
        std::cerr << "Exception in NUVEX:\n\t" << e.what() << std::endl;
        return 1;
    }
}
