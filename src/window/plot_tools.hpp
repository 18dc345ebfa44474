// SPDX-License-Identifier: GPL-3.0-or-later
// The plot of the run as a tool of the measurement window: it keeps every
// point of the run since Power (PlotMemory), the references (at most four)
// and the one plot window of the instrument, and gives the screen's context
// menu its entry and shortcut. When the measurement window closes (a host
// reloading an edited netlist closes it and opens a new one), its run and
// references are left for the next window of the same instrument, which
// takes them as references and opens its plot again if it was open.
//
// [window thread]
#pragma once

#include "records/tvardll.hpp"
#include "window/plot_memory.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QWidget;

namespace kantelor::window {

class PlotWindow;

class PlotTools final : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMostReferences = 4;

    // window: the measurement window (owner of the action and the plot);
    // record: its instance record, for the instrument's name and probe.
    PlotTools(QWidget& window, const records::TPVDll& record);
    ~PlotTools() override;

    // Power: a new run starts from no points.
    void RunStarted();
    void Add(double t, float v) {
        if (run_.use_count() > 1) Detach();
        run_->Add(t, v);
    }
    // The measurement window closes.
    void Closing();
    // The plot of a window this one replaces while both are open (a host
    // that hands the picture over on a reload): its run becomes the reference
    // "previous run", its references and its open plot pass here, and it
    // leaves nothing for a later window when it closes.
    void Adopt(PlotTools& from);

    const PlotMemory& Run() const noexcept { return *run_; }
    const std::vector<PlotReference>& References() const noexcept { return references_; }
    // Keeps the run as it is now as a reference (the oldest one goes beyond
    // four); false when the run has no points.
    bool KeepReference();
    void RenameReference(std::size_t k, const std::u16string& name);
    void ShowReference(std::size_t k, bool shown);
    void RemoveReference(std::size_t k);
    void ClearReferences();

    PlotWindow* ShowPlot();
    PlotWindow* Plot() const noexcept;

    std::u16string InstrumentName() const;
    QString Title() const;  // the instrument's name and what its pins are wired to

    QAction* PlotAction = nullptr;  // Ctrl+P

    // Test hook: forget what closed windows left.
    static void ForgetClosedRuns();

private:
    void Detach();
    void Changed();
    void AddReference(PlotReference ref);

    QWidget& window_;
    const records::TPVDll& record_;
    std::shared_ptr<PlotMemory> run_ = std::make_shared<PlotMemory>();
    std::vector<PlotReference> references_;
    int kept_ = 0;  // references kept so far, for their names
    QPointer<PlotWindow> plot_;
};

}  // namespace kantelor::window
