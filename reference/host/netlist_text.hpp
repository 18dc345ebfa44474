// What every stage of the netlist reader shares: where a statement stands
// (file and line), the sink of its errors and warnings, case-blind words and
// the splitting of a statement into fields.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace host::reader {

// A statement's place: the index of its file in Diagnostics' list and the
// physical line it starts on.
struct Where {
    int file = 0;
    int line = 0;
};

// Collects "file:line: message" errors and "file:line: warning: message"
// warnings for the files read so far.
class Diagnostics {
public:
    Diagnostics(std::vector<std::string> &errors, std::vector<std::string> &warnings)
        : errors_(errors), warnings_(warnings) {}

    // The index under which statements of `name` refer to it.
    int AddFile(std::string name);
    const std::string &File(int index) const { return files_[static_cast<size_t>(index)]; }
    const std::vector<std::string> &Files() const { return files_; }

    void Error(Where at, std::string_view message);
    void Warn(Where at, std::string_view message);
    size_t ErrorCount() const { return errors_.size(); }

private:
    std::string Place(Where at) const;

    std::vector<std::string> files_;
    std::vector<std::string> &errors_;
    std::vector<std::string> &warnings_;
};

char LowerChar(char c);
std::string Lower(std::string_view s);
// Case-blind comparison with a word written in lower case.
bool Is(std::string_view s, std::string_view lowerWord);
bool IsSpace(char c);
std::string_view Trim(std::string_view s);
// Messages are built once, in one allocation.
std::string Cat(std::initializer_list<std::string_view> parts);

// One field of a statement. An expression ({...} or '...') keeps its text
// without the delimiters.
struct Field {
    std::string text;
    bool expression = false;
};

// SPICE separates fields by blanks, commas and parentheses; "=" is a field of
// its own so that "IC=1" and "IC = 1" read alike; {...} (nested) and '...'
// are one field each, whatever they hold. False when an expression is not
// closed; `why` then tells which.
bool SplitFields(std::string_view text, std::vector<Field> &out, std::string &why);

// A parameter assignment "name = value" or "name(args) = body".
struct Assignment {
    std::string name;               // lower-cased
    std::vector<std::string> args;  // a function's arguments, lower-cased
    std::string value;              // the expression's text, delimiters removed
};

// Reads "a=1 b = {2*a} f(x)='x+1'" as assignments. Blanks may stand around
// "=" and inside a bare value ("a = 1 + 2"); a value ends where the next
// "name =" begins. False with the reason on a malformed list.
bool SplitAssignments(std::string_view text, std::vector<Assignment> &out, std::string &why);

// Index of the first "=" of text that stands outside {...} and '...', npos
// when there is none.
size_t FirstAssignment(std::string_view text);

// The lower-cased node name, with "gnd" as "0".
std::string NodeName(std::string_view token);

}  // namespace host::reader
