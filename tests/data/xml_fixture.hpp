// Shared fixture of the data tests: a temporary working folder holding a copy
// of the DTD (the reader looks it up in the working directory), and builders
// of small XML documents.
#pragma once

#include <optional>
#include <sstream>
#include <string>

#include "data/assembly.hpp"
#include "data/assembly_xml.hpp"
#include "test_util.hpp"

namespace datatest {

/// A <Read> element; acc is left out when `acc` is null.
inline std::string ReadXml(const std::string& start, const std::string& bases,
                           const std::string& quals, const char* acc = "r1")
{
    std::string xml = "<Read start=\"" + start + "\"";
    if (acc != nullptr)
        xml += std::string(" acc=\"") + acc + "\"";
    return xml + "><Bases>" + bases + "</Bases><Quals>" + quals + "</Quals></Read>";
}

/// A whole document with the usual prolog around `body` (the Contig content).
inline std::string DocXml(const std::string& body,
                          const std::string& doctype = "<!DOCTYPE Contig SYSTEM \"nuvex_r.dtd\">")
{
    return "<?xml version=\"1.0\"?>\n" + doctype + "\n<Contig>" + body + "</Contig>\n";
}

/// Runs each test in a fresh temporary folder with the DTD copied in.
class CInTempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir.CopyDtd();
        m_Cwd.emplace(m_Dir.Path());
        ASSERT_TRUE(m_Cwd->Entered());
    }

    static void Load(CAssm& assm, const std::string& doc)
    {
        std::istringstream in(doc);
        LoadAssembly(assm, in);
    }

    testutil::CTempDir m_Dir;
    std::optional<testutil::CWorkingDir> m_Cwd;  ///< left before m_Dir is removed
};

}  // namespace datatest
