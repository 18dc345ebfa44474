// SPDX-License-Identifier: GPL-3.0-or-later
// Per-instance record of one open instrument window, shared by the window and
// the runs it starts. Private to this module, so its types are C++ ones.
#pragma once

#include <kantelor/abi.h>

#include <array>
#include <bit>
#include <cstdint>
#include <memory>

namespace kantelor::window {
class TMesure;
}
namespace kantelor::engine {
class TCalMesure;
}

namespace kantelor::records {

inline constexpr int kScreenSize = 160;   // pixels each way
inline constexpr int kSensTextLen = 31;   // units of a sensitivity text cell

struct TVarDll {
    window::TMesure* PMesure = nullptr;                // the instrument window; null once it is gone
    std::weak_ptr<engine::TCalMesure> PCalMesure;      // latest run; expires when that run has returned
    uint16_t INbrComposant = 0;                        // index of the last host component
    uint16_t JNbrComposant = 0;                        // branch counter, then index of the last branch
    uint16_t IPosDroit = 0;                            // index of the instrument's own component
    PPTa PA = nullptr;                                 // host's component array
    PTabd PD = nullptr;                                // host's module table
    PPTp Parms = nullptr;                              // host's parameter vector
    bool auto_ = false;                                // run parameter KAN_PARAM_AUTO is not 0
    bool BoolT = false;                                // time-base dial at 0
    double Dy1 = 0;                                    // volts per division used for drawing
    double Dy = 0;                                     // volts per division from dial and Div
    int32_t IDt = 0;                                   // time-base dial position, 0 to 26
    int32_t IDy1 = 0;                                  // sensitivity dial position, 0 to 14
    int32_t IDy4 = 0;
    int32_t Ipos1 = 0;                                 // zero line height above the bottom edge, pixels
    int32_t l = 0;                                     // non-ground nodes of the measured circuit
    uint16_t JCompo = 0;                               // index of the instrument's own branch
    std::array<char16_t, kSensTextLen> sCh{};          // sensitivity text
    std::array<int32_t, kScreenSize> MesVI{};          // row drawn at each screen column
    int64_t FTailleMo = 0;
    int32_t Taille = 0;
    bool ActivJournal = false;                         // the run's journal is in effect
    int32_t Ni = 0;                                    // most iterations per sub-step
    double Dt = 0;                                     // seconds per division in use
    double XDt = 0;                                    // seconds per division selected
    void* F = nullptr;
    double Dxt = 0;                                    // time of the sub-step being solved, seconds
    double Dxt2 = 0;                                   // time of the current point, seconds
    double Dft = 0;                                    // end time of the run, seconds
    int32_t iB = 0;                                    // sub-steps of the current screen step
    double T = 0;                                      // sub-step length, seconds
    double VTa = 0;                                    // run parameter KAN_PARAM_VTA
    bool Conv = false;
    uint32_t ri = 0;                                   // latest value, as the bits of a Single (r1)

    float r1() const noexcept { return std::bit_cast<float>(ri); }
    void setR1(float v) noexcept { ri = std::bit_cast<uint32_t>(v); }
};

using TPVDll = std::shared_ptr<TVarDll>;

}  // namespace kantelor::records
