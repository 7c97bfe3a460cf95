// Entry point of nuvex: builds the option table, parses the command line,
// converts it into the run settings and runs the driver. A request for help
// (no arguments, -h, -help, --help) prints the usage on standard output
// instead. The single handler here turns every error into the exception
// banner and exit status 1.
#include <exception>
#include <iostream>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "cli/options.hpp"
#include "cli/run_driver.hpp"
#include "cli/run_settings.hpp"

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    // Large blocks (table depths made and dropped one after the other, pair
    // chunks) straight from and back to the system: with the default
    // threshold, which rises as such blocks are freed, they land in the heap
    // and its fragments stay resident long after they are free.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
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
