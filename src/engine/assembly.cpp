// SPDX-License-Identifier: GPL-3.0-or-later
// Circuit assembly: branches from every component's module, dependent
// references, and the host's wires as terminal links between branches.
#include "engine/calmesure.hpp"

#include "engine/reasons.hpp"
#include "outside/maths.hpp"
#include "plugin/catalogue.hpp"
#include "plugin/state.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace kantelor::engine {

namespace {

using records::View;

constexpr uint64_t kApplication = 0;  // the host's application handle has no meaning here

// First branch from start on that sits on pin of owner; -1 when the walk
// leaves the owner's branches or the array first.
int64_t FindPinBranch(const records::DynArray<RComposant>& pr, int64_t start, int pin, int32_t owner) {
    const int64_t n = pr.size();
    for (int64_t x = start; x >= 0 && x < n; ++x) {
        const RComposant& b = pr[x];
        if (b.AffiCompo != owner) return -1;
        if (b.RABorn[0] == pin || (b.RNbBorn != 1 && b.RABorn[1] == pin)) return x;
    }
    return -1;
}

// Splits a reference name into its type text and its decimal rank; false when
// it is not a type text followed by a rank of at most 65535.
bool SplitReference(const std::u16string& name, std::u16string& type, uint16_t& rank) {
    size_t start = name.size();
    while (start > 0 && name[start - 1] >= u'0' && name[start - 1] <= u'9') --start;
    if (start == name.size() || start == 0) return false;
    uint32_t value = 0;
    for (size_t i = start; i < name.size(); ++i) {
        value = value * 10 + static_cast<uint32_t>(name[i] - u'0');
        if (value > 65535) return false;
    }
    type = name.substr(0, start);
    rank = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

// The steps share the component array and module table as the run found
// them: a module that replaces the host's array while it fills its branches
// does not move them.
bool CalMesure::Assemble() {
    records::TVarDll& v = *PDDllT;
    const View<AComposant> comps = records::ViewOf(v.PA);
    const View<TabLibDll> modules = records::ViewOf(v.PD);
    const int32_t last = v.INbrComposant;
    return TakeRunSettings(comps, last) && CollectBranches(comps, modules, last) &&
           ResolveDependents(comps, last) && LinkTerminals(comps, last);
}

// The journal switch, the checks of what the host handed over, the time base
// and the first run parameters.
bool CalMesure::TakeRunSettings(View<AComposant> comps, int32_t last) {
    records::TVarDll& v = *PDDllT;
    v.JNbrComposant = 0;
    v.Dxt = 0;
    // The journal switch first, so that a reason below reaches the host's
    // log; a vector too short to hold it leaves the journal on.
    const View<double> parms = records::ViewOf(v.Parms);
    v.ActivJournal = parms.size() > KAN_PARAM_JOURNAL ? parms[KAN_PARAM_JOURNAL] == KAN_PARAM_JOURNAL_ON : true;
    PtInter = v.ActivJournal;
    // What the host handed over must hold what the run reads: a bad index is
    // a reason for the user, not a run that quietly stops.
    if (parms.size() < kRunParameters) return Fail(reason::ShortParameterVector());
    if (last >= comps.size()) return Fail(reason::LastIndexBeyondArray(last, comps.size()));
    if (v.IPosDroit > last) return Fail(reason::InstrumentBeyondLastIndex(v.IPosDroit, last));

    // The run parameters. The time base is the window's: read it on the window's thread.
    if (!OnWindow([&](WindowControls&) { v.Dt = v.BoolT ? Parm(KAN_PARAM_DIV_SECONDS) : v.XDt; })) {
        return false;  // stopped, or the window has gone, before the run began
    }
    v.VTa = Parm(KAN_PARAM_VTA);
    AiRi.resize(int64_t{last} + 1);
    return true;
}

// Every component's module fills its branches; the array is then cut to its
// exact length and JNbrComposant is the last branch.
bool CalMesure::CollectBranches(View<AComposant> comps, View<TabLibDll> modules, int32_t last) {
    records::TVarDll& v = *PDDllT;
    uint16_t serial = 0;
    int32_t capacity = 0;
    const std::unordered_map<uint32_t, int64_t> moduleOf = FirstModuleOf(modules);
    const uint16_t language = plugin::NumLgDll.load();
    for (int32_t c = 0; c <= last; ++c) {
        AComposant& comp = comps[c];
        const auto found = moduleOf.find(comp.RComposant);
        if (found == moduleOf.end()) return Fail(u"TabDll error");
        const uint64_t handle = modules[found->second].Handle;
        const auto rinCompo = outside::LookupAs<TRInCompo>(handle, "RInCompo");
        if (rinCompo == nullptr) return Fail(u"RInCompo pointer error");
        const int32_t n = rinCompo(kApplication, &comp, v.PD, v.Parms);
        if (n < 1) return Fail(u"RInCompo error");
        const auto initParCompo = outside::LookupAs<TInitParCompo>(handle, "InitParCompo");
        if (initParCompo == nullptr) return Fail(u"InitParCompo pointer error");
        const int32_t first = v.JNbrComposant;
        AiRi[c] = first;
        // Branch indices and serials are 16-bit: the last branch must stay below 65535.
        if (int64_t{first} + n - 1 > 65534) return Fail(kTooManyBranches);
        // One slot always stays spare; the array grows by whole components.
        if (capacity - first <= n) {
            capacity = records::CheckedAdd(capacity, n);
            PR.resize(int64_t{capacity} + 1);
        }
        Err = initParCompo(kApplication, static_cast<uint16_t>(c), &v.JNbrComposant, v.PA, PR.ref(), v.PD,
                           &serial, v.Parms, language, nullptr, 0) != 0;
        if (!Err) return Fail(u"InitParCompo error");
        // The module leaves the counter at the last branch it filled, inside
        // the room made for this component.
        if (v.JNbrComposant < first || v.JNbrComposant > capacity) {
            return Fail(reason::ModuleBranchIndex(v.JNbrComposant, c));
        }
        // Branches have one or two terminals; the node records hold no more.
        for (int64_t x = first; x <= v.JNbrComposant; ++x) {
            if (PR[x].RNbBorn > 2) return Fail(reason::BranchTerminals(PR[x].RNbBorn, x));
        }
        if (v.JNbrComposant == 65535) return Fail(kTooManyBranches);
        ++v.JNbrComposant;
    }

    // At least three branches, and the array cut to its exact length.
    if (v.JNbrComposant < 3) return Fail(plugin::Msg(KAN_MSG_TOO_FEW_COMPONENTS));
    PR.resize(v.JNbrComposant);
    --v.JNbrComposant;
    return true;
}

// Dependent references: the controlling component is named in cell 1 of
// the owner. Two-pin components by (type text, rank), in index order.
bool CalMesure::ResolveDependents(View<AComposant> comps, int32_t last) {
    const int64_t lastBranch = PDDllT->JNbrComposant;
    bool anyDependent = false;
    for (int64_t i = 0; i <= lastBranch && !anyDependent; ++i) anyDependent = PR[i].LienCompo == KAN_LIEN_BY_NAME;
    if (anyDependent) {
        std::unordered_map<std::u16string, std::vector<int32_t>> twoPin;
        for (int32_t k = 0; k <= last; ++k) {
            const AComposant& comp = comps[k];
            if (comp.RNbBorn != 2) continue;
            std::u16string key = records::ReadChars(comp.RTypCompo);
            key += u'\0';
            key += static_cast<char16_t>(comp.RangCompo);
            twoPin[key].push_back(k);
        }
        for (int64_t i = 0; i <= lastBranch; ++i) {
            RComposant& b = PR[i];
            if (b.LienCompo != KAN_LIEN_BY_NAME) continue;
            if (b.AffiCompo < 0 || b.AffiCompo > last) return Fail(reason::BranchOwner(b.AffiCompo, i));
            const std::u16string name = records::ReadChars(comps[b.AffiCompo].ADonne[1], KAN_CELL_LEN);
            std::u16string type;
            uint16_t rank = 0;
            if (!SplitReference(name, type, rank)) continue;  // stays unresolved
            type += u'\0';
            type += static_cast<char16_t>(rank);
            const auto match = twoPin.find(type);
            if (match == twoPin.end()) continue;
            // The last match in index order stands; the owner never matches itself.
            for (auto k = match->second.rbegin(); k != match->second.rend(); ++k) {
                if (*k == b.AffiCompo) continue;
                b.LienCompo = records::CheckedSub<int32_t>(AiRi[*k], static_cast<int32_t>(i));
                break;
            }
        }
    }
    return true;
}

// Terminal links from the host's wires. Partner components by (type
// identifier, rank): the first one counts.
bool CalMesure::LinkTerminals(View<AComposant> comps, int32_t last) {
    std::unordered_map<uint64_t, int32_t> componentOf;
    componentOf.reserve(static_cast<size_t>(last) + 1);
    for (int32_t j = 0; j <= last; ++j) componentOf.try_emplace(PairKey(comps[j].RComposant, comps[j].RangCompo), j);
    for (int32_t i = 0; i <= last; ++i) {
        const AComposant& comp = comps[i];
        if (comp.RNbBorn > KAN_PIN_COUNT) return Fail(reason::ComponentPins(comp.RNbBorn, i));
        for (int k = 0; k < comp.RNbBorn; ++k) {
            const TBorne& pin = comp.RBorne[k];
            if (pin.LienCode == 0) continue;
            const auto partner = componentOf.find(PairKey(pin.LienCode, pin.LienRang));
            if (partner == componentOf.end()) continue;
            const int32_t j = partner->second;
            const int m = pin.LienBorne;
            if (j == i && m == k) return Fail(u"Same link error");
            const int64_t h = FindPinBranch(PR, AiRi[i], k, i);
            if (h < 0) return Fail(u"Link error");
            const int64_t p = FindPinBranch(PR, AiRi[j], m, j);
            if (p < 0) return Fail(u"link error");
            RComposant& own = PR[h];
            const RComposant& other = PR[p];
            const int t = own.RABorn[0] == k ? 0 : 1;
            const uint8_t u = other.RABorn[0] == m ? 0 : 1;
            own.RBorne[t].LienCode = other.RComposant;
            own.RBorne[t].LienRang = other.RangCompo;
            own.RBorne[t].LienBorne = u;
        }
    }
    return true;
}

}  // namespace kantelor::engine
