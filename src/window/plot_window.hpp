// SPDX-License-Identifier: GPL-3.0-or-later
// The plot of the run: a resizable window of its own, one per instrument,
// with the run's trace and its references (PlotCanvas), the cursors'
// readouts, the measurements of the visible range, the spectrum pane and
// the exports. It redraws at display rate from a timer, never per point.
//
// [window thread]
#pragma once

#include "window/plot_canvas.hpp"
#include "window/plot_math.hpp"
#include "window/plot_fft.hpp"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string_view>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;

namespace kantelor::window {

class PlotTools;

// One trace of a CSV export: the headline of its section and its points.
struct CsvTrace {
    std::u16string headline;
    const PlotMemory* memory = nullptr;
    std::size_t begin = 0, end = 0;
};
// Each trace as a section in the window's CSV format: "# " and its
// headline, the column line "time (s),value (V)", one line per point
// (shortest decimals that read back, the value as the single it was
// received as); an empty line between sections. The first section alone
// is what the window's own export writes.
QByteArray PlotCsv(const std::vector<CsvTrace>& traces);

class PlotWindow final : public QWidget {
    Q_OBJECT
public:
    // Display rate: the picture follows the run at most this often.
    static constexpr int kRefreshMs = 50;

    using FileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& suggested,
                                              const QString& filter)>;
    static void SetFileChooser(FileChooser chooser);

    PlotWindow(PlotTools& tools, QWidget* owner);
    ~PlotWindow() override;

    PlotCanvas& Canvas() const noexcept { return *canvas_; }
    SpectrumCanvas& SpectrumPane() const noexcept { return *spectrum_; }

    // Traces and title again from the tools (a reference kept, a new run).
    void SyncTraces();
    // What the timer does, at once.
    void RefreshNow();

    PlotMeasures Measures() const;  // of the run over the visible range
    QString MeasuresText() const;
    QString CursorText() const;

    void ShowSpectrum(bool shown);
    bool SpectrumShown() const;
    void SetFftWindow(FftWindow w);
    void SetFftDb(bool db);
    void SetFftLogFrequency(bool log);
    void UpdateSpectrum();

    // Exports; the result is empty on success, else why not.
    QString SavePng(const QString& path) const;
    QString SaveSvg(const QString& path) const;
    QString SaveCsv(const QString& path, bool wholeRun) const;
    QImage Picture() const;  // the plot as shown, spectrum included when shown

    // The window's actions, by object name in the menus.
    QAction* Find(const char* name) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    void BuildReferencesMenu();
    void Tick();
    void ChooseAndSave(const QString& title, const QString& suffix, const QString& filter,
                       std::function<QString(const QString&)> save);
    void Hint(const QString& text);

    PlotTools& tools_;
    PlotCanvas* canvas_ = nullptr;
    SpectrumCanvas* spectrum_ = nullptr;
    QWidget* spectrumBox_ = nullptr;
    QComboBox* fftWindow_ = nullptr;
    QComboBox* fftScale_ = nullptr;
    QCheckBox* fftLog_ = nullptr;
    QLabel* fftText_ = nullptr;
    QLabel* cursorText_ = nullptr;
    QLabel* measureText_ = nullptr;
    QLabel* hint_ = nullptr;
    QMenu* referencesMenu_ = nullptr;
    QTimer timer_;
    QElapsedTimer measuredAt_, spectrumAt_;
    qint64 measureCost_ = 0, spectrumCost_ = 0;  // ms the last one took
    uint64_t measuredKey_ = ~uint64_t{0};
    uint64_t spectrumKey_ = ~uint64_t{0};
    QString exportDir_;
};

}  // namespace kantelor::window
