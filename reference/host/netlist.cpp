#include "netlist.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace host {
namespace {

struct Token {
    std::string text;
    int line;
};

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// SPICE separates fields by blanks, commas and parentheses; "=" is a field
// of its own so that "IC=1" and "IC = 1" read alike.
std::vector<Token> Tokenize(std::string_view text, int line) {
    std::vector<Token> out;
    std::string cur;
    auto flush = [&] {
        if (!cur.empty()) out.push_back({cur, line});
        cur.clear();
    };
    for (char c : text) {
        if (IsSpace(c) || c == ',' || c == '(' || c == ')') {
            flush();
        } else if (c == '=') {
            flush();
            out.push_back({"=", line});
        } else {
            cur += c;
        }
    }
    flush();
    return out;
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

std::string FirstWordLower(std::string_view s) {
    s = TrimLeft(s);
    size_t i = 0;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    return Lower(s.substr(0, i));
}

std::string NodeName(std::string_view token) {
    std::string n = Lower(token);
    return n == "gnd" ? "0" : n;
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
    void Error(int line, const std::string &message) {
        errors_.push_back(net_.file + ":" + std::to_string(line) + ": " + message);
    }
    void Warn(int line, const std::string &message) {
        net_.warnings.push_back(net_.file + ":" + std::to_string(line) + ": warning: " + message);
    }

    void Statement(const std::vector<Token> &t);
    void Dot(const std::vector<Token> &t);
    void Model(const std::vector<Token> &t);
    void ElementLine(const std::vector<Token> &t);
    bool Source(const std::vector<Token> &t, size_t from, Element &e);
    void Directive(const std::vector<Token> &t);
    void ScopeLine(const std::vector<Token> &t);
    void ParamLine(const std::vector<Token> &t);
    void Check(int lastLine);

    // Number at t[i], reported against the element or directive `what`.
    std::optional<double> Number(const std::vector<Token> &t, size_t i, const std::string &what) {
        if (i >= t.size()) {
            Error(t.back().line, what + ": value missing");
            return std::nullopt;
        }
        auto v = ParseSpiceNumber(t[i].text);
        if (!v) Error(t[i].line, what + ": bad value '" + t[i].text + "'");
        return v;
    }

    Netlist net_;
    std::vector<std::string> &errors_;
    std::map<std::string, int> elementLines_;
    std::set<std::string> scopeKeys_;
};

Netlist Reader::Run(std::string_view text) {
    std::vector<std::string> lines;
    {
        size_t start = 0;
        while (start <= text.size()) {
            size_t nl = text.find('\n', start);
            if (nl == std::string_view::npos) nl = text.size();
            std::string l(text.substr(start, nl - start));
            if (!l.empty() && l.back() == '\r') l.pop_back();
            lines.push_back(std::move(l));
            if (nl == text.size()) break;
            start = nl + 1;
        }
    }
    if (text.empty() || lines.empty()) {
        Error(1, "empty netlist (the first line is the title)");
        return std::move(net_);
    }
    net_.title = std::string(TrimLeft(lines[0]));

    std::vector<Token> pending;
    bool inControl = false;
    int lastLine = 1;
    auto flush = [&] {
        if (!pending.empty()) Statement(pending);
        pending.clear();
    };
    for (size_t i = 1; i < lines.size(); ++i) {
        const int lineNo = static_cast<int>(i) + 1;
        std::string_view raw = TrimLeft(lines[i]);
        if (raw.empty()) continue;
        lastLine = lineNo;
        const std::string first = FirstWordLower(raw);
        if (inControl) {
            if (first == ".endc") inControl = false;
            continue;
        }
        if (raw[0] == '*') {
            if (raw.size() >= 2 && raw[1] == '@') Directive(Tokenize(raw.substr(2), lineNo));
            continue;
        }
        if (first == ".control") {
            flush();
            inControl = true;
            continue;
        }
        if (first == ".end") break;
        if (raw[0] == '+') {
            if (pending.empty()) {
                Error(lineNo, "continuation line without a statement before it");
                continue;
            }
            for (auto &tok : Tokenize(StripInlineComment(raw.substr(1)), lineNo)) pending.push_back(std::move(tok));
            continue;
        }
        flush();
        pending = Tokenize(StripInlineComment(raw), lineNo);
    }
    flush();
    if (inControl) Error(lastLine, ".control block without .endc");
    Check(lastLine);
    return std::move(net_);
}

void Reader::Statement(const std::vector<Token> &t) {
    if (t.empty()) return;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0].text[0])));
    if (c == '.') {
        Dot(t);
    } else if (std::string("rclvidhf").find(c) != std::string::npos) {
        ElementLine(t);
    } else {
        Error(t[0].line, "element '" + t[0].text + "': type '" + std::string(1, t[0].text[0]) + "' is not supported");
    }
}

void Reader::Dot(const std::vector<Token> &t) {
    const std::string cmd = Lower(t[0].text);
    static const std::set<std::string> unsupported = {".subckt", ".ends", ".include", ".inc", ".lib",
                                                      ".param", ".func", ".global", ".endl"};
    if (cmd == ".model") {
        Model(t);
    } else if (unsupported.count(cmd)) {
        Error(t[0].line, "'" + t[0].text + "' is not supported");
    } else if (cmd == ".endc") {
        Error(t[0].line, ".endc without .control");
    }
    // .tran, .ic, .options, .print, .op and the like are the simulator's; skipped.
}

void Reader::Model(const std::vector<Token> &t) {
    if (t.size() < 3) {
        Error(t[0].line, ".model needs a name and a type");
        return;
    }
    const std::string name = Lower(t[1].text);
    const std::string type = Lower(t[2].text);
    if (type != "d") {
        Warn(t[0].line, "model '" + t[1].text + "' of type '" + t[2].text + "' ignored");
        return;
    }
    if (net_.models.count(name)) {
        Error(t[0].line, "model '" + t[1].text + "' defined twice");
        return;
    }
    DiodeModel m;
    m.name = name;
    m.line = t[0].line;
    for (size_t i = 3; i < t.size();) {
        const std::string key = Lower(t[i].text);
        if (i + 2 >= t.size() || t[i + 1].text != "=") {
            Error(t[i].line, "model '" + t[1].text + "': expected PARAM=VALUE at '" + t[i].text + "'");
            return;
        }
        auto v = Number(t, i + 2, "model '" + t[1].text + "' " + t[i].text);
        if (!v) return;
        if (key == "is") {
            if (*v <= 0) { Error(t[i].line, "model '" + t[1].text + "': IS must be positive"); return; }
            m.is = v;
        } else if (key == "n") {
            if (*v <= 0) { Error(t[i].line, "model '" + t[1].text + "': N must be positive"); return; }
            m.n = v;
        } else if (key == "rs") {
            if (*v < 0) { Error(t[i].line, "model '" + t[1].text + "': RS must not be negative"); return; }
            m.rs = v;
        } else {
            Warn(t[i].line, "model '" + t[1].text + "': parameter " + t[i].text + " ignored");
        }
        i += 3;
    }
    net_.models[name] = m;
}

void Reader::ElementLine(const std::vector<Token> &t) {
    const std::string &name = t[0].text;
    const int line = t[0].line;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    Element e;
    e.name = name;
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
    if (elementLines_.count(e.key)) {
        Error(line, "element '" + name + "' defined twice (first on line " + std::to_string(elementLines_[e.key]) + ")");
        return;
    }
    if (t.size() < 3) {
        Error(line, "element '" + name + "' needs two nodes");
        return;
    }
    e.nodes = {NodeName(t[1].text), NodeName(t[2].text)};
    const size_t rest = 3;
    auto extra = [&](size_t i) {
        if (i < t.size()) {
            Error(t[i].line, "element '" + name + "': unexpected '" + t[i].text + "'");
            return true;
        }
        return false;
    };

    switch (e.kind) {
    case ElementKind::Resistor:
    case ElementKind::Capacitor:
    case ElementKind::Inductor: {
        auto v = Number(t, rest, "element '" + name + "'");
        if (!v) return;
        if (*v == 0.0) {
            Error(t[rest].line, "element '" + name + "': value must not be zero");
            return;
        }
        e.value = *v;
        size_t i = rest + 1;
        if (e.kind != ElementKind::Resistor && i < t.size() && Lower(t[i].text) == "ic") {
            if (i + 1 >= t.size() || t[i + 1].text != "=") {
                Error(t[i].line, "element '" + name + "': expected IC=VALUE");
                return;
            }
            auto ic = Number(t, i + 2, "element '" + name + "' IC");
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
            Error(line, "element '" + name + "': model name missing");
            return;
        }
        e.model = Lower(t[rest].text);
        if (extra(rest + 1)) return;
        break;
    case ElementKind::Ccvs:
    case ElementKind::Cccs: {
        if (rest >= t.size()) {
            Error(line, "element '" + name + "': controlling voltage source missing");
            return;
        }
        const std::string ctrl = Lower(t[rest].text);
        if (ctrl == "poly") {
            Error(t[rest].line, "element '" + name + "': POLY is not supported");
            return;
        }
        e.control = ctrl;
        auto g = Number(t, rest + 1, "element '" + name + "'");
        if (!g) return;
        e.value = *g;
        if (extra(rest + 2)) return;
        break;
    }
    }
    elementLines_[e.key] = line;
    net_.elements.push_back(std::move(e));
}

bool Reader::Source(const std::vector<Token> &t, size_t i, Element &e) {
    const std::string what = "element '" + e.name + "'";
    bool haveDc = false, haveTran = false;
    while (i < t.size()) {
        const std::string word = Lower(t[i].text);
        if (word == "dc") {
            auto v = Number(t, i + 1, what + " DC");
            if (!v) return false;
            e.source.dc = *v;
            haveDc = true;
            i += 2;
        } else if (word == "ac") {
            // Small-signal magnitude and phase; no part of a transient run.
            ++i;
            for (int k = 0; k < 2 && i < t.size() && ParseSpiceNumber(t[i].text); ++k) ++i;
        } else if (word == "sin" || word == "pulse") {
            if (haveTran) {
                Error(t[i].line, what + ": more than one transient function");
                return false;
            }
            const bool sin = word == "sin";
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
                Error(line, what + ": " + std::string(sin ? "SIN needs at least VO VA FREQ" : "PULSE needs at least V1 V2"));
                return false;
            }
            e.source.kind = sin ? SourceForm::Sin : SourceForm::Pulse;
            e.source.args = std::move(args);
            haveTran = true;
        } else if (!haveDc && !haveTran && ParseSpiceNumber(t[i].text)) {
            e.source.dc = *ParseSpiceNumber(t[i].text);
            haveDc = true;
            ++i;
        } else {
            Error(t[i].line, what + ": unexpected '" + t[i].text + "' (DC, SIN or PULSE expected)");
            return false;
        }
    }
    return true;
}

void Reader::Directive(const std::vector<Token> &t) {
    if (t.empty()) return;
    const std::string word = Lower(t[0].text);
    if (word == "scope") {
        ScopeLine(t);
    } else if (word == "param") {
        ParamLine(t);
    } else {
        Error(t[0].line, "unknown directive '*@" + t[0].text + "'");
    }
}

void Reader::ScopeLine(const std::vector<Token> &t) {
    const int line = t[0].line;
    if (t.size() < 4) {
        Error(line, "*@scope needs NAME N+ N-");
        return;
    }
    ScopeEntry s;
    s.name = t[1].text;
    s.key = Lower(t[1].text);
    s.nodes[0] = NodeName(t[2].text);
    s.nodes[1] = NodeName(t[3].text);
    s.line = line;
    if (scopeKeys_.count(s.key)) {
        Error(line, "scope '" + s.name + "' defined twice");
        return;
    }
    const std::string what = "scope '" + s.name + "'";
    for (size_t i = 4; i < t.size();) {
        const std::string key = Lower(t[i].text);
        if (key == "div") { s.div = true; ++i; continue; }
        if (key == "log") { s.logScale = true; ++i; continue; }
        if (i + 2 >= t.size() || t[i + 1].text != "=") {
            Error(t[i].line, what + ": unexpected '" + t[i].text + "'");
            return;
        }
        const std::string &value = t[i + 2].text;
        auto dial = [&](int most) -> std::optional<int> {
            auto v = ParseSmallInt(value);
            if (!v || *v > most) {
                Error(t[i].line, what + ": " + key + " must be a whole number from 0 to " + std::to_string(most));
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
                Error(t[i].line, what + ": end must read HH:MM:SS:UUUUUU");
                return;
            }
            s.end = value;
        } else {
            Error(t[i].line, what + ": unknown setting '" + t[i].text + "'");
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
            Error(t[i].line, "*@param: index must be a whole number from 0 to " + std::to_string(kMaxParamIndex));
            return;
        }
        if (i + 2 >= t.size() || t[i + 1].text != "=") {
            Error(t[i].line, "*@param needs INDEX=VALUE");
            return;
        }
        auto v = Number(t, i + 2, "*@param " + t[i].text);
        if (!v) return;
        net_.params[*index] = *v;
    }
}

void Reader::Check(int lastLine) {
    if (net_.elements.empty()) {
        Error(lastLine, "the netlist has no elements");
        return;
    }
    std::map<std::string, const Element *> byKey;
    for (const auto &e : net_.elements) byKey[e.key] = &e;
    std::map<std::string, int> pins;
    for (const auto &e : net_.elements)
        for (const auto &n : e.nodes) ++pins[n];
    std::set<std::string> elementNodes;
    for (const auto &[n, count] : pins) elementNodes.insert(n);
    for (const auto &s : net_.scopes)
        for (const auto &n : s.nodes) {
            if (!elementNodes.count(n)) Error(s.line, "scope '" + s.name + "': node '" + n + "' is not a node of the circuit");
            ++pins[n];
        }

    for (const auto &e : net_.elements) {
        if (e.kind == ElementKind::Diode) {
            auto m = net_.models.find(e.model);
            if (m == net_.models.end()) Error(e.line, "element '" + e.name + "': no diode model '" + e.model + "'");
        }
        if (e.kind == ElementKind::Ccvs || e.kind == ElementKind::Cccs) {
            auto c = byKey.find(e.control);
            if (c == byKey.end() || c->second->kind != ElementKind::VSource)
                Error(e.line, "element '" + e.name + "': controlling source '" + e.control +
                                  "' is not a voltage source of the netlist");
        }
        for (const auto &n : e.nodes)
            if (n != "0" && pins[n] == 1) Error(e.line, "element '" + e.name + "': node '" + n + "' has only one connection");
    }
    if (!pins.count("0") || !elementNodes.count("0")) Error(lastLine, "no element is connected to ground (node 0)");
}

}  // namespace

std::optional<double> ParseSpiceNumber(std::string_view s) {
    size_t p = 0;
    std::string number;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) number += s[p++];
    size_t digits = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) { number += s[p++]; ++digits; }
    if (p < s.size() && s[p] == '.') {
        number += s[p++];
        while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) { number += s[p++]; ++digits; }
    }
    if (digits == 0) return std::nullopt;
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        size_t q = p + 1;
        std::string exp = "e";
        if (q < s.size() && (s[q] == '+' || s[q] == '-')) exp += s[q++];
        size_t ed = 0;
        while (q < s.size() && std::isdigit(static_cast<unsigned char>(s[q]))) { exp += s[q++]; ++ed; }
        if (ed > 0) { number += exp; p = q; }
    }
    double value = std::strtod(number.c_str(), nullptr);
    const std::string rest = Lower(s.substr(p));
    double scale = 1.0;
    size_t used = 0;
    if (rest.rfind("meg", 0) == 0) { scale = 1e6; used = 3; }
    else if (rest.rfind("mil", 0) == 0) { scale = 25.4e-6; used = 3; }
    else if (!rest.empty()) {
        switch (rest[0]) {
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
        if (!std::isalpha(static_cast<unsigned char>(rest[i]))) return std::nullopt;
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errors.push_back(path + ":1: cannot read the file");
        Netlist n;
        n.file = path;
        return n;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ParseNetlist(ss.str(), path, errors);
}

}  // namespace host
