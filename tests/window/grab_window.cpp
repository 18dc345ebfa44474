// SPDX-License-Identifier: GPL-3.0-or-later
// Opens an instrument window in a small host world, draws a trace into it
// as a run would, sets the two cursors and saves a picture of the window:
// grab_window <file.png>.
#include "world.hpp"

#include "window/open.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: grab_window <file.png>\n");
        return 2;
    }
    using namespace kantelor;
    testing::World world;
    world.SetCell(17, u"6");   // 100 ms per division
    world.SetCell(18, u"0");
    world.SetCell(19, u"4");   // 2 V per division
    if (!window::OpenMesure(world.record, 0)) return 1;
    window::TMesure* w = world.record->PMesure;
    records::TVarDll& r = *world.record;
    w->V50A1->SetPosition(6);  // offset one division up
    w->Handle()->send(w->Handle(), KAN_WM_LAMP, 0, 0);
    // A damped 2 Hz sine of 7 V over the sweep.
    for (int k = 1; k <= 150; ++k) {
        const double t = k * r.Dt / 16;
        const float v = static_cast<float>(7 * std::exp(-t) * std::sin(2 * M_PI * 2 * t));
        r.Dxt2 = t;
        w->Handle()->send(w->Handle(), KAN_WM_POINT, std::bit_cast<uint32_t>(v), 0);
    }
    w->T2->setText(QStringLiteral("00:00:10:000000"));
    // Cursors on two peaks a period apart: the status bar reads their differences.
    w->PlaceCursor(0, QPoint(19, 14));
    w->PlaceCursor(1, QPoint(99, 34));
    QApplication::processEvents();
    const QPixmap picture = w->grab();
    delete w;
    return picture.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
