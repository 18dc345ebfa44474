// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrum pane of the plot of the run: magnitudes of a Spectrum in
// dBV or RMS volts against frequency on a linear or log axis, the peak
// marked, and a cursor that stands on a bin.
//
// [window thread]
#pragma once

#include "window/plot_math.hpp"

#include <QWidget>

#include <optional>

class QPainter;

namespace kantelor::window {

class SpectrumCanvas final : public QWidget {
    Q_OBJECT
public:
    explicit SpectrumCanvas(QWidget* parent = nullptr);

    void SetSpectrum(Spectrum spectrum);
    const Spectrum& Data() const noexcept { return spectrum_; }
    void SetDb(bool db);
    void SetLogFrequency(bool log);
    bool Db() const noexcept { return db_; }
    bool LogFrequency() const noexcept { return logF_; }

    // The cursor on the bin nearest to frequency f; none clears it.
    void SetCursorAt(std::optional<double> f);
    std::optional<std::size_t> CursorBin() const noexcept { return cursor_; }
    // "peak f, level   cursor f, level"; "—" where there is none.
    QString Readout() const;

    void Paint(QPainter& p, QRect whole) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QRect Area(QRect whole) const;
    double Level(std::size_t bin) const;  // in the unit shown
    std::pair<double, double> FrequencySpan() const;
    double XOf(double f, QRect area) const;
    double FrequencyAt(double x, QRect area) const;

    Spectrum spectrum_;
    bool db_ = true;
    bool logF_ = false;
    std::optional<std::size_t> cursor_;
};

}  // namespace kantelor::window
