// SPDX-License-Identifier: GPL-3.0-or-later
#include "session.hpp"

#include "circuit_checks.hpp"
#include "netlist_lines.hpp"
#include "refusal_text.hpp"

#include <world.h>

#include <QApplication>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <exception>
#include <new>
#include <set>

namespace host {
namespace {

// Reads netlists for the host and runs one circuit in the loaded modules. ReadNetlistForHost turns
// a path into a checked netlist or a list of errors, and NetlistReadThread does the same off the
// calling thread. A Session takes such a netlist; its Start opens the modules, finds their entry
// points and builds the arrays, and has to succeed before OpenScope is used. After a run,
// RefusalLine fetches the mathematics module's record and has it put into words.
struct ModuleFile {
    const char *file;
    const char16_t *logical;
    uint32_t id;
};

// Table order matters: the instrument's own scan stops at its own entry, so
// the mathematics module comes before it, and help looks from entry 1 on.
const ModuleFile kBase{WORLD_FILE_BASE, u"base.dll", WORLD_ID_GROUND};
const ModuleFile kMaths{WORLD_FILE_MATHS, u"torvanel.dll", kMathsModuleId};
// DefaultModuleDir looks for this same file name to recognise an installed module folder, so the
// two must change together.
const ModuleFile kInstrument{"libkantelor.so", u"kantelor.dll", WORLD_ID_INSTRUMENT};

// The ids are the ones TypeId gives for the same kinds, which the component records carry; a new
// kind needs an entry in both.
ModuleFile PartFile(ElementKind k) {
    switch (k) {
    case ElementKind::Resistor: return {WORLD_FILE_RESISTOR, u"resistor.dll", WORLD_ID_RESISTOR};
    case ElementKind::Capacitor: return {WORLD_FILE_CAPACITOR, u"capacitor.dll", WORLD_ID_CAPACITOR};
    case ElementKind::Inductor: return {WORLD_FILE_INDUCTOR, u"inductor.dll", WORLD_ID_INDUCTOR};
    case ElementKind::VSource: return {WORLD_FILE_VSOURCE, u"vsource.dll", WORLD_ID_VSOURCE};
    case ElementKind::ISource: return {WORLD_FILE_ISOURCE, u"isource.dll", WORLD_ID_ISOURCE};
    case ElementKind::Diode: return {WORLD_FILE_DIODE, u"diode.dll", WORLD_ID_DIODE};
    case ElementKind::Ccvs: return {WORLD_FILE_CCVS, u"ccvs.dll", WORLD_ID_CCVS};
    case ElementKind::Cccs: return {WORLD_FILE_CCCS, u"cccs.dll", WORLD_ID_CCCS};
    case ElementKind::Vcvs: return {WORLD_FILE_VCVS, u"vcvs.dll", WORLD_ID_VCVS};
    case ElementKind::Vccs: return {WORLD_FILE_VCCS, u"vccs.dll", WORLD_ID_VCCS};
    case ElementKind::Bjt: return {WORLD_FILE_BJT, u"bjt.dll", WORLD_ID_BJT};
    case ElementKind::Jfet: return {WORLD_FILE_JFET, u"jfet.dll", WORLD_ID_JFET};
    case ElementKind::VSwitch: return {WORLD_FILE_VSWITCH, u"vswitch.dll", WORLD_ID_VSWITCH};
    case ElementKind::CSwitch: return {WORLD_FILE_CSWITCH, u"cswitch.dll", WORLD_ID_CSWITCH};
    case ElementKind::Mosfet: return {WORLD_FILE_MOSFET, u"mosfet.dll", WORLD_ID_MOSFET};
    case ElementKind::Behavioural: return {WORLD_FILE_BEHAVIOURAL, u"behavioural.dll", WORLD_ID_BEHAVIOURAL};
    }
    return {"", u"", 0};
}

// The first byte is the length and the text follows it: 3, 'a', 'b', 'c' gives "abc". No
// terminator is needed.
std::string Latin(const uint8_t *p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

}  // namespace

// The result takes one of three forms: errors filled, unchanged set, or net present. Callers can
// tell them apart without looking at the text.
NetlistRead ReadNetlistForHost(const std::string &path, const std::string *before, const std::atomic<bool> *cancelled) {
    NetlistRead r;
    r.path = path;
    try {
        std::string why;
        if (!reader::LoadFile(path, r.text, why)) {
            r.text.clear();
            r.errors.push_back(path + ":1: " + why);
            return r;
        }
        // Tested before parsing, so an unchanged text costs no more than loading the file.
        if (before != nullptr && *before == r.text) {
            r.unchanged = true;
            return r;
        }
        // The parser calls this for included files, so a cancel takes effect at the next include;
        // text already loaded is still parsed.
        const FileLoader load = [cancelled](const std::string &file, std::string &text, std::string &reason) {
            if (cancelled != nullptr && cancelled->load()) {
                reason = "the read was given up for a newer one";
                return false;
            }
            return reader::LoadFile(file, text, reason);
        };
        Netlist net = ParseNetlist(r.text, path, r.errors, load);
        // The circuit checks run only on a netlist that parsed without errors, and add to the same
        // list. The netlist is handed over only if that list is still empty.
        if (r.errors.empty()) CheckCircuit(net, r.errors);
        if (r.errors.empty()) r.net = std::move(net);
    } catch (const std::bad_alloc &) {
        // bad_alloc derives from std::exception and so has to be caught first. Each handler drops
        // the netlist and replaces the errors gathered so far with its one message.
        r.net.reset();
        r.errors.assign({path + ":1: out of memory while reading the netlist"});
    } catch (const std::exception &e) {
        r.net.reset();
        r.errors.assign({path + ":1: the netlist could not be read (" + e.what() + ")"});
    } catch (...) {
        r.net.reset();
        r.errors.assign({path + ":1: the netlist could not be read"});
    }
    return r;
}

NetlistReadThread::NetlistReadThread(std::string path, std::optional<std::string> before, unsigned long long generation)
    : path_(std::move(path)), before_(std::move(before)), generation_(generation) {
    // Has to be set before start(), as a running thread keeps its stack size. 64u << 20 is
    // 67108864 bytes, or 64 MiB.
    setStackSize(kStackBytes);
}

void NetlistReadThread::run() {
    result_ = ReadNetlistForHost(path_, before_ ? &*before_ : nullptr, &cancelled_);
    // Comes after the result is written: this release pairs with the acquire in Result(), so
    // whoever sees true there also sees the whole result.
    done_.store(true, std::memory_order_release);
}

Session::Session(Netlist net, uint16_t language, std::string moduleDir)
    : net_(std::move(net)), language_(language), moduleDir_(std::move(moduleDir)) {
    if (moduleDir_.empty()) moduleDir_ = DefaultModuleDir();
}

std::string Session::DefaultModuleDir() {
    // A variable that is set but empty counts as not set.
    if (const char *env = std::getenv("KANTELOR_MODULE_DIR"); env != nullptr && *env != 0) return env;
    char exe[4096];
    // readlink writes no terminator, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "lib";
    std::string path(exe, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // For a program at /opt/k/bin/host this gives /opt/k/bin, and the last fallback is then
    // /opt/k/bin/../lib.
    const std::string bin = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
#ifdef KANTELOR_MODULE_RELDIR
    // Installed: the module folder at its place relative to the program, so
    // that an installed tree works wherever it was put.
    const std::string installed = bin + "/" KANTELOR_MODULE_RELDIR;
    if (access((installed + "/libkantelor.so").c_str(), F_OK) == 0) return installed;
#endif
    return bin + "/../lib";
}

bool Session::Start(HostPort &port, std::string &error) {
    std::vector<ModuleFile> files = {kBase, kMaths, kInstrument};
    std::set<uint32_t> seen;
    for (const auto &e : net_.elements) {
        const ModuleFile f = PartFile(e.kind);
        // One entry for each part type, in order of first use: elements R1, C1, R2 add the
        // resistor module, then the capacitor module, after the three fixed ones.
        if (seen.insert(f.id).second) files.push_back(f);
    }
    void *instrument = nullptr;
    for (const auto &f : files) {
        const std::string path = moduleDir_ + "/" + f.file;
        // RTLD_NOW makes an unresolved function fail here, with a message, and not at its first
        // call. RTLD_LOCAL keeps a module's symbols out of the lookup for modules loaded later, so
        // entry points are fetched by handle.
        void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            const char *why = dlerror();
            error = "cannot load module " + path + ": " + (why ? why : "unknown error");
            return false;
        }
        if (f.id == WORLD_ID_INSTRUMENT) instrument = h;
        // May be null when the module has no such entry point; Start goes on, and LastRefusals
        // then returns false.
        if (f.id == kMathsModuleId) lastRefusals_ = reinterpret_cast<TLastRefusals>(dlsym(h, "LastRefusals"));
        modules_.push_back({f.logical, reinterpret_cast<uint64_t>(h), f.id});
    }
    pelectro_ = reinterpret_cast<decltype(pelectro_)>(dlsym(instrument, "PElectro"));
    makeCompo_ = reinterpret_cast<decltype(makeCompo_)>(dlsym(instrument, "MakeCompo"));
    changeCompo_ = reinterpret_cast<decltype(changeCompo_)>(dlsym(instrument, "ChangeCompo"));
    if (pelectro_ == nullptr || makeCompo_ == nullptr || changeCompo_ == nullptr) {
        error = "libkantelor.so lacks PElectro, MakeCompo or ChangeCompo";
        return false;
    }
    // Optional, unlike the three entry points above. Each 256-byte buffer holds a length byte and
    // up to 255 characters.
    if (auto identity = reinterpret_cast<decltype(&::Identity)>(dlsym(instrument, "Identity"))) {
        uint8_t name[256], author[256], version[256], web[256], module[256];
        identity(name, 255, author, 255, version, 255, web, 255, module, 255);
        identity_ = Latin(module) + " " + Latin(version) + " (" + Latin(name) + ", " + Latin(author) + ")";
    }

    table_ = BuildModuleTable(modules_);
    std::vector<std::string> errors;
    // With no table BuildComponents is not called and errors stays empty, hence the "out of
    // memory" text. Otherwise only the first of the errors found is passed on.
    if (table_ == nullptr || !BuildComponents(net_, arrays_, errors)) {
        error = errors.empty() ? "out of memory" : errors.front();
        return false;
    }
    params_ = BuildParameters(net_);
    if (params_ == nullptr) {
        error = "out of memory";
        return false;
    }
    // The modules get the addresses of this object's own members, here and in the calls below, so
    // the session must not be moved or copied while they are in use. The QApplication has to exist
    // by now.
    pelectro_(reinterpret_cast<uint64_t>(qApp), port.handle(), language_, &table_);
    for (uint16_t index : arrays_.scopeIndex)
        makeCompo_(0, index, &arrays_.components, 0, 0, 0, language_);
    return true;
}

QWidget *Session::OpenScope(size_t s, std::string &error) {
    // Before Start has built the arrays scopeIndex is empty, so this also keeps the unset entry
    // points from being called.
    if (s >= arrays_.scopeIndex.size()) {
        error = "no such scope";
        return nullptr;
    }
    // ChangeCompo's return value is not used; the new window is found by comparing the top-level
    // widgets before and after. The name alone would not do, as another scope's window can bear it
    // too.
    QSet<QWidget *> before;
    for (QWidget *w : QApplication::topLevelWidgets()) before.insert(w);
    // The last index is the ground's: 5 elements and 2 scopes make 8 components, so 7.
    // ComponentBuilder refuses more than 65535 components, so it fits 16 bits.
    const auto last = static_cast<uint16_t>(world::Count(arrays_.components) - 1);
    changeCompo_(reinterpret_cast<uint64_t>(qApp), arrays_.scopeIndex[s], last, &arrays_.components, &table_,
                 &params_, language_);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!before.contains(w) && w->objectName() == QLatin1String("TMesure")) return w;
    error = "ChangeCompo opened no window named TMesure";
    return nullptr;
}

void Session::TakeSavedDials(size_t s, const Session &from, size_t fromScope) {
    if (s >= arrays_.scopeIndex.size() || fromScope >= from.arrays_.scopeIndex.size()) return;
    const AComposant &src = from.arrays_.components[from.arrays_.scopeIndex[fromScope]];
    AComposant &dst = arrays_.components[arrays_.scopeIndex[s]];
    // Whole cells are copied, not just their text, so nothing of a longer old value is left
    // behind.
    for (int cell : {17, 18, 19}) std::copy(std::begin(src.ADonne[cell]), std::end(src.ADonne[cell]), dst.ADonne[cell]);
}

bool Session::LastRefusals(WorldRefusals &out) const {
    // The module keys a circuit's refusals by the component array the instrument was given.
    return lastRefusals_ != nullptr &&
           lastRefusals_(const_cast<PPTa>(&arrays_.components), &out) != 0;
}

std::string Session::RefusalLine() const {
    WorldRefusals r{};
    if (!LastRefusals(r)) return "";
    // An index outside the component list gives "", which the text shows as "component" and the
    // number.
    const auto name = [this](int32_t c) {
        return c >= 0 && static_cast<size_t>(c) < arrays_.info.size() ? arrays_.info[static_cast<size_t>(c)].name
                                                                       : std::string();
    };
    // Without a parameter vector that reaches this entry the limit is given as 0.
    const double most = params_ != nullptr && world::Count(params_) > KAN_PARAM_SUBSTEPS ? params_[KAN_PARAM_SUBSTEPS] : 0.0;
    // The qualifier is needed: inside the class the plain name would find this member function.
    return host::RefusalLine(r, name, most);
}

}  // namespace host
