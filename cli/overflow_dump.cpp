// Writing the overflow dump.
#include "cli/overflow_dump.hpp"

#include <exception>
#include <fstream>
#include <iostream>

#include "data/assembly_xml.hpp"

// Writes the reads over any earlier dump.xml; a failed open or a std::exception ends in a message,
// so the caller can still rethrow the table's error.
void WriteOverflowDump(const CAssm& assm)
{
    std::ofstream dump("dump.xml", std::ios::out | std::ios::trunc);
    if (!dump) {
        std::cerr << "Error: cannot create dump.xml" << std::endl;
        return;
    }
    try {
        DumpAssembly(assm, dump);
    } catch (const std::exception& e) {
        std::cerr << "Error: writing dump.xml failed: " << e.what() << std::endl;
    }
}
