// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/plot_window.hpp"

#include "records/guarded.hpp"
#include "window/export.hpp"
#include "window/leftover.hpp"
#include "window/plot_tools.hpp"
#include "window/texts.hpp"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QSplitter>
#include <QSvgGenerator>
#include <QVBoxLayout>

#include <charconv>
#include <mutex>

namespace kantelor::window {

namespace {

using records::Guarded;

// Held only to set or copy fileChooser. ChooseAndSave calls its copy after the lock is released,
// so a chooser that stays open for long, or that sets another one, does not block on this mutex.
std::mutex chooserMutex;
PlotWindow::FileChooser fileChooser;  // guarded by chooserMutex; empty = the file dialog

const QColor kRunColour(0, 70, 200);
// One colour for each of the four references PlotTools keeps, picked by place in its list.
const QColor kReferenceColours[] = {QColor(230, 120, 0), QColor(0, 150, 60), QColor(150, 0, 170),
                                    QColor(120, 80, 30)};

// Without a precision argument to_chars writes the shortest decimals that read back to the same T,
// and it ignores the locale, so the decimal sign is a point. T must stay the type of the stored
// number: the float 0.1f gives "0.1", while the same value widened to double would give
// "0.10000000149011612".
template <class T>
void AppendNumber(QByteArray& out, T v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec == std::errc()) out.append(buf, static_cast<qsizetype>(end - buf));
}

}  // namespace

// An empty list gives an empty array. The blank line goes before every section but the first, so
// the text does not end with one.
QByteArray PlotCsv(const std::vector<CsvTrace>& traces) {
    QByteArray out;
    bool first = true;
    for (const CsvTrace& tr : traces) {
        if (!first) out += '\n';
        first = false;
        QString head = ToQ(tr.headline);
        // A line break inside a headline would end the "#" line early and leave the rest of the
        // text among the data rows, so both kinds become blanks.
        head.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        out += "# " + head.toUtf8() + "\n";
        out += "time (s),value (V)\n";
        // A trace without a memory still gets its headline and column line, just no rows.
        if (tr.memory == nullptr) continue;
        // The end is cut to what the memory holds: begin 10, end 50 and 30 points give the rows 10
        // to 29. A begin at or past the end gives no rows.
        const std::size_t end = std::min(tr.end, tr.memory->size());
        for (std::size_t k = tr.begin; k < end; ++k) {
            AppendNumber(out, tr.memory->T(k));
            out += ',';
            AppendNumber(out, tr.memory->V(k));
            out += '\n';
        }
    }
    return out;
}

// The chooser is shared by all plot windows. An empty function brings the file dialog back, and an
// export that has already copied the former chooser goes on with that one.
void PlotWindow::SetFileChooser(FileChooser chooser) {
    std::lock_guard lock(chooserMutex);
    fileChooser = std::move(chooser);
}

// The order matters. The widgets come first, because the menus and the slots point at them; the
// signals are connected after the boxes have their first values; the traces are set before
// RefreshNow draws and measures for the first time.
PlotWindow::PlotWindow(PlotTools& tools, QWidget* owner) : QWidget(owner, Qt::Window), tools_(tools) {
    setObjectName(QStringLiteral("PlotWindow"));
    // Closing destroys the window, so whoever keeps a pointer to it across an event loop needs a
    // QPointer, as PlotTools and ChooseAndSave have.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    auto* row = new QHBoxLayout;
    auto* split = new QSplitter(Qt::Vertical, this);
    canvas_ = new PlotCanvas(split);
    spectrumBox_ = new QWidget(split);
    auto* sbox = new QVBoxLayout(spectrumBox_);
    sbox->setContentsMargins(0, 0, 0, 0);
    auto* controls = new QHBoxLayout;
    fftWindow_ = new QComboBox(spectrumBox_);
    fftWindow_->setObjectName(QStringLiteral("FftWindow"));
    // The place of an entry is the number of its FftWindow value: UpdateSpectrum casts the index
    // to the enum and SetFftWindow casts it back. Reordering the entries or the enum alone would
    // apply another window than the one named.
    fftWindow_->addItems({QStringLiteral("Rectangular"), QStringLiteral("Hann"), QStringLiteral("Flat-top")});
    // Set before the signal is connected: UpdateSpectrum uses spectrum_ and fftText_, which do not
    // exist yet at this point.
    fftWindow_->setCurrentIndex(2);
    fftScale_ = new QComboBox(spectrumBox_);
    fftScale_->setObjectName(QStringLiteral("FftScale"));
    // Index 0 is taken as the decibel scale by the slot below and by SetFftDb, so dBV has to stay
    // first.
    fftScale_->addItems({QStringLiteral("dBV"), QStringLiteral("V RMS")});
    fftLog_ = new QCheckBox(QStringLiteral("Log frequency"), spectrumBox_);
    fftLog_->setObjectName(QStringLiteral("FftLog"));
    controls->addWidget(new QLabel(QStringLiteral("Window"), spectrumBox_));
    controls->addWidget(fftWindow_);
    controls->addWidget(fftScale_);
    controls->addWidget(fftLog_);
    controls->addStretch(1);
    sbox->addLayout(controls);
    spectrum_ = new SpectrumCanvas(spectrumBox_);
    sbox->addWidget(spectrum_, 1);
    fftText_ = new QLabel(spectrumBox_);
    fftText_->setObjectName(QStringLiteral("FftText"));
    sbox->addWidget(fftText_);
    spectrumBox_->hide();
    split->addWidget(canvas_);
    split->addWidget(spectrumBox_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    row->addWidget(split, 1);
    measureText_ = new QLabel(this);
    measureText_->setObjectName(QStringLiteral("PlotMeasures"));
    measureText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    measureText_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    measureText_->setMinimumWidth(190);
    // Left to itself a QLabel guesses whether its text is rich text; this keeps the readout and
    // its line breaks as written.
    measureText_->setTextFormat(Qt::PlainText);
    row->addWidget(measureText_);
    outer->addLayout(row, 1);
    cursorText_ = new QLabel(this);
    cursorText_->setObjectName(QStringLiteral("PlotCursors"));
    cursorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    outer->addWidget(cursorText_);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("PlotHint"));
    hint_->setText(QStringLiteral("Wheel: zoom (Ctrl: time, Shift: volts)   drag: pan   Shift-drag or right-drag: "
                                  "zoom to the box   click / right-click: cursor A / B"));
    outer->addWidget(hint_);
    // Needs the outer layout, which takes the menu bar, and canvas_, which the view actions refer
    // to.
    BuildMenus();

    auto guarded = [](auto f) { return [f] { Guarded(f); }; };
    connect(fftWindow_, &QComboBox::currentIndexChanged, this, guarded([this] { UpdateSpectrum(); }));
    connect(fftScale_, &QComboBox::currentIndexChanged, this,
            guarded([this] { spectrum_->SetDb(fftScale_->currentIndex() == 0); fftText_->setText(spectrum_->Readout()); }));
    connect(fftLog_, &QCheckBox::toggled, this, guarded([this] { spectrum_->SetLogFrequency(fftLog_->isChecked()); }));
    // The key Tick compares holds the run's generation and the following state but not the visible
    // range, so a pan over a run that stands still would go unnoticed. Resetting the keys marks
    // the results as out of date, and invalidating the clocks lifts the waiting time. Nothing is
    // measured here, so many view changes between two ticks cost one measurement.
    canvas_->onViewChanged = [this] {
        measuredKey_ = spectrumKey_ = ~uint64_t{0};
        // A new view is measured at the next tick.
        measuredAt_.invalidate();
        spectrumAt_.invalidate();
    };
    canvas_->onCursorsChanged = [this] { cursorText_->setText(canvas_->CursorText()); };

    SyncTraces();
    resize(900, 560);
    timer_.setInterval(kRefreshMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Guarded([this] { Tick(); }); });
    timer_.start();
    RefreshNow();
}

PlotWindow::~PlotWindow() { timer_.stop(); }

// With WA_DeleteOnClose the window is deleted later from the event loop; stopping the timer here
// keeps Tick from running in between.
void PlotWindow::closeEvent(QCloseEvent* event) {
    timer_.stop();
    event->accept();
}

// Searches by the object name that BuildMenus gives each action; null when there is none of that
// name.
QAction* PlotWindow::Find(const char* name) const { return findChild<QAction*>(QString::fromLatin1(name)); }

void PlotWindow::BuildMenus() {
    auto* bar = new QMenuBar(this);
    layout()->setMenuBar(bar);
    // Each action is a child of the window, which Find relies on, and is added to the window as
    // well as to its menu, so its shortcuts belong to the window and not just to the menu.
    auto make = [this](QMenu* menu, const char* name, const QString& text, QList<QKeySequence> keys,
                       std::function<void()> f) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, [f = std::move(f)] { Guarded(f); });
        addAction(a);
        menu->addAction(a);
        return a;
    };
    // Puts f off to the next turn of the event loop, so that a modal dialog or close() does not
    // run inside the action's triggered signal. With this window as the timer's context, the call
    // is dropped if the window is destroyed first.
    auto later = [this](std::function<void()> f) {
        return [this, f = std::move(f)] { QTimer::singleShot(0, this, [f] { Guarded(f); }); };
    };
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    make(file, "ExportPlotPng", QStringLiteral("Export as &PNG..."), {QKeySequence(Qt::CTRL | Qt::Key_S)},
         later([this] {
             ChooseAndSave(QStringLiteral("Export the plot as PNG"), QStringLiteral("-plot.png"),
                           QStringLiteral("PNG pictures (*.png)"), [this](const QString& p) { return SavePng(p); });
         }));
    make(file, "ExportPlotSvg", QStringLiteral("Export as S&VG..."), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
         later([this] {
             ChooseAndSave(QStringLiteral("Export the plot as SVG"), QStringLiteral("-plot.svg"),
                           QStringLiteral("SVG pictures (*.svg)"), [this](const QString& p) { return SaveSvg(p); });
         }));
    make(file, "ExportVisibleCsv", QStringLiteral("Export the &visible range as CSV..."),
         {QKeySequence(Qt::CTRL | Qt::Key_E)}, later([this] {
             ChooseAndSave(QStringLiteral("Export the visible range as CSV"), QStringLiteral("-visible.csv"),
                           QStringLiteral("CSV files (*.csv)"), [this](const QString& p) { return SaveCsv(p, false); });
         }));
    make(file, "ExportRunCsv", QStringLiteral("Export the &whole run as CSV..."),
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)}, later([this] {
             ChooseAndSave(QStringLiteral("Export the whole run as CSV"), QStringLiteral("-run.csv"),
                           QStringLiteral("CSV files (*.csv)"), [this](const QString& p) { return SaveCsv(p, true); });
         }));
    file->addSeparator();
    make(file, "ClosePlot", QStringLiteral("&Close"), {QKeySequence(Qt::CTRL | Qt::Key_W)}, later([this] { close(); }));

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    // The lambdas below capture c by reference, which binds them to the canvas itself and not to
    // this local name, so they stay valid after BuildMenus returns. The canvas must then live
    // unchanged as long as the actions.
    PlotCanvas& c = *canvas_;
    // The first factor is for the time, the second for the volts, and 1 leaves an axis as it is.
    // In uses 0.5 and out uses 2, so one step each way multiplies to 1.
    make(view, "ZoomIn", QStringLiteral("Zoom &in"), {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)},
         [&c] { c.Zoom(0.5, 0.5); });
    make(view, "ZoomOut", QStringLiteral("Zoom &out"), {QKeySequence(Qt::Key_Minus)}, [&c] { c.Zoom(2, 2); });
    make(view, "ZoomInTime", QStringLiteral("Zoom in the &time"), {QKeySequence(Qt::Key_X)}, [&c] { c.Zoom(0.5, 1); });
    make(view, "ZoomOutTime", QStringLiteral("Zoom out the time"), {QKeySequence(Qt::SHIFT | Qt::Key_X)},
         [&c] { c.Zoom(2, 1); });
    make(view, "ZoomInVolts", QStringLiteral("Zoom in the &volts"), {QKeySequence(Qt::Key_Y)}, [&c] { c.Zoom(1, 0.5); });
    make(view, "ZoomOutVolts", QStringLiteral("Zoom out the volts"), {QKeySequence(Qt::SHIFT | Qt::Key_Y)},
         [&c] { c.Zoom(1, 2); });
    view->addSeparator();
    make(view, "PanLeft", QStringLiteral("Pan left"), {QKeySequence(Qt::Key_Left)}, [&c] { c.Pan(-0.1, 0); });
    make(view, "PanRight", QStringLiteral("Pan right"), {QKeySequence(Qt::Key_Right)}, [&c] { c.Pan(0.1, 0); });
    make(view, "PanUp", QStringLiteral("Pan up"), {QKeySequence(Qt::Key_Up)}, [&c] { c.Pan(0, 0.1); });
    make(view, "PanDown", QStringLiteral("Pan down"), {QKeySequence(Qt::Key_Down)}, [&c] { c.Pan(0, -0.1); });
    view->addSeparator();
    make(view, "FitVisible", QStringLiteral("&Fit the visible points"), {QKeySequence(Qt::Key_F)},
         [&c] { c.FitVisible(); });
    make(view, "FitWhole", QStringLiteral("Fit the &whole run (and follow it)"),
         {QKeySequence(Qt::Key_A), QKeySequence(Qt::Key_Home)}, [&c] { c.FitWhole(); });
    make(view, "BackView", QStringLiteral("&Back to the previous view"), {QKeySequence(Qt::Key_Backspace)},
         [&c] { c.Back(); });

    QMenu* cursors = bar->addMenu(QStringLiteral("&Cursors"));
    // Places the cursors at one and two thirds of the visible time: a view from 3 s to 9 s gives A
    // at 5 s and B at 7 s.
    make(cursors, "CursorsInView", QStringLiteral("&Place both in view"), {QKeySequence(Qt::Key_C)}, [&c] {
        const PlotView v = c.View();
        c.SetCursorAt(0, v.t0 + (v.t1 - v.t0) / 3);
        c.SetCursorAt(1, v.t0 + (v.t1 - v.t0) * 2 / 3);
    });
    make(cursors, "ClearPlotCursors", QStringLiteral("&Clear"), {QKeySequence(Qt::Key_Escape)},
         [&c] { c.ClearCursors(); });

    QMenu* analysis = bar->addMenu(QStringLiteral("&Analysis"));
    // The triggered handler is empty on purpose: the work hangs on toggled, which comes both from
    // the user and from the setChecked in ShowSpectrum, so the tick and the pane agree either way.
    QAction* fft = make(analysis, "ShowSpectrum", QStringLiteral("&Spectrum (FFT) of the visible range"),
                        {QKeySequence(Qt::CTRL | Qt::Key_F)}, [] {});
    fft->setCheckable(true);
    connect(fft, &QAction::toggled, this, [this](bool on) { Guarded([this, on] { ShowSpectrum(on); }); });

    referencesMenu_ = bar->addMenu(QStringLiteral("&References"));
    referencesMenu_->setObjectName(QStringLiteral("ReferencesMenu"));
    make(referencesMenu_, "KeepReference", QStringLiteral("&Keep the run as a reference"),
         {QKeySequence(Qt::CTRL | Qt::Key_K)}, [this] {
             if (!tools_.KeepReference()) Hint(QStringLiteral("No points to keep"));
         });
    make(referencesMenu_, "ClearReferences", QStringLiteral("C&lear the references"), {},
         [this] { tools_.ClearReferences(); });
    // Built anew at every opening, so the indexes held by the entries match the list of references
    // at that moment.
    connect(referencesMenu_, &QMenu::aboutToShow, this, [this] { Guarded([this] { BuildReferencesMenu(); }); });
}

// One entry per reference: shown or hidden, rename, remove.
void PlotWindow::BuildReferencesMenu() {
    // Takes out what the last opening added. Only those entries carry the "reference" property, so
    // the fixed Keep and Clear entries stay. actions() returns a copy of the list, so removing
    // while looping does not disturb the loop.
    for (QAction* a : referencesMenu_->actions()) {
        if (a->property("reference").isValid()) {
            referencesMenu_->removeAction(a);
            a->deleteLater();
        }
    }
    const auto& refs = tools_.References();
    QAction* sep = referencesMenu_->addSeparator();
    // The separator is tagged too, or one more would pile up at each opening. Only the presence of
    // the property is tested, so -1 serves as well as an index.
    sep->setProperty("reference", -1);
    for (std::size_t k = 0; k < refs.size(); ++k) {
        QMenu* sub = new QMenu(ToQ(refs[k].name), referencesMenu_);
        QAction* entry = referencesMenu_->addMenu(sub);
        entry->setProperty("reference", static_cast<int>(k));
        QAction* shown = sub->addAction(QStringLiteral("&Shown"));
        shown->setCheckable(true);
        // Set before the connection below, so that showing the present state does not count as a
        // change by the user.
        shown->setChecked(refs[k].shown);
        connect(shown, &QAction::toggled, this, [this, k](bool on) { Guarded([&] { tools_.ShowReference(k, on); }); });
        connect(sub->addAction(QStringLiteral("&Rename...")), &QAction::triggered, this, [this, k] {
            QTimer::singleShot(0, this, [this, k] {
                Guarded([&] {
                    // The list may have become shorter between the click and this deferred call,
                    // so the index is checked again before it is used.
                    if (k >= tools_.References().size()) return;
                    bool ok = false;
                    const QString name = QInputDialog::getText(this, QStringLiteral("Rename the reference"),
                                                               QStringLiteral("Name"), QLineEdit::Normal,
                                                               ToQ(tools_.References()[k].name), &ok);
                    // Cancelling, or a name of nothing but blanks, keeps the old name.
                    if (ok && !name.trimmed().isEmpty()) tools_.RenameReference(k, FromQ(name.trimmed()));
                });
            });
        });
        connect(sub->addAction(QStringLiteral("Re&move")), &QAction::triggered, this,
                [this, k] { Guarded([&] { tools_.RemoveReference(k); }); });
    }
}

// The canvas gets plain pointers to point memories that PlotTools holds, so this has to run again
// whenever the tools exchange the run or change the list of references.
void PlotWindow::SyncTraces() {
    std::vector<PlotTrace> traces;
    traces.push_back({&tools_.Run(), QStringLiteral("run"), kRunColour});
    const auto& refs = tools_.References();
    // The colour follows the place in the whole list, hidden references included: with the second
    // of three hidden, the third still gets kReferenceColours[2].
    for (std::size_t k = 0; k < refs.size(); ++k) {
        if (refs[k].shown) traces.push_back({refs[k].points.get(), ToQ(refs[k].name), kReferenceColours[k % 4]});
    }
    canvas_->SetTraces(std::move(traces));
    const QString title = tools_.Title();
    canvas_->SetTitle(title);
    setWindowTitle(QStringLiteral("Plot - ") + ToQ(tools_.InstrumentName()));
    // The new run may happen to have the generation number of the old one, so the keys are reset
    // rather than trusted to differ. The clocks run on, so the next measurement may still wait its
    // turn.
    measuredKey_ = spectrumKey_ = ~uint64_t{0};
}

// Takes the place of the mouse help in the bottom line, and stays until the next hint.
void PlotWindow::Hint(const QString& text) { hint_->setText(text); }

// Lifts both the key check and the waiting time, so the measurements, and the spectrum if shown,
// are up to date on return.
void PlotWindow::RefreshNow() {
    measuredAt_.invalidate();
    spectrumAt_.invalidate();
    measuredKey_ = spectrumKey_ = ~uint64_t{0};
    Tick();
}

void PlotWindow::Tick() {
    const PlotMemory& run = tools_.Run();
    // Looked at on every tick, so the note also goes away once a new run has dropped nothing.
    if (run.dropped() > 0) {
        canvas_->SetNote(QStringLiteral("The oldest %1 points of the run are no longer kept (at most %2 points are)")
                             .arg(run.dropped())
                             .arg(run.bound()));
    } else {
        canvas_->SetNote({});
    }
    // Comes before the readouts below, which ask the canvas for its cursors, its following state
    // and its view.
    canvas_->Refresh();
    cursorText_->setText(canvas_->CursorText());
    // The measurements and the spectrum read every point in view: at most
    // every 250 ms, and never more than a tenth of the window's time (ten
    // million points take some 100 ms to measure).
    const uint64_t key = run.generation() * 31 + (canvas_->Following() ? 1 : 0);
    // An invalid clock means due at once. A measurement that took 5 ms waits the minimum of 250
    // ms; one that took 100 ms waits 1000 ms.
    auto due = [](const QElapsedTimer& since, qint64 cost) {
        return !since.isValid() || since.elapsed() >= std::max<qint64>(250, 10 * cost);
    };
    // A change that comes too early is not recorded in measuredKey_, so it stays pending and a
    // later tick picks it up. That way the last points of a run that has stopped are measured too.
    if (key != measuredKey_ && due(measuredAt_, measureCost_)) {
        measuredKey_ = key;
        QElapsedTimer cost;
        cost.start();
        measureText_->setText(MeasuresText());
        measureCost_ = cost.elapsed();
        // Started after the work, so the pause counts from its end and the work itself does not
        // use it up.
        measuredAt_.start();
    }
    // While the pane is hidden neither the key nor the clock moves, so no time goes into a
    // spectrum nobody sees.
    if (SpectrumShown() && key != spectrumKey_ && due(spectrumAt_, spectrumCost_)) {
        spectrumKey_ = key;
        QElapsedTimer cost;
        cost.start();
        UpdateSpectrum();
        spectrumCost_ = cost.elapsed();
        spectrumAt_.start();
    }
}

// Takes its index range from the view in the same way as UpdateSpectrum and SaveCsv, so the
// figures, the spectrum and the visible CSV cover the same points of the run.
PlotMeasures PlotWindow::Measures() const {
    const PlotMemory& run = tools_.Run();
    const PlotView& v = canvas_->View();
    return MeasureRange(run, run.LowerBound(v.t0), run.UpperBound(v.t1));
}

QString PlotWindow::MeasuresText() const {
    // The qualifier is needed: a plain MeasuresText would find this member function instead of the
    // free one that formats the measures.
    return QStringLiteral("Visible range\n") + ToQ(window::MeasuresText(Measures()));
}

QString PlotWindow::CursorText() const { return canvas_->CursorText(); }

// May be called by the action's toggled signal or by other code. In the second case setChecked
// fires toggled and calls this once more; that inner call finds the action already in step, so it
// goes no deeper.
void PlotWindow::ShowSpectrum(bool shown) {
    spectrumBox_->setVisible(shown);
    if (QAction* a = Find("ShowSpectrum"); a != nullptr && a->isChecked() != shown) a->setChecked(shown);
    if (shown) UpdateSpectrum();
}

// Asks for the pane's own hidden flag. isVisible would also be false while the whole window is not
// on screen, and Picture would then leave out a spectrum that is switched on.
bool PlotWindow::SpectrumShown() const { return !spectrumBox_->isHidden(); }

// These setters go through the controls, so the connected slots do the work just as for a user's
// choice; setting the value already shown fires nothing.
void PlotWindow::SetFftWindow(FftWindow w) { fftWindow_->setCurrentIndex(static_cast<int>(w)); }
void PlotWindow::SetFftDb(bool db) { fftScale_->setCurrentIndex(db ? 0 : 1); }
void PlotWindow::SetFftLogFrequency(bool log) { fftLog_->setChecked(log); }

void PlotWindow::UpdateSpectrum() {
    const PlotMemory& run = tools_.Run();
    const PlotView& v = canvas_->View();
    // A combo box without a selection has index -1; the clamp turns that into 0 and keeps the cast
    // within the three entries.
    const auto w = static_cast<FftWindow>(std::clamp(fftWindow_->currentIndex(), 0, 2));
    spectrum_->SetSpectrum(SpectrumOf(run, run.LowerBound(v.t0), run.UpperBound(v.t1), w));
    fftText_->setText(spectrum_->Readout());
}

// ---------------------------------------------------------------------------
// Exports.

QImage PlotWindow::Picture() const {
    // The spectrum goes below the plot, as on screen: a canvas of 700 x 300 with a pane of 700 x
    // 180 makes a picture of 700 x 480. The width is the canvas's.
    const QSize top = canvas_->size();
    const bool both = SpectrumShown();
    const QSize bottom = both ? spectrum_->size() : QSize(0, 0);
    QImage image(QSize(top.width(), top.height() + bottom.height()), QImage::Format_RGB32);
    // A new QImage has undefined pixels, so whatever the canvases do not paint must be filled
    // first.
    image.fill(Qt::white);
    QPainter p(&image);
    canvas_->Paint(p, QRect(QPoint(0, 0), top));
    if (both) spectrum_->Paint(p, QRect(QPoint(0, top.height()), bottom));
    return image;
}

QString PlotWindow::SavePng(const QString& path) const { return WritePng(path, Picture()); }

QString PlotWindow::SaveSvg(const QString& path) const {
    if (path.isEmpty()) return QStringLiteral("no file name");
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // on the way leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    const QSize top = canvas_->size();
    const bool both = SpectrumShown();
    const QSize bottom = both ? spectrum_->size() : QSize(0, 0);
    const QSize all(top.width(), top.height() + bottom.height());
    {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        // Size and view box are equal, so one unit in the picture is one pixel of the canvases.
        svg.setSize(all);
        svg.setViewBox(QRect(QPoint(0, 0), all));
        svg.setTitle(canvas_->Traces().empty() ? QString() : tools_.Title());
        QPainter p;
        if (!p.begin(&svg)) {
            file.cancelWriting();
            return QStringLiteral("the SVG could not be written");
        }
        canvas_->Paint(p, QRect(QPoint(0, 0), top));
        if (both) spectrum_->Paint(p, QRect(QPoint(0, top.height()), bottom));
        // Ending the painter makes the generator write the document to the file, so this must come
        // before commit(). The inner block also sees to it that painter and generator are gone by
        // then.
        p.end();
    }
    if (!file.commit()) return file.errorString();
    return {};
}

QString PlotWindow::SaveCsv(const QString& path, bool wholeRun) const {
    const PlotView& v = canvas_->View();
    // Worked out for each memory on its own, since the same span of time falls on different
    // indexes in the run and in each reference.
    auto range = [&](const PlotMemory& m) -> std::pair<std::size_t, std::size_t> {
        if (wholeRun) return {0, m.size()};
        return {m.LowerBound(v.t0), m.UpperBound(v.t1)};
    };
    std::vector<CsvTrace> traces;
    const std::u16string title = FromQ(tools_.Title());
    const std::u16string what = wholeRun ? u"the whole run" : u"the visible range";
    const PlotMemory& run = tools_.Run();
    {
        // The range is half open, so its count is e - b: 100 to 350 is 250 points.
        const auto [b, e] = range(run);
        std::u16string head = title + u", run, " + what + u", " + FromQ(QString::number(e - b)) + u" points";
        // Even the whole run can only be what the memory still holds, so the headline tells how
        // many early points are gone.
        if (run.dropped() > 0) {
            head += u" (the first " + FromQ(QString::number(run.dropped())) + u" points of the run are not kept)";
        }
        traces.push_back({head, &run, b, e});
    }
    // Hidden references are written too; the shown flag only matters for the canvas.
    for (const PlotReference& ref : tools_.References()) {
        const auto [b, e] = range(*ref.points);
        traces.push_back({title + u", reference " + ref.name + u", " + what + u", " +
                              FromQ(QString::number(e - b)) + u" points",
                          ref.points.get(), b, e});
    }
    // The traces only borrow the memories, which is enough because the text is complete before
    // this function returns.
    return WriteWhole(path, PlotCsv(traces));
}

void PlotWindow::ChooseAndSave(const QString& title, const QString& suffix, const QString& filter,
                               std::function<QString(const QString&)> save) {
    std::u16string name = tools_.InstrumentName();
    // The name is tested with its suffix, as it will be used. An instrument name that cannot be a
    // file name gives way to "plot", for example "plot-run.csv".
    if (!IsPlainFileName(name + FromQ(suffix))) name = u"plot";
    // The folder of this window's last export, or the current one before the first.
    const QDir dir(exportDir_.isEmpty() ? QDir::currentPath() : exportDir_);
    FileChooser chooser;
    {
        std::lock_guard lock(chooserMutex);
        chooser = fileChooser;
    }
    // The dialog runs an event loop in which this window can be closed and deleted, so self is
    // checked before any member is touched again.
    const QPointer<PlotWindow> self(this);
    const QString suggested = dir.filePath(ToQ(name) + suffix);
    const QString path =
        chooser ? chooser(this, title, suggested, filter) : QFileDialog::getSaveFileName(this, title, suggested, filter);
    if (self.isNull() || path.isEmpty()) return;
    // Remembered before saving, so the next dialog opens in this folder even if the write fails.
    exportDir_ = QFileInfo(path).absolutePath();
    const QString why = save(path);
    // The two-argument arg() fills both places in one pass, so a "%2" inside the path is not taken
    // for the place of the reason.
    Hint(why.isEmpty() ? QStringLiteral("Saved %1").arg(path) : QStringLiteral("! Cannot save %1: %2").arg(path, why));
}

}  // namespace kantelor::window
