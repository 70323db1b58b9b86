#pragma once
// Opens the process-wide log on a file of a fresh temporary directory and
// reads its records back: the text after "[time] - " of each record.

#include "log/Log.h"
#include "testsupport/TempDir.h"

#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture() : path_(directory_.file(L"capture.log")) { opened_ = theLog.open(path_); }
    ~LogCapture() { theLog.close(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool opened() const { return opened_; }
    const std::wstring& path() const { return path_; }
    const TempDir& directory() const { return directory_; }

    // The whole file after its byte-order mark.
    std::wstring text() const
    {
        const std::vector<unsigned char> bytes = readBytes(path_);
        std::wstring text;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
        return text;
    }
    std::vector<std::wstring> records() const
    {
        std::vector<std::wstring> records;
        const std::wstring all = text();
        std::size_t start = 0;
        for (std::size_t end; (end = all.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
            const std::wstring record = all.substr(start, end - start);
            const std::size_t prefix = record.find(L"] - ");
            records.push_back(prefix == std::wstring::npos ? record : record.substr(prefix + 4));
        }
        return records;
    }

private:
    TempDir directory_;
    std::wstring path_;
    bool opened_ = false;
};
