// Output document writer of the converter: see xml_chr_writer.hpp.
#include "tools/bam2xml/xml_chr_writer.hpp"

#include <ostream>
#include <stdexcept>
#include <string>

namespace {

// Output flows from libxml2's text writer through s_Write into the caller's stream, and x_Check
// turns a failure of either into the same exception. The constructor leaves the root element open,
// WriteChr adds to it, and Finish closes it. Finish frees the writer, so WriteChr must not be
// called afterwards.
const char* const kWriteError = "cannot write the XML output";

// Follows libxml2's write callback contract: the number of bytes taken, or -1 on error.
int s_Write(void* context, const char* buffer, int len)
{
    auto* out = static_cast<std::ostream*>(context);
    out->write(buffer, len);
    return out->fail() ? -1 : len;
}

const xmlChar* s_X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

}  // namespace

CXmlChrWriter::CXmlChrWriter(std::ostream& out) : m_Out(out)
{
    // No close callback is given, so freeing the writer leaves the caller's stream open.
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(s_Write, nullptr, &out, nullptr);
    if (buffer == nullptr)
        throw std::runtime_error(kWriteError);
    m_Writer = xmlNewTextWriter(buffer);  // owns the buffer from here on
    if (m_Writer == nullptr) {
        // The buffer was not taken over by a writer, so it has to be closed here.
        xmlOutputBufferClose(buffer);
        throw std::runtime_error(kWriteError);
    }
    x_Check(xmlTextWriterStartDocument(m_Writer, nullptr, nullptr, nullptr));
    // Indentation starts after the DOCTYPE, which then stays on one line.
    x_Check(xmlTextWriterWriteDTD(m_Writer, s_X("Contig"), nullptr, s_X("nuvex_r.dtd"), nullptr));
    x_Check(xmlTextWriterWriteRaw(m_Writer, s_X("\n")));
    x_Check(xmlTextWriterSetIndent(m_Writer, 1));
    x_Check(xmlTextWriterStartElement(m_Writer, s_X("Contig")));
}

CXmlChrWriter::~CXmlChrWriter()
{
    if (m_Writer != nullptr)
        xmlFreeTextWriter(m_Writer);
}

void CXmlChrWriter::WriteChr(const std::vector<SAlignedRead>& reads)
{
    x_Check(xmlTextWriterStartElement(m_Writer, s_X("Chr")));
    for (const SAlignedRead& read : reads) {
        x_Check(xmlTextWriterStartElement(m_Writer, s_X("Read")));
        // Attributes can be added only while the start tag is open, so both come before "Bases".
        x_Check(xmlTextWriterWriteAttribute(m_Writer, s_X("start"),
                                            s_X(std::to_string(read.m_Start).c_str())));
        x_Check(xmlTextWriterWriteAttribute(m_Writer, s_X("acc"), s_X(read.m_Acc.c_str())));
        x_Check(xmlTextWriterWriteElement(m_Writer, s_X("Bases"), s_X(read.m_Bases.c_str())));
        m_QualText.clear();
        for (uint8_t q : read.m_Quals) {
            if (!m_QualText.empty())
                m_QualText += ' ';
            // to_string promotes the uint8_t to int and so yields digits, not a character: scores
            // 30, 2, 40 become "30 2 40".
            m_QualText += std::to_string(q);
        }
        x_Check(xmlTextWriterWriteElement(m_Writer, s_X("Quals"), s_X(m_QualText.c_str())));
        x_Check(xmlTextWriterEndElement(m_Writer));
    }
    x_Check(xmlTextWriterEndElement(m_Writer));
}

void CXmlChrWriter::Finish()
{
    x_Check(xmlTextWriterEndDocument(m_Writer));  // closes "Contig" and flushes
    // Freed before the flush, as this can still push bytes through s_Write; the null pointer then
    // keeps the destructor from freeing it twice.
    xmlFreeTextWriter(m_Writer);
    m_Writer = nullptr;
    // The stream has a buffer of its own, so a write error may show only now.
    m_Out.flush();
    if (m_Out.fail())
        throw std::runtime_error(kWriteError);
}

// The stream is tested besides the return code because libxml2 buffers output, and a call can
// succeed without its bytes having reached the stream.
void CXmlChrWriter::x_Check(int rc) const
{
    if (rc < 0 || m_Out.fail())
        throw std::runtime_error(kWriteError);
}
