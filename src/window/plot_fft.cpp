// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/plot_fft.hpp"

#include "window/readings.hpp"
#include "window/texts.hpp"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kantelor::window {

namespace {

// Draws a list of RMS magnitudes, one per bin and df hertz apart, with marks on the peak and on a
// cursor that the mouse sets. Level turns a bin into the volts or dBV that Paint plots, and
// FrequencySpan gives the axis range shared by XOf and its inverse FrequencyAt, so a click selects
// the bin drawn nearest to it. The cursor is kept as a bin number, and the setters change state
// and ask for a repaint.
constexpr double kFloorDb = -160;  // the bottom of the dBV axis at most

QString DbText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f dBV", v);
    return QString::fromLatin1(buf);
}

}  // namespace

SpectrumCanvas::SpectrumCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SpectrumCanvas"));
    setMinimumSize(320, 160);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SpectrumCanvas::SetSpectrum(Spectrum spectrum) {
    spectrum_ = std::move(spectrum);
    // Level indexes rms without a check, so a cursor past the new end must go. One that stays
    // keeps its bin, not its frequency: bin 20 is 1000 Hz at df = 50 and 500 Hz at df = 25.
    if (cursor_ && *cursor_ >= spectrum_.rms.size()) cursor_.reset();
    update();
}

void SpectrumCanvas::SetDb(bool db) {
    db_ = db;
    update();
}

void SpectrumCanvas::SetLogFrequency(bool log) {
    logF_ = log;
    update();
}

double SpectrumCanvas::Level(std::size_t bin) const {
    const double v = spectrum_.rms[bin];
    // The floor gives silent bins a finite height, as the logarithm of zero has none.
    return db_ ? std::max(kFloorDb, DbV(v)) : v;
}

void SpectrumCanvas::SetCursorAt(std::optional<double> f) {
    cursor_.reset();
    if (f && spectrum_.df > 0 && !spectrum_.rms.empty()) {
        const double k = std::round(*f / spectrum_.df);
        // Rounding picks the nearest bin: 130 Hz at df = 50 gives 2.6 and so bin 3. It is clamped
        // while still a double, because converting a negative or too large value to size_t is
        // undefined.
        cursor_ = static_cast<std::size_t>(std::clamp(k, 0.0, static_cast<double>(spectrum_.rms.size() - 1)));
    }
    update();
}

QString SpectrumCanvas::Readout() const {
    // A bin past the end stands for none.
    auto at = [this](std::size_t bin) {
        if (bin >= spectrum_.rms.size()) return QStringLiteral("\u2014");
        const double v = spectrum_.rms[bin];
        return ToQ(Engineering(static_cast<double>(bin) * spectrum_.df, u"Hz")) + QStringLiteral(", ") +
               (db_ ? DbText(DbV(v)) : ToQ(Engineering(v, u"V")) + QStringLiteral(" RMS"));
    };
    const std::size_t none = spectrum_.rms.size();
    // Peak 0 counts as no peak; it and an unset cursor are passed as the bin past the end, which
    // at() turns into a dash.
    QString text = QStringLiteral("peak ") + at(spectrum_.peak > 0 ? spectrum_.peak : none) +
                   QStringLiteral("     cursor ") + at(cursor_.value_or(none));
    if (spectrum_.points > 0) {
        text += QStringLiteral("     %1 points").arg(spectrum_.points);
        if (spectrum_.cut) text += QStringLiteral(" (the last of the range)");
        if (spectrum_.resampled) text += QStringLiteral(", resampled to equal steps");
    }
    return text;
}

QRect SpectrumCanvas::Area(QRect whole) const { return whole.adjusted(78, 10, -14, -34); }

std::pair<double, double> SpectrumCanvas::FrequencySpan() const {
    // Holding the size to at least 2 keeps the subtraction from wrapping on an empty spectrum.
    const double top = spectrum_.df * static_cast<double>(std::max<std::size_t>(spectrum_.rms.size(), 2) - 1);
    const double lo = logF_ ? spectrum_.df : 0;
    // A log axis covers at least one decade: 3 bins at df = 10 reach 20 Hz but show 10 to 100. On
    // a linear axis lo is 0 and top stands.
    return {lo, std::max(top, lo * 10)};
}

double SpectrumCanvas::XOf(double f, QRect a) const {
    const auto [lo, hi] = FrequencySpan();
    if (logF_) {
        // Zero has no place on a log axis, so bin 0 goes left of the plot, where Paint's clip
        // hides its mark.
        if (!(f > 0)) return a.left() - 10;
        return a.left() + (std::log10(f) - std::log10(lo)) / (std::log10(hi) - std::log10(lo)) * a.width();
    }
    return a.left() + (f - lo) / (hi - lo) * a.width();
}

double SpectrumCanvas::FrequencyAt(double x, QRect a) const {
    const auto [lo, hi] = FrequencySpan();
    const double u = (x - a.left()) / std::max(1, a.width());
    if (logF_) return std::pow(10.0, std::log10(lo) + u * (std::log10(hi) - std::log10(lo)));
    return lo + u * (hi - lo);
}

void SpectrumCanvas::Paint(QPainter& p, QRect whole) const {
    p.fillRect(whole, Qt::white);
    const QRect a = Area(whole);
    if (a.width() < 2 || a.height() < 2) return;
    const QFontMetrics fm = p.fontMetrics();
    p.setPen(Qt::black);
    p.drawRect(a.adjusted(0, 0, -1, -1));
    if (spectrum_.rms.size() < 2 || !(spectrum_.df > 0)) {
        p.drawText(a, Qt::AlignCenter, QStringLiteral("No spectrum: fewer than 4 points in view"));
        return;
    }
    double lo = 0, hi = 0;
    if (db_) {
        hi = kFloorDb;
        for (std::size_t k = 0; k < spectrum_.rms.size(); ++k) hi = std::max(hi, Level(k));
        // Rounds up to a ten and adds ten more: a largest level of -3.2 gives 10 at the top and
        // -130 at the bottom. With every bin at the floor it gives -150 and -160, so the span
        // cannot become zero.
        hi = std::ceil(hi / 10) * 10 + 10;
        lo = std::max(kFloorDb, hi - 140);
    } else {
        for (std::size_t k = 0; k < spectrum_.rms.size(); ++k) hi = std::max(hi, Level(k));
        // An all-zero spectrum gets a 1 V axis, since hi = lo would divide by zero in Y.
        hi = hi > 0 ? hi * 1.1 : 1;
    }
    auto Y = [&](double v) { return a.bottom() + 1 - (std::clamp(v, lo, hi) - lo) / (hi - lo) * a.height(); };
    // Grid.
    const Ticks vt = NiceTicks(lo, hi, std::max(2, a.height() / 36));
    for (const double v : vt.at) {
        p.setPen(QColor(225, 225, 225));
        p.drawLine(QLineF(a.left(), Y(v), a.right(), Y(v)));
        p.setPen(Qt::black);
        const QString label = db_ ? QString::number(v) + QStringLiteral(" dBV")
                                  : ToQ(TickText(v, vt.step, std::max(hi, vt.step), u"V"));
        p.drawText(QRectF(whole.left(), Y(v) - fm.height() / 2.0, a.left() - whole.left() - 8, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, label);
    }
    const auto [flo, fhi] = FrequencySpan();
    std::vector<double> fticks;
    double fstep = 0;
    if (logF_) {
        // Starts at the power of ten at or below flo: for 30 Hz that is 10, which is skipped, then
        // 100, 1000 and so on up to fhi.
        for (double d = std::pow(10.0, std::floor(std::log10(flo))); d <= fhi; d *= 10) {
            if (d >= flo) fticks.push_back(d);
        }
    } else {
        const Ticks ft = NiceTicks(flo, fhi, std::max(2, a.width() / 90));
        fticks = ft.at;
        fstep = ft.step;
    }
    for (const double f : fticks) {
        const double x = XOf(f, a);
        p.setPen(QColor(225, 225, 225));
        p.drawLine(QLineF(x, a.top(), x, a.bottom()));
        p.setPen(Qt::black);
        const QString label = logF_ ? ToQ(Engineering(f, u"Hz")) : ToQ(TickText(f, fstep, fhi, u"Hz"));
        p.drawText(QRectF(x - 60, a.bottom() + 6, 120, fm.height()), Qt::AlignHCenter | Qt::AlignTop, label);
    }
    // The magnitudes, one stroke per pixel column from its largest bin.
    p.save();
    p.setClipRect(a);
    p.setPen(QPen(QColor(0, 90, 200), 1));
    std::vector<QPointF> pts;
    const std::size_t first = logF_ ? 1 : 0;
    int lastColumn = -1;
    for (std::size_t k = first; k < spectrum_.rms.size(); ++k) {
        const double x = XOf(static_cast<double>(k) * spectrum_.df, a);
        const int column = static_cast<int>(std::floor(x));
        const double y = Y(Level(k));
        if (column == lastColumn && !pts.empty()) {
            // Several bins can share one column; the smallest y is the largest magnitude, so a
            // narrow peak is not lost.
            pts.back().setY(std::min(pts.back().y(), y));
        } else {
            pts.emplace_back(x, y);
            lastColumn = column;
        }
    }
    if (pts.size() > 1) p.drawPolyline(pts.data(), static_cast<int>(pts.size()));
    auto mark = [&](std::size_t bin, QColor colour) {
        const double x = XOf(static_cast<double>(bin) * spectrum_.df, a), y = Y(Level(bin));
        p.setPen(QPen(colour, 1.5));
        p.drawEllipse(QPointF(x, y), 4, 4);
        p.setPen(QPen(colour, 1, Qt::DashLine));
        p.drawLine(QLineF(x, a.top(), x, a.bottom()));
    };
    if (spectrum_.peak > 0) mark(spectrum_.peak, QColor(220, 0, 0));
    if (cursor_) mark(*cursor_, QColor(200, 0, 160));
    p.restore();
}

void SpectrumCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Paint(p, rect());
}

void SpectrumCanvas::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        // A click in the margins gives a frequency beyond the axis; SetCursorAt holds it to the
        // existing bins.
        SetCursorAt(FrequencyAt(e->position().x(), Area(rect())));
    } else if (e->button() == Qt::RightButton) {
        SetCursorAt(std::nullopt);
    }
    e->accept();
}

}  // namespace kantelor::window
