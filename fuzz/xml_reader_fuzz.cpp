// Fuzz harness of the XML input reader: any bytes as a document, validated
// against the program's DTD. A load either fills the assembly or throws
// std::runtime_error; the column build then runs over what was loaded.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "data/assembly_xml.hpp"
#include "data/assm_ci.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    CAssm assm;
    try {
        LoadAssembly(assm, in, {NUVEX_FUZZ_DTD_DIR});
    } catch (const std::runtime_error&) {
        return 0;
    }
    // A few columns of what loaded: the store and the build must hold any
    // positions the document gives.
    try {
        CAssm_CI ci(assm, -1, -1);
        for (int i = 0; i < 64 && ci.good(); ++i) {
            ci.GetColumn();
            if (ci.GetPos() == ci.GetStop())
                break;
            ++ci;
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
