#include "netlist.hpp"

#include "circuit_checks.hpp"

#include <world.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

namespace host {
namespace {

// Tokens point into the text being read; they live for one ParseNetlist call.
struct Token {
    std::string_view text;
    int line;
};

char LowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char &c : r) c = LowerChar(c);
    return r;
}

// Case-blind comparison with a lower-case word, without building a string.
bool Is(std::string_view s, std::string_view lowerWord) {
    if (s.size() != lowerWord.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (LowerChar(s[i]) != lowerWord[i]) return false;
    return true;
}

// Messages are built once, in one allocation.
std::string Cat(std::initializer_list<std::string_view> parts) {
    size_t n = 0;
    for (auto p : parts) n += p.size();
    std::string r;
    r.reserve(n);
    for (auto p : parts) r += p;
    return r;
}

// Hashing and equality of names as their lower-cased forms, so that a name
// can be looked up by the text it was written in.
struct NoCaseHash {
    size_t operator()(std::string_view s) const {
        uint64_t h = 14695981039346656037ull;  // FNV-1a
        for (char c : s) h = (h ^ static_cast<unsigned char>(LowerChar(c))) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};
struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (LowerChar(a[i]) != LowerChar(b[i])) return false;
        return true;
    }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// SPICE separates fields by blanks, commas and parentheses; "=" is a field
// of its own so that "IC=1" and "IC = 1" read alike. Appends to out.
void Tokenize(std::string_view text, int line, std::vector<Token> &out) {
    size_t from = 0;
    auto flush = [&](size_t to) {
        if (to > from) out.push_back({text.substr(from, to - from), line});
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsSpace(c) || c == ',' || c == '(' || c == ')') {
            flush(i);
            from = i + 1;
        } else if (c == '=') {
            flush(i);
            out.push_back({text.substr(i, 1), line});
            from = i + 1;
        }
    }
    flush(text.size());
}

// Inline comments: ";" anywhere, "$" at the start or after a blank.
std::string_view StripInlineComment(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ';') return s.substr(0, i);
        if (s[i] == '$' && (i == 0 || IsSpace(s[i - 1]))) return s.substr(0, i);
    }
    return s;
}

std::string_view TrimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) ++i;
    return s.substr(i);
}

std::string_view FirstWord(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    return s.substr(0, i);
}

std::string NodeName(std::string_view token) {
    std::string n = Lower(token);
    if (n == "gnd") n = "0";
    return n;
}

std::optional<int> ParseSmallInt(std::string_view s) {
    if (s.empty() || s.size() > 6) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

class Reader {
public:
    Reader(const std::string &file, std::vector<std::string> &errors) : errors_(errors) { net_.file = file; }

    Netlist Run(std::string_view text);

private:
    void Error(int line, std::string_view message) {
        errors_.push_back(Cat({net_.file, ":", std::to_string(line), ": ", message}));
    }
    void Warn(int line, std::string_view message) {
        net_.warnings.push_back(Cat({net_.file, ":", std::to_string(line), ": warning: ", message}));
    }

    void Statement(const std::vector<Token> &t);
    void Dot(const std::vector<Token> &t);
    void Model(const std::vector<Token> &t);
    void Options(const std::vector<Token> &t);
    void ElementLine(const std::vector<Token> &t);
    bool Source(const std::vector<Token> &t, size_t from, Element &e);
    void Directive(const std::vector<Token> &t);
    void ScopeLine(const std::vector<Token> &t);
    void ParamLine(const std::vector<Token> &t);
    void Check(int lastLine);

    // Number at t[i], reported against the element or directive named by
    // the parts of `what`, which are joined only for a message.
    std::optional<double> Number(const std::vector<Token> &t, size_t i, std::initializer_list<std::string_view> what) {
        if (i >= t.size()) {
            Error(t.back().line, Cat({Cat(what), ": value missing"}));
            return std::nullopt;
        }
        auto v = ParseSpiceNumber(t[i].text);
        if (!v) Error(t[i].line, Cat({Cat(what), ": bad value '", t[i].text, "'"}));
        return v;
    }

    Netlist net_;
    std::vector<std::string> &errors_;
    // Element names as written (views into the text) -> index in net_.elements.
    std::unordered_map<std::string_view, size_t, NoCaseHash, NoCaseEqual> elementIndex_;
    std::unordered_set<std::string> scopeKeys_;
};

Netlist Reader::Run(std::string_view text) {
    if (text.empty()) {
        Error(1, "empty netlist (the first line is the title)");
        return std::move(net_);
    }
    // Room for every line that may start an element, so that the elements
    // are placed once rather than moved at each growth of the vector.
    size_t mayBeElements = 0;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        const std::string_view l = TrimLeft(text.substr(at, nl - at));
        if (!l.empty() && std::string_view("rclvidhfRCLVIDHF").find(l[0]) != std::string_view::npos) ++mayBeElements;
        at = nl + 1;
    }
    elementIndex_.reserve(mayBeElements);
    net_.elements.reserve(mayBeElements);

    size_t start = 0;
    auto nextLine = [&](std::string_view &line) {
        if (start > text.size()) return false;
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = nl + 1;
        return true;
    };
    std::string_view line;
    nextLine(line);
    net_.title = std::string(TrimLeft(line));

    std::vector<Token> pending;
    pending.reserve(16);
    std::vector<Token> directive;
    bool inControl = false;
    int lastLine = 1;
    auto flush = [&] {
        if (!pending.empty()) Statement(pending);
        pending.clear();
    };
    for (int lineNo = 2; nextLine(line); ++lineNo) {
        std::string_view raw = TrimLeft(line);
        if (raw.empty()) continue;
        lastLine = lineNo;
        const std::string_view first = FirstWord(raw);
        if (inControl) {
            if (Is(first, ".endc")) inControl = false;
            continue;
        }
        if (raw[0] == '*') {
            if (raw.size() >= 2 && raw[1] == '@') {
                directive.clear();
                Tokenize(raw.substr(2), lineNo, directive);
                Directive(directive);
            }
            continue;
        }
        if (Is(first, ".control")) {
            flush();
            inControl = true;
            continue;
        }
        if (Is(first, ".end")) break;
        if (raw[0] == '+') {
            if (pending.empty()) {
                Error(lineNo, "continuation line without a statement before it");
                continue;
            }
            Tokenize(StripInlineComment(raw.substr(1)), lineNo, pending);
            continue;
        }
        flush();
        Tokenize(StripInlineComment(raw), lineNo, pending);
    }
    flush();
    if (inControl) Error(lastLine, ".control block without .endc");
    Check(lastLine);
    return std::move(net_);
}

void Reader::Statement(const std::vector<Token> &t) {
    if (t.empty()) return;
    const char c = LowerChar(t[0].text[0]);
    if (c == '.') {
        Dot(t);
    } else if (std::string_view("rclvidhf").find(c) != std::string_view::npos) {
        ElementLine(t);
    } else {
        Error(t[0].line, Cat({"element '", t[0].text, "': type '", t[0].text.substr(0, 1), "' is not supported"}));
    }
}

void Reader::Dot(const std::vector<Token> &t) {
    const std::string_view cmd = t[0].text;
    static constexpr std::string_view kUnsupported[] = {".subckt", ".ends", ".include", ".inc", ".lib",
                                                        ".param",  ".func", ".global",  ".endl"};
    if (Is(cmd, ".model")) {
        Model(t);
        return;
    }
    for (std::string_view u : kUnsupported)
        if (Is(cmd, u)) {
            Error(t[0].line, Cat({"'", cmd, "' is not supported"}));
            return;
        }
    if (Is(cmd, ".endc")) Error(t[0].line, ".endc without .control");
    if (Is(cmd, ".options") || Is(cmd, ".option") || Is(cmd, ".opt")) Options(t);
    // .tran, .ic, .print, .op and the like are the simulator's; skipped.
}

// The tolerances of the error control; every other option is SPICE's alone.
void Reader::Options(const std::vector<Token> &t) {
    static constexpr std::pair<std::string_view, int> kTolerances[] = {
        {"reltol", WORLD_PARAM_RELTOL}, {"abstol", WORLD_PARAM_ABSTOL}, {"vntol", WORLD_PARAM_VNTOL},
        {"trtol", WORLD_PARAM_TRTOL},   {"chgtol", WORLD_PARAM_CHGTOL}};
    for (size_t i = 1; i < t.size();) {
        const std::string_view key = t[i].text;
        const bool valued = i + 2 < t.size() && t[i + 1].text == "=";
        for (const auto &[name, entry] : kTolerances) {
            if (!Is(key, name)) continue;
            if (!valued) {
                Error(t[i].line, Cat({".options: ", key, " needs a value"}));
                return;
            }
            auto v = Number(t, i + 2, {".options ", key});
            if (!v) return;
            if (!(*v > 0)) {
                Error(t[i].line, Cat({".options: ", key, " must be positive"}));
                return;
            }
            net_.options[entry] = *v;
        }
        i += valued ? 3 : 1;
    }
}

void Reader::Model(const std::vector<Token> &t) {
    if (t.size() < 3) {
        Error(t[0].line, ".model needs a name and a type");
        return;
    }
    const std::string_view shown = t[1].text;
    const std::string name = Lower(shown);
    if (!Is(t[2].text, "d")) {
        Warn(t[0].line, Cat({"model '", shown, "' of type '", t[2].text, "' ignored"}));
        return;
    }
    if (net_.models.count(name)) {
        Error(t[0].line, Cat({"model '", shown, "' defined twice"}));
        return;
    }
    DiodeModel m;
    m.name = name;
    m.line = t[0].line;
    for (size_t i = 3; i < t.size();) {
        const std::string_view key = t[i].text;
        if (i + 2 >= t.size() || t[i + 1].text != "=") {
            Error(t[i].line, Cat({"model '", shown, "': expected PARAM=VALUE at '", key, "'"}));
            return;
        }
        auto v = Number(t, i + 2, {"model '", shown, "' ", key});
        if (!v) return;
        if (Is(key, "is")) {
            if (*v <= 0) { Error(t[i].line, Cat({"model '", shown, "': IS must be positive"})); return; }
            m.is = v;
        } else if (Is(key, "n")) {
            if (*v <= 0) { Error(t[i].line, Cat({"model '", shown, "': N must be positive"})); return; }
            m.n = v;
        } else if (Is(key, "rs")) {
            if (*v < 0) { Error(t[i].line, Cat({"model '", shown, "': RS must not be negative"})); return; }
            m.rs = v;
        } else {
            Warn(t[i].line, Cat({"model '", shown, "': parameter ", key, " ignored"}));
        }
        i += 3;
    }
    net_.models[name] = m;
}

void Reader::ElementLine(const std::vector<Token> &t) {
    const std::string_view name = t[0].text;
    const int line = t[0].line;
    const char c = LowerChar(name[0]);
    Element e;
    e.name = std::string(name);
    e.key = Lower(name);
    e.line = line;
    switch (c) {
    case 'r': e.kind = ElementKind::Resistor; break;
    case 'c': e.kind = ElementKind::Capacitor; break;
    case 'l': e.kind = ElementKind::Inductor; break;
    case 'v': e.kind = ElementKind::VSource; break;
    case 'i': e.kind = ElementKind::ISource; break;
    case 'd': e.kind = ElementKind::Diode; break;
    case 'h': e.kind = ElementKind::Ccvs; break;
    default: e.kind = ElementKind::Cccs; break;
    }
    if (auto first = elementIndex_.find(name); first != elementIndex_.end()) {
        Error(line, Cat({"element '", name, "' defined twice (first on line ",
                         std::to_string(net_.elements[first->second].line), ")"}));
        return;
    }
    if (t.size() < 3) {
        Error(line, Cat({"element '", name, "' needs two nodes"}));
        return;
    }
    e.nodes.reserve(2);
    e.nodes.push_back(NodeName(t[1].text));
    e.nodes.push_back(NodeName(t[2].text));
    const size_t rest = 3;
    auto extra = [&](size_t i) {
        if (i < t.size()) {
            Error(t[i].line, Cat({"element '", name, "': unexpected '", t[i].text, "'"}));
            return true;
        }
        return false;
    };

    switch (e.kind) {
    case ElementKind::Resistor:
    case ElementKind::Capacitor:
    case ElementKind::Inductor: {
        auto v = Number(t, rest, {"element '", name, "'"});
        if (!v) return;
        if (*v == 0.0) {
            Error(t[rest].line, Cat({"element '", name, "': value must not be zero"}));
            return;
        }
        e.value = *v;
        size_t i = rest + 1;
        if (e.kind != ElementKind::Resistor && i < t.size() && Is(t[i].text, "ic")) {
            if (i + 1 >= t.size() || t[i + 1].text != "=") {
                Error(t[i].line, Cat({"element '", name, "': expected IC=VALUE"}));
                return;
            }
            auto ic = Number(t, i + 2, {"element '", name, "' IC"});
            if (!ic) return;
            e.ic = ic;
            i += 3;
        }
        if (extra(i)) return;
        break;
    }
    case ElementKind::VSource:
    case ElementKind::ISource:
        if (!Source(t, rest, e)) return;
        break;
    case ElementKind::Diode:
        if (rest >= t.size()) {
            Error(line, Cat({"element '", name, "': model name missing"}));
            return;
        }
        e.model = Lower(t[rest].text);
        if (extra(rest + 1)) return;
        break;
    case ElementKind::Ccvs:
    case ElementKind::Cccs: {
        if (rest >= t.size()) {
            Error(line, Cat({"element '", name, "': controlling voltage source missing"}));
            return;
        }
        if (Is(t[rest].text, "poly")) {
            Error(t[rest].line, Cat({"element '", name, "': POLY is not supported"}));
            return;
        }
        e.control = Lower(t[rest].text);
        auto g = Number(t, rest + 1, {"element '", name, "'"});
        if (!g) return;
        e.value = *g;
        if (extra(rest + 2)) return;
        break;
    }
    }
    elementIndex_.emplace(name, net_.elements.size());
    net_.elements.push_back(std::move(e));
}

bool Reader::Source(const std::vector<Token> &t, size_t i, Element &e) {
    const std::string what = Cat({"element '", e.name, "'"});
    bool haveDc = false, haveTran = false;
    while (i < t.size()) {
        const std::string_view word = t[i].text;
        if (Is(word, "dc")) {
            auto v = Number(t, i + 1, {what, " DC"});
            if (!v) return false;
            e.source.dc = *v;
            haveDc = true;
            i += 2;
        } else if (Is(word, "ac")) {
            // Small-signal magnitude and phase; no part of a transient run.
            ++i;
            for (int k = 0; k < 2 && i < t.size() && ParseSpiceNumber(t[i].text); ++k) ++i;
        } else if (Is(word, "sin") || Is(word, "pulse")) {
            if (haveTran) {
                Error(t[i].line, Cat({what, ": more than one transient function"}));
                return false;
            }
            const bool sin = Is(word, "sin");
            const size_t most = sin ? 6 : 7, least = sin ? 3 : 2;
            const int line = t[i].line;
            ++i;
            std::vector<double> args;
            while (i < t.size() && args.size() < most) {
                auto v = ParseSpiceNumber(t[i].text);
                if (!v) break;
                args.push_back(*v);
                ++i;
            }
            if (args.size() < least) {
                Error(line, Cat({what, ": ", sin ? "SIN needs at least VO VA FREQ" : "PULSE needs at least V1 V2"}));
                return false;
            }
            e.source.kind = sin ? SourceForm::Sin : SourceForm::Pulse;
            e.source.args = std::move(args);
            haveTran = true;
        } else if (auto v = (!haveDc && !haveTran) ? ParseSpiceNumber(word) : std::nullopt) {
            e.source.dc = *v;
            haveDc = true;
            ++i;
        } else {
            Error(t[i].line, Cat({what, ": unexpected '", word, "' (DC, SIN or PULSE expected)"}));
            return false;
        }
    }
    return true;
}

void Reader::Directive(const std::vector<Token> &t) {
    if (t.empty()) return;
    if (Is(t[0].text, "scope")) {
        ScopeLine(t);
    } else if (Is(t[0].text, "param")) {
        ParamLine(t);
    } else {
        Error(t[0].line, Cat({"unknown directive '*@", t[0].text, "'"}));
    }
}

void Reader::ScopeLine(const std::vector<Token> &t) {
    const int line = t[0].line;
    if (t.size() < 4) {
        Error(line, "*@scope needs NAME N+ N-");
        return;
    }
    ScopeEntry s;
    s.name = std::string(t[1].text);
    s.key = Lower(t[1].text);
    s.nodes[0] = NodeName(t[2].text);
    s.nodes[1] = NodeName(t[3].text);
    s.line = line;
    if (scopeKeys_.count(s.key)) {
        Error(line, Cat({"scope '", s.name, "' defined twice"}));
        return;
    }
    const std::string what = Cat({"scope '", s.name, "'"});
    for (size_t i = 4; i < t.size();) {
        const std::string key = Lower(t[i].text);
        if (key == "div") { s.div = true; ++i; continue; }
        if (key == "log") { s.logScale = true; ++i; continue; }
        if (i + 2 >= t.size() || t[i + 1].text != "=") {
            Error(t[i].line, Cat({what, ": unexpected '", t[i].text, "'"}));
            return;
        }
        const std::string_view value = t[i + 2].text;
        auto dial = [&](int most) -> std::optional<int> {
            auto v = ParseSmallInt(value);
            if (!v || *v > most) {
                Error(t[i].line, Cat({what, ": ", key, " must be a whole number from 0 to ", std::to_string(most)}));
                return std::nullopt;
            }
            return v;
        };
        if (key == "timebase") {
            if (!(s.timebase = dial(26))) return;
        } else if (key == "sensitivity") {
            if (!(s.sensitivity = dial(14))) return;
        } else if (key == "position") {
            if (!(s.position = dial(10))) return;
        } else if (key == "end") {
            if (!IsEndTimeText(value)) {
                Error(t[i].line, Cat({what, ": end must read HH:MM:SS:UUUUUU"}));
                return;
            }
            s.end = std::string(value);
        } else {
            Error(t[i].line, Cat({what, ": unknown setting '", t[i].text, "'"}));
            return;
        }
        i += 3;
    }
    scopeKeys_.insert(s.key);
    net_.scopes.push_back(std::move(s));
}

void Reader::ParamLine(const std::vector<Token> &t) {
    if (t.size() < 2) {
        Error(t[0].line, "*@param needs INDEX=VALUE");
        return;
    }
    for (size_t i = 1; i < t.size(); i += 3) {
        auto index = ParseSmallInt(t[i].text);
        if (!index || *index > kMaxParamIndex) {
            Error(t[i].line, Cat({"*@param: index must be a whole number from 0 to ", std::to_string(kMaxParamIndex)}));
            return;
        }
        if (i + 2 >= t.size() || t[i + 1].text != "=") {
            Error(t[i].line, "*@param needs INDEX=VALUE");
            return;
        }
        auto v = Number(t, i + 2, {"*@param ", t[i].text});
        if (!v) return;
        net_.params[*index] = *v;
    }
}

void Reader::Check(int lastLine) {
    if (net_.elements.empty()) {
        Error(lastLine, "the netlist has no elements");
        return;
    }
    // Node names point into net_, which no longer changes.
    struct NodeUse {
        int pins = 0;
        bool onElement = false;
    };
    std::unordered_map<std::string_view, NodeUse> nodes;
    nodes.reserve(2 * net_.elements.size());
    for (const auto &e : net_.elements)
        for (const auto &n : e.nodes) {
            NodeUse &u = nodes[n];
            ++u.pins;
            u.onElement = true;
        }
    for (const auto &s : net_.scopes)
        for (const auto &n : s.nodes) {
            NodeUse &u = nodes[n];
            if (!u.onElement) Error(s.line, Cat({"scope '", s.name, "': node '", n, "' is not a node of the circuit"}));
            ++u.pins;
        }

    for (const auto &e : net_.elements) {
        if (e.kind == ElementKind::Diode) {
            auto m = net_.models.find(e.model);
            if (m == net_.models.end()) Error(e.line, Cat({"element '", e.name, "': no diode model '", e.model, "'"}));
        }
        if (e.kind == ElementKind::Ccvs || e.kind == ElementKind::Cccs) {
            auto c = elementIndex_.find(e.control);
            if (c == elementIndex_.end() || net_.elements[c->second].kind != ElementKind::VSource)
                Error(e.line, Cat({"element '", e.name, "': controlling source '", e.control,
                                   "' is not a voltage source of the netlist"}));
        }
        for (const auto &n : e.nodes)
            if (n != "0" && nodes[n].pins == 1)
                Error(e.line, Cat({"element '", e.name, "': node '", n, "' has only one connection"}));
    }
    auto ground = nodes.find("0");
    if (ground == nodes.end() || !ground->second.onElement) Error(lastLine, "no element is connected to ground (node 0)");
}

}  // namespace

std::optional<double> ParseSpiceNumber(std::string_view s) {
    // The number is the longest prefix of sign, digits, fraction and an
    // exponent that has digits; strtod reads exactly that prefix.
    size_t p = 0;
    auto isDigit = [&](size_t i) { return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); };
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    size_t digits = 0;
    while (isDigit(p)) { ++p; ++digits; }
    if (p < s.size() && s[p] == '.') {
        ++p;
        while (isDigit(p)) { ++p; ++digits; }
    }
    if (digits == 0) return std::nullopt;
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        size_t q = p + 1;
        if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
        size_t ed = 0;
        while (isDigit(q)) { ++q; ++ed; }
        if (ed > 0) p = q;
    }
    double value;
    {
        char small[64];
        std::string large;
        const char *text;
        if (p < sizeof small) {
            s.copy(small, p);
            small[p] = 0;
            text = small;
        } else {
            large.assign(s.substr(0, p));
            text = large.c_str();
        }
        value = std::strtod(text, nullptr);
    }
    const std::string_view rest = s.substr(p);
    auto startsWith = [&](std::string_view lowerWord) { return rest.size() >= lowerWord.size() && Is(rest.substr(0, lowerWord.size()), lowerWord); };
    double scale = 1.0;
    size_t used = 0;
    if (startsWith("meg")) { scale = 1e6; used = 3; }
    else if (startsWith("mil")) { scale = 25.4e-6; used = 3; }
    else if (!rest.empty()) {
        switch (LowerChar(rest[0])) {
        case 'f': scale = 1e-15; used = 1; break;
        case 'p': scale = 1e-12; used = 1; break;
        case 'n': scale = 1e-9; used = 1; break;
        case 'u': scale = 1e-6; used = 1; break;
        case 'm': scale = 1e-3; used = 1; break;
        case 'k': scale = 1e3; used = 1; break;
        case 'g': scale = 1e9; used = 1; break;
        case 't': scale = 1e12; used = 1; break;
        default: break;
        }
    }
    for (size_t i = used; i < rest.size(); ++i)
        if (!std::isalpha(static_cast<unsigned char>(LowerChar(rest[i])))) return std::nullopt;
    value *= scale;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

bool IsEndTimeText(std::string_view text) {
    if (text.size() != 15) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool colon = i == 2 || i == 5 || i == 8;
        if (colon ? text[i] != ':' : !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

double EndTimeSeconds(std::string_view t) {
    if (!IsEndTimeText(t)) return 0.0;
    auto num = [&](size_t from, size_t len) { return std::stod(std::string(t.substr(from, len))); };
    return 3600.0 * num(0, 2) + 60.0 * num(3, 2) + num(6, 2) + num(9, 6) / 1000000.0;
}

Netlist ParseNetlist(std::string_view text, const std::string &file, std::vector<std::string> &errors) {
    Reader r(file, errors);
    return r.Run(text);
}

Netlist ReadNetlistFile(const std::string &path, std::vector<std::string> &errors) {
    Netlist none;
    none.file = path;
    auto refuse = [&](const char *why) {
        errors.push_back(path + ":1: " + why);
        return none;
    };
    // Opening does not wait: a FIFO with no writer would block a plain open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return refuse("cannot read the file");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse("not a regular file");
    }
    if (st.st_size > kMaxNetlistBytes) {
        ::close(fd);
        return refuse("larger than 64 MiB");
    }
    // Read straight into the text, sized by the file; one byte more tells a
    // file that grew beyond the limit meanwhile. A read error ends the text
    // where it stands, as a stream would.
    std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t size = 0;
    char more[4096];  // what lies beyond the size the file had, if anything
    for (;;) {
        const bool room = size < text.size();
        const ssize_t n = room ? ::read(fd, text.data() + size, text.size() - size) : ::read(fd, more, sizeof more);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!room) text.append(more, static_cast<size_t>(n));
        size += static_cast<size_t>(n);
        if (size > static_cast<size_t>(kMaxNetlistBytes)) {
            ::close(fd);
            return refuse("larger than 64 MiB");
        }
    }
    text.resize(size);
    ::close(fd);
    Netlist net = ParseNetlist(text, path, errors);
    if (errors.empty()) CheckCircuit(net, errors);
    return net;
}

}  // namespace host
