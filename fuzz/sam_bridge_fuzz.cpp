// Fuzz harness of nuvex-bam2xml's conversion: any bytes as a SAM file (written
// to a temporary file, which htslib then reads), converted for contig "c1";
// the document it writes must load back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "data/assembly_xml.hpp"
#include "tools/bam2xml/bam_to_xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/nuvex-sam-fuzz-" + std::to_string(::getpid()) + ".sam";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    SBam2XmlOptions opts;
    opts.m_Path = path;
    opts.m_Contig = "c1";
    opts.m_DefaultQual = 30;
    std::ostringstream out;
    try {
        ConvertBam(opts, out);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // What the converter writes is a valid input (or holds no chromosome).
    std::istringstream back(out.str());
    CAssm assm;
    try {
        LoadAssembly(assm, back, {NUVEX_FUZZ_DTD_DIR});
    } catch (const std::runtime_error& e) {
        if (!out.str().empty())
            throw std::logic_error(std::string("converted document does not load: ") + e.what());
    }
    return 0;
}
