// SPDX-License-Identifier: GPL-3.0-or-later
#include "netlist_text.hpp"

#include <cctype>

namespace host::reader {

// Indices count up from 0 in the order of the calls. A name added twice gets two indices, as
// nothing is compared.
int Diagnostics::AddFile(std::string name) {
    files_.push_back(std::move(name));
    return static_cast<int>(files_.size()) - 1;
}

std::string Diagnostics::Place(Where at) const {
    // An index outside the list falls back to the first file, so at least one file must have been
    // added before a message is made.
    const std::string &file = at.file >= 0 && static_cast<size_t>(at.file) < files_.size()
                                  ? files_[static_cast<size_t>(at.file)]
                                  : files_.front();
    return Cat({file, ":", std::to_string(at.line), ": "});
}

void Diagnostics::Error(Where at, std::string_view message) { errors_.push_back(Cat({Place(at), message})); }

void Diagnostics::Warn(Where at, std::string_view message) {
    warnings_.push_back(Cat({Place(at), "warning: ", message}));
}

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 have where char is signed.
char LowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char &c : r) c = LowerChar(c);
    return r;
}

std::string Upper(std::string_view s) {
    std::string r(s);
    for (char &c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Only s is folded. A capital in lowerWord would match nothing.
bool Is(std::string_view s, std::string_view lowerWord) {
    if (s.size() != lowerWord.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (LowerChar(s[i]) != lowerWord[i]) return false;
    return true;
}

// LF is not counted as a blank.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into s and lives no longer than the text behind it. A text of blanks alone
// gives an empty view.
std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b])) ++b;
    while (e > b && IsSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Adds up the lengths first so that the appends need no further allocation. The parts need to live
// only until the call returns.
std::string Cat(std::initializer_list<std::string_view> parts) {
    size_t n = 0;
    for (auto p : parts) n += p.size();
    std::string r;
    r.reserve(n);
    for (auto p : parts) r += p;
    return r;
}

namespace {

// The end (one past the closing delimiter) of the expression opening at
// text[at], npos when it is not closed.
size_t ExpressionEnd(std::string_view text, size_t at) {
    // A quoted expression ends at the next quote, with no nesting.
    if (text[at] == '\'') {
        const size_t close = text.find('\'', at + 1);
        return close == std::string_view::npos ? close : close + 1;
    }
    // Braces are counted, so {a{b}c} closes at its last brace and gives 7. Quotes inside them have
    // no meaning here. The text at `at` must be an opening delimiter.
    int depth = 0;
    for (size_t i = at; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        else if (text[i] == '}' && --depth == 0) return i + 1;
    }
    return std::string_view::npos;
}

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// Bare fields are the stretches between `from` and the next separator. On failure, out keeps the
// fields split so far.
bool SplitFields(std::string_view text, std::vector<Field> &out, std::string &why) {
    size_t from = 0;
    // An empty stretch makes no field, so "a,,b" gives two fields and not three.
    auto flush = [&](size_t to) {
        if (to > from) out.push_back({std::string(text.substr(from, to - from)), false});
    };
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '{' || c == '\'') {
            flush(i);
            const size_t end = ExpressionEnd(text, i);
            if (end == std::string_view::npos) {
                why = c == '{' ? "'{' without its '}'" : "quote without its closing quote";
                return false;
            }
            // end - i - 2 is the length without both delimiters: "{ 2*a }" spans 7 characters,
            // leaving 5 that trim to "2*a". Empty braces still give a field, with empty text.
            out.push_back({std::string(Trim(text.substr(i + 1, end - i - 2))), true});
            // An expression ends the field before it and starts a new one after it, without any
            // blank: a{b}c gives a, b and c.
            from = i = end;
        } else if (c == '}') {
            // Closing braces that belong to an expression were stepped over with it, so one met
            // here has no partner.
            why = "'}' without its '{'";
            return false;
        } else if (IsSpace(c) || c == ',' || c == '(' || c == ')') {
            flush(i);
            from = ++i;
        } else if (c == '=') {
            flush(i);
            out.push_back({"=", false});
            from = ++i;
        } else {
            ++i;
        }
    }
    // The last bare field has no separator after it to flush it.
    flush(text.size());
    return true;
}

size_t FirstAssignment(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' || text[i] == '\'') {
            const size_t end = ExpressionEnd(text, i);
            if (end == std::string_view::npos) return std::string_view::npos;
            // One short of the end, because the loop adds one. In "{a=1} b=2" the "=" within the
            // braces is passed over and the result is 7.
            i = end - 1;
        } else if (text[i] == '=') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Each round reads one name, its optional arguments and its value, then appends the result. On
// failure, out keeps the assignments read before the bad one.
bool SplitAssignments(std::string_view text, std::vector<Assignment> &out, std::string &why) {
    size_t i = 0;
    const size_t n = text.size();
    auto skipBlanks = [&] {
        while (i < n && (IsSpace(text[i]) || text[i] == ',')) ++i;
    };
    // True when an assignment "name [ (args) ] =" begins at p (not "==").
    auto assignmentAt = [&](size_t p) {
        if (p >= n || !IsNameStart(text[p])) return false;
        while (p < n && IsNameChar(text[p])) ++p;
        while (p < n && IsSpace(text[p])) ++p;
        if (p < n && text[p] == '(') {
            // The first ")" ends the argument list, so parentheses do not nest in it.
            const size_t close = text.find(')', p);
            if (close == std::string_view::npos) return false;
            p = close + 1;
            while (p < n && IsSpace(text[p])) ++p;
        }
        // Refusing "==" keeps a comparison inside its value: in "a = 1 + b == 2" no assignment
        // begins at b, and the value is "1 + b == 2".
        return p < n && text[p] == '=' && (p + 1 >= n || text[p + 1] != '=');
    };
    for (skipBlanks(); i < n; skipBlanks()) {
        if (!assignmentAt(i)) {
            why = Cat({"expected NAME=VALUE at '", Trim(text.substr(i, 20)), "'"});
            return false;
        }
        Assignment a;
        const size_t nameStart = i;
        while (i < n && IsNameChar(text[i])) ++i;
        a.name = Lower(text.substr(nameStart, i - nameStart));
        while (i < n && IsSpace(text[i])) ++i;
        // assignmentAt has already found the name, the closing parenthesis and the "=", so the
        // indexing here and the search for ")" need no checks of their own.
        if (text[i] == '(') {
            const size_t close = text.find(')', i);
            std::string_view list = text.substr(i + 1, close - i - 1);
            a.function = true;
            // The "<=" gives a trailing comma one more round: in "f(a,)" the list "a," is read
            // again at its end, finds an empty argument and is refused. "f()" skips the loop and
            // stays a function without arguments.
            for (size_t from = 0; !Trim(list).empty() && from <= list.size();) {
                size_t comma = list.find(',', from);
                if (comma == std::string_view::npos) comma = list.size();
                const std::string_view arg = Trim(list.substr(from, comma - from));
                if (arg.empty() || !IsNameStart(arg[0])) {
                    why = Cat({"function '", a.name, "': bad argument list"});
                    return false;
                }
                a.args.push_back(Lower(arg));
                from = comma + 1;
            }
            i = close + 1;
            while (i < n && IsSpace(text[i])) ++i;
        }
        ++i;  // the "="
        while (i < n && IsSpace(text[i])) ++i;
        if (i < n && (text[i] == '{' || text[i] == '\'')) {
            const size_t end = ExpressionEnd(text, i);
            if (end == std::string_view::npos) {
                why = text[i] == '{' ? "'{' without its '}'" : "quote without its closing quote";
                return false;
            }
            a.value = std::string(Trim(text.substr(i + 1, end - i - 2)));
            i = end;
            // A delimited value must be followed by a blank, a comma or the end, so "a={1}+2" is
            // an error and not a longer value.
            if (i < n && !IsSpace(text[i]) && text[i] != ',') {
                why = Cat({"'", a.name, "': unexpected '", text.substr(i, 1), "' after its value"});
                return false;
            }
        } else {
            // A bare value runs to the next assignment outside parentheses.
            const size_t start = i;
            // Blanks and commas inside parentheses belong to the value, so "a = max(1, b) c=2"
            // gives a the value "max(1, b)".
            int depth = 0;
            while (i < n) {
                const char c = text[i];
                if (c == '(') ++depth;
                else if (c == ')') --depth;
                else if (depth == 0 && (IsSpace(c) || c == ',')) {
                    size_t p = i;
                    while (p < n && (IsSpace(text[p]) || text[p] == ',')) ++p;
                    // At a blank or comma the value ends only if nothing follows or an assignment
                    // begins there. In "a = 1 + 2 b=3" the blanks before "+" and "2" are kept and
                    // the one before b ends the value "1 + 2".
                    if (p >= n || assignmentAt(p)) break;
                }
                ++i;
            }
            a.value = std::string(Trim(text.substr(start, i - start)));
        }
        // Catches "a=" and "a={}" alike.
        if (a.value.empty()) {
            why = Cat({"'", a.name, "' has no value"});
            return false;
        }
        out.push_back(std::move(a));
    }
    return true;
}

// Only the whole word is ground: "GND" becomes "0", while "gnd1" stays a node of its own.
std::string NodeName(std::string_view token) {
    std::string n = Lower(token);
    if (n == "gnd") n = "0";
    return n;
}

}  // namespace host::reader
