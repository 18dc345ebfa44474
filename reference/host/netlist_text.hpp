// SPDX-License-Identifier: GPL-3.0-or-later
// What every stage of the netlist reader shares: where a statement stands
// (file and line), the sink of its errors and warnings, case-blind words and
// the splitting of a statement into fields.
#pragma once

#include <cstdint>
#include <functional>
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
std::string Upper(std::string_view s);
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
    bool function = false;          // written with parentheses, "f()" too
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

// The places of names in a list that keeps them (the pins of a subcircuit,
// the definitions of a scope), so that a list of any length is searched in
// constant time: open addressing, one word a slot, holding the high half of
// the name's hash (which places it, so that growing never reads the names
// again) and its place in the list. keyAt(i) is the name at place i.
class NameIndex {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    template <typename KeyAt>
    size_t Find(std::string_view name, const KeyAt &keyAt) const {
        if (slots_.empty()) return npos;
        const uint64_t tag = Tag(name);
        for (size_t at = Home(tag);; at = (at + 1) & Mask()) {
            const uint64_t s = slots_[at];
            if (s == 0) return npos;
            if ((s & kTag) == tag && keyAt(Place(s)) == name) return Place(s);
        }
    }
    // Notes `name` at `place` unless it is there already; the place it has.
    template <typename KeyAt>
    size_t Insert(std::string_view name, size_t place, const KeyAt &keyAt) {
        if (2 * (count_ + 1) > slots_.size()) Grow();
        const uint64_t tag = Tag(name);
        for (size_t at = Home(tag);; at = (at + 1) & Mask()) {
            const uint64_t s = slots_[at];
            if (s == 0) {
                slots_[at] = tag | (place + 1);
                ++count_;
                return place;
            }
            if ((s & kTag) == tag && keyAt(Place(s)) == name) return Place(s);
        }
    }
    void Reserve(size_t names) {
        size_t n = 16;
        while (n < 2 * names) n *= 2;
        if (n > slots_.size() && count_ == 0) slots_.assign(n, 0);
    }

private:
    static constexpr uint64_t kTag = ~uint64_t{0xffffffff};
    static uint64_t Tag(std::string_view s) { return std::hash<std::string_view>{}(s) & kTag; }
    static size_t Place(uint64_t slot) { return static_cast<size_t>(slot & 0xffffffff) - 1; }
    size_t Mask() const { return slots_.size() - 1; }
    size_t Home(uint64_t tag) const { return static_cast<size_t>(tag >> 32) & Mask(); }
    void Grow() {
        std::vector<uint64_t> old(slots_.empty() ? 16 : 2 * slots_.size(), 0);
        old.swap(slots_);
        for (const uint64_t s : old) {
            if (s == 0) continue;
            size_t at = Home(s & kTag);
            while (slots_[at] != 0) at = (at + 1) & Mask();
            slots_[at] = s;
        }
    }

    std::vector<uint64_t> slots_;  // 0 is free
    size_t count_ = 0;
};

}  // namespace host::reader
