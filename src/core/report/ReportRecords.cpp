/*
 * Turns each report record into one JSON object on a single line. The unnamed ObjectBuilder keeps
 * the text in line_, which starts with "{" and the "type" field. Each field call puts a comma
 * before every key but the first. finish adds the closing brace and the newline and moves the text
 * out, so one builder makes one line. startLine, eventLine and summaryLine call the builder in the
 * order their fields appear in the line. Texts go through appendJsonString, and numbers through
 * std::to_string.
 */
#include "report/ReportRecords.h"

#include "report/JsonText.h"

namespace report {
namespace {

// Builds one object field by field; the caller's order is the line's.
class ObjectBuilder {
public:
    // "type" is written here, so it is always the first field of every line.
    explicit ObjectBuilder(const char* type) { ascii("type", type); }

    void text(const char* field, const std::wstring& value)
    {
        key(field);
        appendJsonString(line_, value);
    }
    // A word of this program's own (plain ASCII, nothing to escape).
    void ascii(const char* field, const char* word)
    {
        key(field);
        line_ += '"';
        line_ += word;
        line_ += '"';
    }
    // Empty is unknown: null.
    void textOrNull(const char* field, const std::wstring& value)
    {
        // An empty text is written as null rather than "": the start record's machine fields use
        // this for values that could not be read.
        if (value.empty()) {
            key(field);
            line_ += "null";
        } else {
            text(field, value);
        }
    }
    void textIfAny(const char* field, const std::wstring& value)
    {
        // An empty text leaves the field out entirely, key included, so a reader cannot tell empty
        // from absent.
        if (!value.empty())
            text(field, value);
    }
    void number(const char* field, uint64_t value)
    {
        key(field);
        line_ += std::to_string(value);
    }
    void signedNumber(const char* field, int64_t value)
    {
        // Used for the exit code, so a negative value such as -1 is written as "-1" with no
        // unsigned wrap.
        key(field);
        line_ += std::to_string(value);
    }
    void boolean(const char* field, bool value)
    {
        key(field);
        line_ += value ? "true" : "false";
    }
    void list(const char* field, const std::vector<std::wstring>& values)
    {
        key(field);
        line_ += '[';
        for (size_t i = 0; i < values.size(); ++i) {
            // There is a comma before every element but the first, so an empty vector gives "[]".
            if (i)
                line_ += ',';
            appendJsonString(line_, values[i]);
        }
        line_ += ']';
    }
    // Opens a nested object as the next field's value; close with endObject.
    void beginObject(const char* field)
    {
        key(field);
        line_ += '{';
        // Resetting first_ after the key means the nested object's first field gets no leading
        // comma. Its fields set first_ back to false, so the outer field after endObject is
        // preceded by a comma.
        first_ = true;
    }
    void endObject() { line_ += '}'; }

    std::string finish()
    {
        line_ += "}\n";
        // The text is moved out, so finish must be the builder's last call.
        return std::move(line_);
    }

private:
    void key(const char* field)
    {
        // This comma rule is the only separator between fields. first_ starts true because line_
        // already holds "{".
        if (!first_)
            line_ += ',';
        first_ = false;
        line_ += '"';
        // Field names are copied byte for byte with no escaping; every caller passes a plain
        // literal.
        for (; *field; ++field)
            line_ += *field;
        line_ += "\":";
    }

    std::string line_ = "{";
    bool first_ = true;
};

} // namespace

const char* areaName(Area area)
{
    switch (area) {
    case Area::File: return "file";
    case Area::RunValue: return "run-value";
    case Area::WinlogonValue: return "winlogon-value";
    case Area::Service: return "service";
    case Area::Process: return "process";
    }
    // This is reached only for a value outside the five enumerators, which is then reported as
    // "file".
    return "file";
}

std::string startLine(const StartRecord& record)
{
    ObjectBuilder line("start");
    line.text("time", record.time);
    line.text("program", record.program);
    line.text("version", record.version);
    line.beginObject("machine");
    line.textOrNull("osVersion", record.osVersion);
    line.boolean("wow64", record.wow64);
    line.textOrNull("machineGuid", record.machineGuid);
    line.textOrNull("computerName", record.computerName);
    line.endObject();
    line.list("options", record.options);
    line.list("paths", record.paths);
    return line.finish();
}

std::string eventLine(const EventRecord& record)
{
    // One record type serves both kinds of event; isAction alone picks the "type" word.
    ObjectBuilder line(record.isAction ? "action" : "finding");
    line.text("time", record.time);
    line.ascii("area", areaName(record.area));
    // The line's field order is fixed here, whatever order the record's members were set in.
    line.textIfAny("path", record.path);
    line.textIfAny("key", record.key);
    // A registry value's name, even the empty one of the unnamed value.
    if (!record.key.empty())
        line.text("value", record.value);
    line.textIfAny("name", record.name);
    // pid is written whenever it is set, zero included; unset means left out.
    if (record.pid)
        line.number("pid", *record.pid);
    line.textIfAny("variant", record.variant);
    line.textIfAny("action", record.action);
    line.textIfAny("result", record.result);
    if (record.host) {
        line.beginObject("host");
        line.text("path", record.host->path);
        line.number("size", record.host->size);
        // The digest is narrow lower-case hex, so widening it one char at a time keeps every
        // character unchanged.
        line.text("sha256", std::wstring(record.host->sha256.begin(), record.host->sha256.end()));
        line.endObject();
    }
    line.textIfAny("disarmedName", record.disarmedName);
    // Like pid, an error that is set is written even when it is 0.
    if (record.error)
        line.number("error", *record.error);
    return line.finish();
}

std::string summaryLine(const SummaryRecord& record)
{
    const Figures& f = record.figures;
    ObjectBuilder line("summary");
    line.text("time", record.time);
    line.boolean("detectOnly", record.detectOnly);
    // The figures appear in this fixed order, with filesNotExamined after errors rather than next
    // to filesExamined.
    line.number("filesExamined", f.filesExamined);
    line.number("filesMalicious", f.filesMalicious);
    line.number("filesInfected", f.filesInfected);
    line.number("filesMalwareOnly", f.filesMalwareOnly);
    line.number("hostsRestored", f.hostsRestored);
    line.number("hostsNotRestored", f.hostsNotRestored);
    line.number("filesDisarmed", f.filesDisarmed);
    line.number("startupValuesRemoved", f.startupValuesRemoved);
    line.number("startupValuesRepaired", f.startupValuesRepaired);
    line.number("servicesRemoved", f.servicesRemoved);
    line.number("processesEnded", f.processesEnded);
    line.number("errors", f.errors);
    line.number("filesNotExamined", f.filesNotExamined);
    line.number("milliseconds", record.milliseconds);
    // The int32 exit code is widened to int64 for signedNumber, which keeps its sign.
    line.signedNumber("exitCode", record.exitCode);
    return line.finish();
}

} // namespace report
