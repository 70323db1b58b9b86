#include "report/ReportWriter.h"

#include <limits>

namespace report {

bool ReportWriter::open(const std::wstring& path)
{
    close();
    error_ = 0;
    file_.reset(fileio::openFile(path.c_str(), fileio::ModeCreateNew));
    if (!file_) {
        error_ = fileio::lastError();
        return false;
    }
    end_ = 0;
    return true;
}

void ReportWriter::close()
{
    file_.reset();
}

void ReportWriter::fail()
{
    error_ = fileio::lastError();
    // Cut back to the last whole line; if even that fails the line end is
    // still missing, so a reader sees the piece as one unparsable last line.
    if (fileio::setFilePointer(file_.get(), static_cast<int64_t>(end_), fileio::MoveBegin) == end_)
        fileio::setEndOfFile(file_.get());
    file_.reset();
}

bool ReportWriter::writeLine(const std::string& line)
{
    if (!file_)
        return false;
    if (line.empty() || line.back() != '\n' || line.size() > std::numeric_limits<uint32_t>::max())
        return false;
    const uint32_t size = static_cast<uint32_t>(line.size());
    uint32_t done = 0;
    if (!fileio::writeFile(file_.get(), line.data(), size, &done) || done != size) {
        fail();
        return false;
    }
    end_ += size;
    return true;
}

} // namespace report
