// SPDX-License-Identifier: GPL-3.0-or-later
// The sixteen entry points as a host might call them, in any order and with
// any counts, indexes, buffer sizes and language numbers: a component array,
// a module table, a branch array and a parameter vector of sizes drawn from
// the input, and null where a pointer may be null. No QApplication runs, so
// ChangeCompo opens no window.
#include "bytes.hpp"

#include "plugin/state.hpp"
#include "records/dynarray.hpp"

#include <kantelor/abi.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace kantelor;
using fuzz::Bytes;

// Stands in for the host's main window: asked for a log buffer, Send hands out this one, and it
// answers 0 to any other message. The log text is not examined here.
struct Host : WindowPort {
    char16_t buffer[KAN_HOST_LOG_UNITS];
    Host() { send = &Host::Send; }
    static intptr_t Send(WindowPort *self, uint32_t msg, uintptr_t, intptr_t) {
        return msg == KAN_HOST_LOG_BUFFER ? reinterpret_cast<intptr_t>(static_cast<Host *>(self)->buffer) : 0;
    }
};

// One static object, so an address handed to PElectro stays valid from one input to the next.
Host &TheHost() {
    static Host host;
    return host;
}

// A real module handle for the table: PElectro keeps the mathematics
// module's, and nothing may look names up in a made-up one.
uint64_t MathsHandle() {
    // Loaded on the first call and never closed, so a handle placed in a table stays usable for
    // the whole process.
    static const uint64_t handle = [] {
        const std::string path = std::string(KANTELOR_DOUBLES_DIR) + "/libmaths_double.so";
        void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) std::abort();
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
    }();
    return handle;
}

// Half of the draws come from a short list and half are any 16-bit number. Past the end of the
// input the result is 0.
uint16_t Language(Bytes &in) {
    static const uint16_t kLanguages[] = {9, 12, 0, 1, 57, 1033, 65535};
    return in.Bool() ? in.Pick(kLanguages) : in.Word();
}

// The host's side of one input.
struct World {
    records::DynArray<AComposant> comps;
    records::DynArray<TabLibDll> table;
    records::DynArray<RComposant> branches;
    records::DynArray<double> parms;
    // Three bitmap slots shared by the DonneCompo, ImagCompo and SupImage calls of one input. 0
    // marks a slot that has not been filled yet.
    std::vector<uint64_t> bitmaps = std::vector<uint64_t>(3, 0);

    explicit World(Bytes &in) {
        static const int64_t kCounts[] = {0, 1, 2, 3, 8};
        comps.resize(in.Pick(kCounts));
        for (int64_t c = 0; c < comps.size(); ++c) {
            AComposant &a = comps[c];
            // Nothing limits these fields: RNbBorn, for one, may claim up to 65535 terminals, and
            // the entry points must cope with that.
            a.RComposant = in.Cardinal();
            a.RNbBorn = in.Word();
            a.RInterdit = in.Word();
            for (int k = 0; k < 4; ++k) a.RTypCompo[k] = static_cast<char16_t>(in.Byte());
            for (int cell : {0, 17, 18, 19})
                for (int k = 0; k < 3; ++k) a.ADonne[cell][k] = static_cast<char16_t>(in.Byte());
        }
        static const char16_t *const kNames[] = {u"torvanel.dll", u"kantelor.dll", u"KANTELOR.DLL", u"Torvanel.Dll",
                                                 u"parts.dll", u"seventeen-chars.x"};
        table.resize(in.Below(5));
        for (int64_t e = 0; e < table.size(); ++e) {
            records::WriteChars(table[e].Name, KAN_MODULE_NAME_LEN, in.Pick(kNames));
            // A zero handle about one time in three, otherwise the one real module.
            table[e].Handle = in.Below(3) == 0 ? 0 : MathsHandle();
            table[e].Composant = in.Cardinal();
            table[e].Divers = in.Byte();
        }
        // Only the size, 0 to 4, comes from the input; the elements are left as resize made them.
        branches.resize(in.Below(5));
        static const int64_t kParms[] = {0, 1, 19, 20, 40};
        const int64_t p = in.Pick(kParms);
        if (p > 0) parms.resize(p);
    }
    // Frees what the slots still hold at the end, so SupImage must also accept slots that were
    // never filled.
    ~World() {
        for (auto &b : bitmaps) SupImage(&b);
    }

    // Draws one value more than there are components, and that extra value gives null. With three
    // components, bytes 0 to 2 select one and byte 3 gives null; with an empty array the result is
    // always null.
    AComposant *Component(Bytes &in) {
        const uint32_t i = in.Below(static_cast<uint32_t>(comps.size()) + 1);
        return i < comps.size() ? &comps[i] : nullptr;
    }
    // Half of the draws stay near the array, reaching two places past its end: with two components
    // they run from 0 to 3, and 2 and 3 are out of range. The other half are any 16-bit number.
    uint16_t Index(Bytes &in) { return in.Bool() ? static_cast<uint16_t>(in.Below(static_cast<uint32_t>(comps.size()) + 2)) : in.Word(); }
    uint64_t *Bitmap(Bytes &in) {
        const uint32_t i = in.Below(4);
        return i < bitmaps.size() ? &bitmaps[i] : nullptr;
    }
    // Null one time in eight, and also once the input has run out, since a zero byte selects it.
    // The next two work the same way.
    PPTa Components(Bytes &in) { return in.Below(8) == 0 ? nullptr : comps.ref(); }
    PTabd Table(Bytes &in) { return in.Below(8) == 0 ? nullptr : table.ref(); }
    PPTp Parameters(Bytes &in) { return in.Below(8) == 0 ? nullptr : parms.ref(); }
};

int32_t Size(Bytes &in) {
    static const int32_t kSizes[] = {-1, 0, 1, 2, 5, 18, 19, 40, 300};
    return in.Pick(kSizes);
}

void Call(Bytes &in, World &w) {
    switch (in.Below(16)) {
        case 0:
            PElectro(in.Quad(), in.Bool() ? reinterpret_cast<uintptr_t>(&TheHost()) : 0, Language(in), w.Table(in));
            break;
        case 1:
            if (GetTypOp() != 4) std::abort();
            break;
        case 2: {
            int32_t max[5];
            std::vector<uint8_t> buffers[5];
            for (int k = 0; k < 5; ++k) {
                max[k] = Size(in);
                // One byte more than the announced size, within 1 to 256: 19 gives 20, -1 gives 1,
                // and 300 gives 256. Identity must therefore stay within 256 bytes even when told
                // 300.
                buffers[k].assign(static_cast<size_t>(std::min(std::max(max[k], 0), 255)) + 1, 0);
            }
            const bool none = in.Below(8) == 0;
            auto b = [&](int k) { return none ? nullptr : buffers[k].data(); };
            Identity(b(0), max[0], b(1), max[1], b(2), max[2], b(3), max[3], b(4), max[4]);
            break;
        }
        case 3:
            InitFlag(w.Component(in));
            break;
        case 4:
            PointCompo(w.Component(in));
            break;
        case 5: {
            const int32_t size = Size(in);
            // At least one unit, so that sizes 0 and -1 still come with a real pointer. The fill
            // of x means no terminator is there beforehand.
            std::vector<char16_t> text(static_cast<size_t>(std::max(size, 1)), u'x');
            GetCompo(in.Below(8) == 0 ? nullptr : text.data(), size, Language(in), in.Word());
            break;
        }
        case 6: {
            uint64_t *bitmap = w.Bitmap(in);
            if (bitmap != nullptr) SupImage(bitmap);  // the host frees before it asks again
            DonneCompo(bitmap, w.Component(in), in.Byte());
            break;
        }
        case 7: {
            uint64_t *bitmap = w.Bitmap(in);
            // The slot may hold a bitmap from either kind of call. Overwriting it unfreed would
            // put that handle out of the destructor's reach.
            if (bitmap != nullptr) SupImage(bitmap);
            ImagCompo(in.Cardinal(), bitmap, in.Word());
            break;
        }
        case 8:
            // May meet null, an empty slot or one freed before, as nothing here tracks which slots
            // are filled.
            SupImage(w.Bitmap(in));
            break;
        case 9:
            // The result must be 1 whatever the arguments, even for a null array or an index past
            // its end.
            if (MakeCompo(in.Quad(), w.Index(in), w.Components(in), in.Quad(), in.Quad(), in.Quad(), Language(in)) != 1)
                std::abort();
            break;
        case 10:
            if (ChangeCompo(in.Quad(), w.Index(in), w.Index(in), w.Components(in), w.Table(in), w.Parameters(in),
                            Language(in)) != 0)
                std::abort();
            break;
        case 11:
            CtlValCompo(in.Quad(), in.Cardinal(), in.Cardinal(), Language(in));
            break;
        case 12: {
            static const int32_t kLines[] = {0, 1, 2, -1, std::numeric_limits<int32_t>::max(),
                                             std::numeric_limits<int32_t>::min()};
            const int32_t size = Size(in);
            std::vector<char16_t> text(static_cast<size_t>(std::max(size, 1)), u'x');
            uint64_t value8 = 7;
            double value = 7;
            uint8_t last = 7;
            // The three outputs are passed together or are all null.
            const bool outputs = in.Below(4) != 0;
            PrintCompo(in.Quad(), in.Below(8) == 0 ? nullptr : text.data(), size, in.Pick(kLines), Language(in),
                       in.Quad(), outputs ? &value8 : nullptr, outputs ? &value : nullptr, outputs ? &last : nullptr);
            break;
        }
        case 13:
            if (RInCompo(in.Quad(), w.Component(in), w.Table(in), w.Parameters(in)) != 1) std::abort();
            break;
        case 14: {
            // The branch array has at most four elements, so 4 and 65535 always lie past its end,
            // and the smaller indexes do when it is shorter.
            static const uint16_t kBranchIndexes[] = {0, 1, 2, 3, 4, 65535};
            static const uint16_t kSerials[] = {0, 1, 65534, 65535};
            uint16_t branchIndex = in.Pick(kBranchIndexes);
            uint16_t serial = in.Pick(kSerials);
            // One draw decides for both the branch index and the serial, so they are null
            // together.
            const bool pointers = in.Below(8) != 0;
            InitParCompo(in.Quad(), w.Index(in), pointers ? &branchIndex : nullptr, w.Components(in),
                         in.Below(8) == 0 ? nullptr : w.branches.ref(), w.Table(in), pointers ? &serial : nullptr,
                         w.Parameters(in), Language(in), nullptr, in.Byte());
            break;
        }
        case 15: {
            double iq = 0;
            int16_t ok = 0;
            char16_t ano[8] = {};
            // One null array serves five parameters, so CalCompo sees the same address for each of
            // them.
            TI none = nullptr;
            TA noMatrix = nullptr;
            // These are local copies of the array pointers: CalCompo gets the address of each
            // copy, not of the World member.
            PTPa parms = w.parms.data();
            PTAc comps = w.comps.data();
            PTRc branches = w.branches.data();
            TabDll table = w.table.data();
            if (CalCompo(in.Word(), &comps, &branches, Language(in), &table, in.Integer(), &none, &none, &iq, &none,
                         in.Integer(), &none, &none, in.Double(), in.Double(), in.Double(), in.Byte(), ano, 8,
                         &noMatrix, &ok, &parms, in.Integer()) != 1)
                std::abort();
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The module-wide state starts afresh for each input, as in a new process.
    plugin::HwdleHote.store(nullptr);
    // Clears what an earlier input's calls may have left, so that a failure can be repeated from
    // its own input alone.
    plugin::HandleMath.store(0);
    plugin::NumLgDll.store(0);
    Bytes in(data, size);
    // Takes its arrays from the head of the input; the calls read what follows, so this order
    // fixes the meaning of stored inputs.
    World w(in);
    // Stops after 64 calls or when the input is used up. The last call may run out midway and then
    // gets zeros for its remaining arguments.
    for (int calls = 0; calls < 64 && !in.empty(); ++calls) Call(in, w);
    return 0;
}
