// The reads document writer: see read_xml_writer.hpp.
#include "data/read_xml_writer.hpp"

#include <ostream>
#include <stdexcept>
#include <utility>

namespace {

// Streams a reads document through a libxml2 text writer whose output buffer calls back into the
// object, so bytes reach the stream when libxml2 flushes, not necessarily when a method runs. The
// constructor leaves the root element open, chromosomes and their reads nest inside it, and Finish
// closes it and frees the writer. Return codes pass through one check, which also raises stream
// errors that the callback recorded.
const xmlChar* s_X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

}  // namespace

CReadXmlWriter::CReadXmlWriter(std::ostream& out, std::string failure, ELayout layout)
    : m_Out(out),
      m_Failure(std::move(failure)),
      m_Layout(layout)
{
    // The callback gets this object's address as its context, so the object must stay in place
    // while the writer lives.
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(x_Write, nullptr, this, nullptr);
    if (buffer == nullptr)
        throw std::runtime_error(m_Failure);
    m_Writer = xmlNewTextWriter(buffer);  // owns the buffer from here on
    if (m_Writer == nullptr) {
        // The writer takes over the buffer only when its creation succeeds, so here it is closed
        // by hand.
        xmlOutputBufferClose(buffer);
        throw std::runtime_error(m_Failure);
    }
    try {
        x_Begin();
    } catch (...) {
        // The destructor of an object whose constructor throws never runs.
        xmlFreeTextWriter(m_Writer);
        m_Writer = nullptr;
        throw;
    }
}

void CReadXmlWriter::x_Begin()
{
    if (m_Layout == eAssemblyDump) {
        x_Check(xmlTextWriterSetIndent(m_Writer, 1));
        x_Check(xmlTextWriterStartDocument(m_Writer, nullptr, nullptr, nullptr));
        x_Check(xmlTextWriterWriteDTD(m_Writer, s_X(kReadXmlRoot), nullptr, s_X(kReadXmlDtdName),
                                      nullptr));
    } else {
        // Indentation starts after the DOCTYPE, which then stays on one line.
        x_Check(xmlTextWriterStartDocument(m_Writer, nullptr, nullptr, nullptr));
        x_Check(xmlTextWriterWriteDTD(m_Writer, s_X(kReadXmlRoot), nullptr, s_X(kReadXmlDtdName),
                                      nullptr));
        // Written by hand because libxml2 ends the DOCTYPE with a newline only while indenting.
        x_Check(xmlTextWriterWriteRaw(m_Writer, s_X("\n")));
        x_Check(xmlTextWriterSetIndent(m_Writer, 1));
    }
    x_Check(xmlTextWriterStartElement(m_Writer, s_X(kReadXmlRoot)));
}

CReadXmlWriter::~CReadXmlWriter()
{
    if (m_Writer != nullptr)
        xmlFreeTextWriter(m_Writer);
}

void CReadXmlWriter::StartChr()
{
    x_Check(xmlTextWriterStartElement(m_Writer, s_X("Chr")));
}

void CReadXmlWriter::EndChr()
{
    x_Check(xmlTextWriterEndElement(m_Writer));
}

void CReadXmlWriter::x_AppendQual(unsigned int q)
{
    // An empty text marks the first number, so the buffer must be cleared before each read.
    if (m_Layout == eStandard && !m_QualText.empty())
        m_QualText += ' ';
    m_QualText += std::to_string(q);
    if (m_Layout == eAssemblyDump)
        m_QualText += ' ';
}

void CReadXmlWriter::x_WriteRead(int64_t start, const std::string& acc, const std::string& bases)
{
    x_Check(xmlTextWriterStartElement(m_Writer, s_X("Read")));
    x_Check(
        xmlTextWriterWriteAttribute(m_Writer, s_X("start"), s_X(std::to_string(start).c_str())));
    x_Check(xmlTextWriterWriteAttribute(m_Writer, s_X("acc"), s_X(acc.c_str())));
    x_Check(xmlTextWriterWriteElement(m_Writer, s_X("Bases"), s_X(bases.c_str())));
    x_Check(xmlTextWriterWriteElement(m_Writer, s_X("Quals"), s_X(m_QualText.c_str())));
    x_Check(xmlTextWriterEndElement(m_Writer));
}

void CReadXmlWriter::Finish()
{
    // Closes the root; the indenting writer adds no newline of its own here.
    const int result = xmlTextWriterEndDocument(m_Writer);
    xmlFreeTextWriter(m_Writer);  // flushes the buffer into m_Out
    m_Writer = nullptr;
    // Checked only after the writer is freed and nulled, so a failure neither leaks it nor lets
    // the destructor free it twice.
    x_Check(result);
    m_Out.flush();
    // With a result of 0 only the stream state counts, which catches a failure of the flush just
    // above.
    x_Check(0);
}

int CReadXmlWriter::x_Write(void* context, const char* buffer, int len)
{
    auto* self = static_cast<CReadXmlWriter*>(context);
    // An exception must not cross libxml2: it is kept and thrown by x_Check.
    try {
        self->m_Out.write(buffer, len);
    } catch (...) {
        self->m_StreamError = std::current_exception();
        return -1;
    }
    // libxml2 takes a negative return as a write error.
    return self->m_Out.fail() ? -1 : len;
}

void CReadXmlWriter::x_Check(int result) const
{
    // The kept exception goes first, or the generic failure message would replace it.
    if (m_StreamError)
        std::rethrow_exception(m_StreamError);
    if (result < 0 || m_Out.fail())
        throw std::runtime_error(m_Failure);
}
