// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/live_aids.hpp"

#include "records/guarded.hpp"
#include "window/controls.hpp"
#include "window/readings.hpp"
#include "window/scales.hpp"
#include "window/texts.hpp"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kantelor::window {

namespace {

using records::Guarded;

constexpr double kMargin = 0.5;  // divisions kept free above and below by Auto-set
// The screen's height in divisions, and also the highest position of the zero line.
constexpr int kDivisions = 10;

}  // namespace

std::optional<double> ReadLevel(const QString& typed) {
    QString text = typed.trimmed();
    if (text.endsWith(QLatin1Char('V')) || text.endsWith(QLatin1Char('v'))) text.chop(1);
    text = text.trimmed();
    double scale = 1;
    if (!text.isEmpty()) {
        const QChar last = text.back();
        struct Prefix {
            char16_t c;
            double s;
        } static const prefixes[] = {{u'f', 1e-15}, {u'p', 1e-12}, {u'n', 1e-9}, {u'u', 1e-6}, {u'\u00b5', 1e-6},
                                     {u'm', 1e-3},  {u'k', 1e3},   {u'M', 1e6},  {u'G', 1e9}};
        // The match is case-sensitive, as m (1e-3) and M (1e6) differ; at most one prefix is
        // taken.
        for (const Prefix& p : prefixes) {
            if (last.unicode() == p.c) {
                scale = p.s;
                text.chop(1);
                break;
            }
        }
    }
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // Tested after scaling, since a readable number can still overflow: 1e308k is refused.
    if (!ok || !std::isfinite(v * scale)) return std::nullopt;
    return v * scale;
}

// The sources are kept as references and callables, so the window's controls must outlive this
// object. The actions and the label are children of the window and its status bar, not of this
// object.
LiveAids::LiveAids(Sources sources) : in_(std::move(sources)) {
    auto make = [this](const char* name, const QString& text, const QKeySequence& keys, std::function<void()> f) {
        auto* a = new QAction(text, &in_.window);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        // With this as the context, the connection ends when the object is destroyed, even though
        // the action lives on with the window.
        connect(a, &QAction::triggered, this, [f = std::move(f)] { Guarded(f); });
        // A shortcut only works once its action is added to a widget; this makes the keys work
        // without any menu.
        in_.window.addAction(a);
        return a;
    };
    AutoSetAction = make("AutoSet", QStringLiteral("&Auto-set the dials"), QKeySequence(Qt::CTRL | Qt::Key_A),
                         [this] { AutoSet(); });
    TriggerAction = make("Trigger", QStringLiteral("T&rigger..."), QKeySequence(Qt::CTRL | Qt::Key_T),
                         [this] { ShowTriggerBox(); });
    RearmAction = make("RearmTrigger", QStringLiteral("R&e-arm the single sweep"), QKeySequence(Qt::CTRL | Qt::Key_R),
                       [this] { Rearm(); });
    BeyondAction = make("MarkBeyond", QStringLiteral("Mark a trace &beyond the screen"),
                        QKeySequence(Qt::CTRL | Qt::Key_B), [] {});
    BeyondAction->setCheckable(true);
    beyond_ = new QLabel(&in_.status);
    beyond_->setObjectName(QStringLiteral("BeyondScreen"));
    beyond_->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold"));
    beyond_->hide();
    // A permanent widget is not covered by the temporary messages that Hint shows, so both can be
    // read together.
    in_.status.addPermanentWidget(beyond_);
    // Switching off removes a mark at once; switching on shows nothing until ShowBeyond gets the
    // next point.
    connect(BeyondAction, &QAction::toggled, this, [this](bool on) {
        if (!on) beyond_->hide();
    });
}

LiveAids::~LiveAids() = default;

std::vector<QAction*> LiveAids::Actions() const { return {AutoSetAction, TriggerAction, RearmAction, BeyondAction}; }

// No timeout is given, so the text stays until another message replaces or clears it.
void LiveAids::Hint(const QString& text) { in_.status.showMessage(text); }

// ---------------------------------------------------------------------------
// Auto-set.

QString LiveAids::AutoSet() {
    QString hint;
    if (in_.log.isChecked()) {
        hint = QStringLiteral("Auto-set works on the linear scale: untick log first");
        Hint(hint);
        return hint;
    }
    // Reversed infinities let the first finite value set both ends. With no finite point they stay
    // reversed, which the test after the loop catches.
    double lo = INFINITY, hi = -INFINITY;
    for (const TracePoint& p : in_.shown()) {
        if (!std::isfinite(p.v)) continue;
        lo = std::min<double>(lo, p.v);
        hi = std::max<double>(hi, p.v);
    }
    if (!(hi >= lo)) {
        hint = QStringLiteral("Auto-set: no points on the screen to fit");
        Hint(hint);
        return hint;
    }
    const bool div = in_.div.IsDown();
    const auto& table = SensitivityTable();
    // With Div down each division stands for kDivFactor times fewer volts, so the fit must count
    // it in.
    auto perDivision = [&](int k) { return table[static_cast<std::size_t>(k)].volts / (div ? kDivFactor : 1); };
    // The finest sensitivity at which some position of the zero line (0 to
    // 10 divisions above the bottom) keeps the points within the margin.
    int sens = -1, pos = 5;
    // The table runs from coarse to fine, so counting down from its end meets the finest fit
    // first.
    for (int k = kSensitivityPositions - 1; k >= 0 && sens < 0; --k) {
        const double d = perDivision(k);
        // A value v lies pos + v/d divisions above the bottom, and must stay between 0.5 and 9.5.
        // For points from -1 V to 3 V, d = 0.25 gives pmin 5 and pmax -3, so no position; d = 0.5
        // gives 3 and 3, so position 3 puts the points at 1 to 9.
        const double pmin = std::max(0.0, std::ceil(kMargin - lo / d));
        const double pmax = std::min<double>(kDivisions, std::floor(kDivisions - kMargin - hi / d));
        if (pmin <= pmax) {
            sens = k;
            // The whole position nearest to centring the trace, held within the range just found.
            pos = static_cast<int>(std::clamp(std::round(kDivisions / 2.0 - (lo + hi) / (2 * d)), pmin, pmax));
        }
    }
    bool fits = true;
    // Even the coarsest setting is too fine: use it anyway, centre the trace as far as the dial's
    // 0 to 10 allows, and say so in the hint.
    if (sens < 0) {
        fits = false;
        sens = 0;
        pos = static_cast<int>(std::clamp(std::round(kDivisions / 2.0 - (lo + hi) / (2 * perDivision(0))), 0.0,
                                          static_cast<double>(kDivisions)));
    }
    // Through the dials, as a turn of each: their handlers redraw the trace.
    in_.sensitivity.SetPosition(sens);
    in_.position.SetPosition(pos);
    hint = QStringLiteral("Auto-set: ") + ToQ(Engineering(perDivision(sens), u"V")) +
           QStringLiteral(" a division, the zero line %1 divisions above the bottom").arg(pos);
    if (!fits) hint += QStringLiteral("; the trace is larger than the screen at the coarsest sensitivity");
    Hint(hint);
    return hint;
}

// ---------------------------------------------------------------------------
// Trigger.

void LiveAids::SetTrigger(const Trigger& t) {
    trigger_ = t;
    // Comparisons with NaN are false, so such a level could never be crossed.
    if (!std::isfinite(trigger_.level)) trigger_.level = 0;
    // Any change of settings drops the sweep in progress and waits for a new start.
    Rearm();
}

// prev_ is kept, so a crossing between the last point and the next one still counts. The armed
// time is forgotten; Place takes it from the next point, from which Auto's wait then runs.
void LiveAids::Rearm() {
    sweep_ = Sweep::Armed;
    armedTimeKnown_ = false;
}

void LiveAids::RunStarted() {
    // Without this the first point of a run could seem to cross the level from the last value of
    // the run before.
    havePrev_ = false;
    sweeps_ = 0;
    Rearm();
}

// Call it once for every point, in time order, even with the trigger off: it moves the sweep
// between Armed, Sweeping and Held, and remembers the value that the next crossing test needs.
LiveAids::Placement LiveAids::Place(const TracePoint& p, double dt) {
    Placement out;
    // Strict on one side and inclusive on the other, so a trace that lands on the level crosses
    // once: with level 0 and a rising edge, -1 to 0 triggers, and 0 to 1 does not trigger again.
    const bool crossed = havePrev_ && (trigger_.edge == Edge::Rising ? prev_ < trigger_.level && p.v >= trigger_.level
                                                                    : prev_ > trigger_.level && p.v <= trigger_.level);
    // A non-finite value leaves prev_ alone, so the next point is compared with the last finite
    // one.
    if (std::isfinite(p.v)) {
        prev_ = p.v;
        havePrev_ = true;
    }
    if (!(dt > 0) || trigger_.mode == Mode::Off) return out;
    if (sweep_ == Sweep::Sweeping) {
        // 16 columns make a division. With dt = 1 s, a point 2.5 s into the sweep gives 40 and
        // goes to column 41; column 159 is the last.
        const auto x = NearestInt(16.0 * (p.t - start_) / dt);
        if (x && *x + 1 <= 159) {
            out.column = *x + 1;
            return out;
        }
        // The sweep is over with this point.
        if (trigger_.mode == Mode::Single) {
            sweep_ = Sweep::Held;
            return out;
        }
        // Auto and Normal arm again and go on below with this same point, so it can start the next
        // sweep itself if it crosses.
        sweep_ = Sweep::Armed;
        armedAt_ = p.t;
        armedTimeKnown_ = true;
    }
    if (sweep_ != Sweep::Armed) return out;
    if (!armedTimeKnown_) {
        armedAt_ = p.t;
        armedTimeKnown_ = true;
    }
    // 160 columns are ten divisions: at dt = 0.5 s, Auto waits 5 s from arming before it starts a
    // sweep without a crossing.
    const bool late = trigger_.mode == Mode::Auto && 16.0 * (p.t - armedAt_) / dt >= 160;
    if (crossed || late) {
        sweep_ = Sweep::Sweeping;
        ++sweeps_;
        start_ = p.t;
        out.erase = true;
        out.column = 1;  // column 0 repeats it: the pen starts there
    }
    return out;
}

// The box is built on the first call and kept; later calls only show it again. Its object names
// matter, as ReadBox finds the fields by them.
void LiveAids::ShowTriggerBox() {
    if (box_ == nullptr) {
        box_ = new QDialog(&in_.window, Qt::Tool);
        box_->setObjectName(QStringLiteral("TriggerBox"));
        box_->setWindowTitle(QStringLiteral("Trigger"));
        auto* form = new QFormLayout(box_);
        auto* mode = new QComboBox(box_);
        mode->setObjectName(QStringLiteral("TriggerMode"));
        // The order must match the enumerators of Mode, because ReadBox casts the index.
        mode->addItems({QStringLiteral("Off"), QStringLiteral("Auto"), QStringLiteral("Normal"), QStringLiteral("Single")});
        auto* edge = new QComboBox(box_);
        edge->setObjectName(QStringLiteral("TriggerEdge"));
        edge->addItems({QStringLiteral("Rising"), QStringLiteral("Falling")});
        auto* level = new QLineEdit(QStringLiteral("0 V"), box_);
        level->setObjectName(QStringLiteral("TriggerLevel"));
        auto* fromCursor = new QPushButton(QStringLiteral("From the first cursor"), box_);
        fromCursor->setObjectName(QStringLiteral("TriggerFromCursor"));
        auto* rearm = new QPushButton(QStringLiteral("Re-arm"), box_);
        rearm->setObjectName(QStringLiteral("TriggerRearm"));
        auto* state = new QLabel(box_);
        state->setObjectName(QStringLiteral("TriggerState"));
        form->addRow(QStringLiteral("Mode"), mode);
        form->addRow(QStringLiteral("Edge"), edge);
        auto* row = new QHBoxLayout;
        row->addWidget(level, 1);
        row->addWidget(fromCursor);
        form->addRow(QStringLiteral("Level"), row);
        form->addRow(rearm, state);
        // Connected only after the lists and the level are filled, so that building the box does
        // not apply settings.
        auto apply = [this] { Guarded([this] { ReadBox(); }); };
        connect(mode, &QComboBox::currentIndexChanged, this, apply);
        connect(edge, &QComboBox::currentIndexChanged, this, apply);
        // Fires on Enter or when the field loses focus, so a half-typed level is not read at each
        // key.
        connect(level, &QLineEdit::editingFinished, this, apply);
        connect(fromCursor, &QPushButton::clicked, this, [this, level] {
            Guarded([&] {
                if (const auto v = in_.cursorVolts()) {
                    level->setText(ToQ(Engineering(*v, u"V")));
                    // setText does not emit editingFinished, so the new level has to be applied
                    // here.
                    ReadBox();
                } else {
                    Hint(QStringLiteral("Set the first cursor on the screen first (a click)"));
                }
            });
        });
        connect(rearm, &QPushButton::clicked, this, [this] { Guarded([this] { Rearm(); }); });
    }
    box_->show();
    box_->raise();
}

void LiveAids::ReadBox() {
    auto* mode = box_->findChild<QComboBox*>(QStringLiteral("TriggerMode"));
    auto* edge = box_->findChild<QComboBox*>(QStringLiteral("TriggerEdge"));
    auto* level = box_->findChild<QLineEdit*>(QStringLiteral("TriggerLevel"));
    auto* state = box_->findChild<QLabel*>(QStringLiteral("TriggerState"));
    // Starts from the current settings: when the level does not read, the old one stays, while
    // mode and edge still take effect.
    Trigger t = trigger_;
    // A combo box with nothing selected gives -1, which the clamp turns into Off.
    t.mode = static_cast<Mode>(std::clamp(mode->currentIndex(), 0, 3));
    t.edge = edge->currentIndex() == 1 ? Edge::Falling : Edge::Rising;
    // Engineering() writes the user's decimal separator; a comma reads as a point.
    const std::optional<double> v = ReadLevel(level->text().replace(QLatin1Char(','), QLatin1Char('.')));
    if (v) {
        t.level = *v;
        state->setText({});
    } else {
        state->setText(QStringLiteral("! %1 is not a level").arg(level->text()));
    }
    SetTrigger(t);
}

// ---------------------------------------------------------------------------
// Beyond the screen.

void LiveAids::ShowBeyond(float value, double row) {
    if (!BeyondAction->isChecked()) return;
    // Rows count downwards, so a negative row is above the screen; 0 and 160 themselves still
    // count as on it.
    if (row < 0 || row > 160) {  // false for NaN
        beyond_->setText((row < 0 ? QStringLiteral("\u25b2 above the screen: ") : QStringLiteral("\u25bc below the screen: ")) +
                         ToQ(Engineering(value, u"V")));
        beyond_->show();
    } else {
        beyond_->hide();
    }
}

// Asks for the label's own hidden flag, not isVisible(), so the answer holds even while the window
// itself is not shown.
bool LiveAids::MarksBeyond() const { return !beyond_->isHidden(); }
QString LiveAids::BeyondText() const { return beyond_->text(); }

}  // namespace kantelor::window
