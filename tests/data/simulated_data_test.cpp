// A read set made by nuvex-sim: it loads, holds the reads the simulator
// reports in truth.json, and the column walk sees the depth of every position
// that the simulator recorded.
#include <fstream>
#include <map>
#include <string>

#include "data/assembly_xml.hpp"
#include "data/assm_ci.hpp"
#include "test_util.hpp"

namespace {

// The number after "<key>": in the JSON text (the first such key).
size_t JsonNumber(const std::string& json, const std::string& key)
{
    const size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos)
        throw std::runtime_error("no " + key + " in truth.json");
    return std::stoul(json.substr(at + key.size() + 3));
}

// The "histogram" object of truth.json: depth -> number of positions.
std::map<size_t, size_t> JsonHistogram(const std::string& json)
{
    std::map<size_t, size_t> hist;
    size_t at = json.find("\"histogram\"");
    const size_t end = json.find('}', at);
    while ((at = json.find('"', json.find_first_of("{,", at) + 1)) < end) {
        const size_t depth = std::stoul(json.substr(at + 1));
        const size_t colon = json.find(':', at);
        hist[depth] = std::stoul(json.substr(colon + 1));
        at = colon;
    }
    return hist;
}

TEST(SimulatedDataTest, LoadAndWalk)
{
    const std::string dir = testutil::FixturePath("tiny");
    const std::string truth = testutil::ReadFile(dir + "/truth.json");
    const std::map<size_t, size_t> depthHist = JsonHistogram(truth);
    ASSERT_GT(depthHist.size(), 3u) << truth;

    // The document's DTD is looked up in the working directory.
    CAssm assm;
    {
        testutil::CWorkingDir cwd(dir);
        ASSERT_TRUE(cwd.Entered());
        std::ifstream in("reads.xml");
        EXPECT_NO_THROW(LoadAssembly(assm, in));
    }

    size_t reads = 0, bases = 0;
    for (const auto& chr : assm.m_Chrs)
        for (const CRead& read : chr->m_Reads) {
            ++reads;
            bases += read.m_Bases.size();
        }
    EXPECT_EQ(assm.m_Chrs.size(), JsonNumber(truth, "n_chr"));
    EXPECT_EQ(reads, JsonNumber(truth, "n_reads"));
    EXPECT_EQ(bases, JsonNumber(truth, "n_bases"));

    // No call may be capped away: depth is the number of calls.
    std::map<size_t, size_t> hist;
    size_t covered = 0;
    CAssm_CI all(assm, -1, -1);
    all.SetCallFilter(20, 1000000);
    for (CAssm_CI ci(all); ci.good(); ++ci) {
        size_t depth = ci.GetColumn().m_Calls.size();
        if (depth > 0) {
            ++hist[depth];
            ++covered;
        }
    }
    hist[0] = JsonNumber(truth, "length") - covered;
    EXPECT_EQ(hist, depthHist);
}

}  // namespace
