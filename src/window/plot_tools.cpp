// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/plot_tools.hpp"

#include "records/dynarray.hpp"
#include "records/guarded.hpp"
#include "window/plot_window.hpp"
#include "window/texts.hpp"

#include <QAction>
#include <QTimer>
#include <QWidget>

#include <map>
#include <mutex>

namespace kantelor::window {

namespace {

using records::Guarded;

// What a closed window left for the next window of its instrument.
struct Left {
    // Shared, not copied: it keeps the points alive after the window that recorded them is gone.
    std::shared_ptr<const PlotMemory> run;
    std::vector<PlotReference> references;
    // Carried over so that the numbers in reference names go on counting.
    int kept = 0;
    bool plotOpen = false;
    QRect plotGeometry;
};
std::mutex leftMutex;
std::map<std::u16string, Left>& LeftRuns() {
    // Never deleted, so no destructor runs for it at program exit. The caller must hold leftMutex
    // for as long as it uses the returned map.
    static auto* left = new std::map<std::u16string, Left>;  // guarded by leftMutex
    return *left;
}

}  // namespace

void PlotTools::ForgetClosedRuns() {
    std::lock_guard lock(leftMutex);
    LeftRuns().clear();
}

PlotTools::PlotTools(QWidget& window, const records::TPVDll& record) : window_(window), record_(record) {
    PlotAction = new QAction(QStringLiteral("Plo&t of the run..."), &window_);
    PlotAction->setObjectName(QStringLiteral("PlotRun"));
    PlotAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    PlotAction->setShortcutContext(Qt::WindowShortcut);
    connect(PlotAction, &QAction::triggered, this, [this] { Guarded([this] { ShowPlot(); }); });
    // Qt honours the shortcut only once the action belongs to a widget of the window.
    window_.addAction(PlotAction);

    // The run of the window this one replaces, as a reference.
    Left left;
    {
        std::lock_guard lock(leftMutex);
        auto& all = LeftRuns();
        const auto it = all.find(InstrumentName());
        if (it == all.end()) return;
        left = std::move(it->second);
        // Taken out, so a run is handed over once; a second window of the same name starts without
        // it.
        all.erase(it);
    }
    references_ = std::move(left.references);
    kept_ = left.kept;
    // Added after the inherited references, so it stands last, and a full list gives up its oldest
    // entry for it.
    if (left.run && !left.run->empty()) AddReference({u"previous run", left.run, true});
    if (left.plotOpen) {
        // Runs from the event loop, after the constructors have finished. With this as context,
        // the call is dropped if the object is destroyed first.
        QTimer::singleShot(0, this, [this, at = left.plotGeometry] {
            Guarded([&] {
                if (PlotWindow* w = ShowPlot(); w != nullptr && at.isValid()) w->setGeometry(at);
            });
        });
    }
}

PlotTools::~PlotTools() {
    // The plot window was built on *this, so it is deleted before the members here go away.
    if (plot_) delete plot_.data();
}

// Must run while the plot is still open, since its visibility and geometry are read here. The
// constructor of the next PlotTools with the same InstrumentName collects what is left.
void PlotTools::Closing() {
    Left left;
    left.run = run_;
    left.references = references_;
    left.kept = kept_;
    left.plotOpen = plot_ && plot_->isVisible();
    if (left.plotOpen) left.plotGeometry = plot_->geometry();
    if (run_->empty() && references_.empty()) return;
    std::lock_guard lock(leftMutex);
    // Replaces whatever an earlier window of this name left.
    LeftRuns()[InstrumentName()] = std::move(left);
}

// Replaces this object's references with those of from and adds from's run as one more; its own
// run stays as it is.
void PlotTools::Adopt(PlotTools& from) {
    // Adopting itself would turn the current run into its own reference and start an empty one.
    if (&from == this) return;
    references_ = std::move(from.references_);
    kept_ = from.kept_;
    if (!from.run_->empty()) AddReference({u"previous run", from.run_, true});
    from.references_.clear();
    // A fresh memory, so that points from still records do not end up in the reference now held
    // here.
    from.run_ = std::make_shared<PlotMemory>();
    if (from.plot_ && from.plot_->isVisible()) {
        // Read before closing, so the new plot window opens in the same place.
        const QRect at = from.plot_->geometry();
        from.plot_->close();
        if (PlotWindow* w = ShowPlot(); w != nullptr && at.isValid()) w->setGeometry(at);
    }
    Changed();
}

void PlotTools::RunStarted() {
    // A count above 1 means a reference or a closed window's entry still holds these points, and
    // clearing would wipe them there too. A new memory then takes the run, and the plot has to be
    // told; after Clear it is still the same object.
    if (run_.use_count() > 1) {
        run_ = std::make_shared<PlotMemory>();
        Changed();
    } else {
        run_->Clear();
    }
}

void PlotTools::Detach() {
    // Earlier holders keep the original, and new points go only to the copy. For a long run this
    // copies all its chunks.
    run_ = run_->Clone();
    Changed();
}

void PlotTools::Changed() {
    if (plot_) plot_->SyncTraces();
}

void PlotTools::AddReference(PlotReference ref) {
    // At the limit the oldest reference makes room, which moves the others down one index.
    if (references_.size() >= kMostReferences) references_.erase(references_.begin());
    references_.push_back(std::move(ref));
    Changed();
}

bool PlotTools::KeepReference() {
    if (run_->empty()) return false;
    ++kept_;
    // Shares run_ without copying, so points added later show up in the reference too, until
    // RunStarted or Detach parts them. An empty run is refused before kept_ is raised, so no
    // number is skipped.
    AddReference({u"reference " + FromQ(QString::number(kept_)), run_, true});
    return true;
}

void PlotTools::RenameReference(std::size_t k, const std::u16string& name) {
    // An index past the end is ignored, here and in the two methods below.
    if (k >= references_.size()) return;
    references_[k].name = name;
    Changed();
}

void PlotTools::ShowReference(std::size_t k, bool shown) {
    if (k >= references_.size()) return;
    references_[k].shown = shown;
    Changed();
}

void PlotTools::RemoveReference(std::size_t k) {
    if (k >= references_.size()) return;
    // Later references move down by one, so indices held elsewhere change meaning.
    references_.erase(references_.begin() + static_cast<std::ptrdiff_t>(k));
    Changed();
}

void PlotTools::ClearReferences() {
    // kept_ is left alone, so later references do not repeat earlier numbers.
    references_.clear();
    Changed();
}

PlotWindow* PlotTools::Plot() const noexcept { return plot_.data(); }

PlotWindow* PlotTools::ShowPlot() {
    // Created on first use; later calls bring the same window to the front.
    if (!plot_) plot_ = new PlotWindow(*this, &window_);
    plot_->show();
    plot_->raise();
    plot_->activateWindow();
    return plot_.data();
}

// Also the key under which Closing files a run and the constructor looks for it, so a change of
// this text between the two loses the run.
std::u16string PlotTools::InstrumentName() const {
    return Guarded(std::u16string(u"scope"), [this] {
        const records::TVarDll& r = *record_;
        const AComposant& c = records::ViewOf(r.PA)[r.IPosDroit];
        return records::ReadChars(c.RTypCompo) + records::Decimal(c.RangCompo);
    });
}

QString PlotTools::Title() const {
    const std::u16string probe = Guarded(std::u16string(), [this] {
        const records::TVarDll& r = *record_;
        const records::View<AComposant> all = records::ViewOf(r.PA);
        const AComposant& own = all[r.IPosDroit];
        auto partner = [&](int pin) -> std::u16string {
            const TBorne& b = own.RBorne[pin];
            // A link code of 0 stands for an unconnected pin.
            if (b.LienCode == 0) return u"nothing";
            for (int64_t k = 0; k < all.size(); ++k) {
                const AComposant& c = all[k];
                // Code and rank must both match; the first component that does is named with the
                // pin it is linked by.
                if (c.RComposant == b.LienCode && c.RangCompo == b.LienRang) {
                    return records::ReadChars(c.RTypCompo) + records::Decimal(c.RangCompo) + u" pin " +
                           records::Decimal(b.LienBorne);
                }
            }
            return u"an unknown component";
        };
        return u": pin 0 on " + partner(0) + u", pin 1 on " + partner(1);
    });
    return ToQ(InstrumentName() + probe);
}

}  // namespace kantelor::window
