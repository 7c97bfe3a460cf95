// Writes the converter's output document, one sampled chromosome at a time,
// with libxml2's text writer (which escapes the read names): the DOCTYPE
// naming "nuvex_r.dtd", the root "Contig", and per chromosome a "Chr" of
// "Read" elements with "start" and "acc" attributes, "Bases" and "Quals"
// (q-scores as numbers separated by one space).
#pragma once

#include <iosfwd>
#include <vector>

#include <libxml/xmlwriter.h>

#include "tools/bam2xml/template_stream.hpp"

class CXmlChrWriter {
public:
    /// Starts the document on `out`. Throws std::runtime_error when libxml2
    /// cannot set up the writer or the stream fails.
    explicit CXmlChrWriter(std::ostream& out);
    ~CXmlChrWriter();
    CXmlChrWriter(const CXmlChrWriter&) = delete;
    CXmlChrWriter& operator=(const CXmlChrWriter&) = delete;

    /// Writes one "Chr" holding `reads` in the given order. Throws
    /// std::runtime_error "cannot write the XML output" on a write failure.
    void WriteChr(const std::vector<SAlignedRead>& reads);
    /// Closes the root element and flushes the output; throws as WriteChr.
    void Finish();

private:
    void x_Check(int rc) const;

    std::ostream& m_Out;
    xmlTextWriterPtr m_Writer = nullptr;
    std::string m_QualText;  ///< reused buffer for the "Quals" text
};
