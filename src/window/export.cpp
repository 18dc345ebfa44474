// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/export.hpp"

#include "window/texts.hpp"

#include <QSaveFile>

#include <charconv>

namespace kantelor::window {

namespace {

template <class T>
void AppendNumber(QByteArray& out, T v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec == std::errc()) out.append(buf, static_cast<qsizetype>(end - buf));
}

QString Why(const QSaveFile& file) {
    const QString reason = file.errorString();
    return reason.isEmpty() ? QStringLiteral("unknown error") : reason;
}

// A write the kernel cut short (a full disk, a file-size limit) can leave
// Qt's count intact; what the file holds is asked of the file itself before
// it replaces anything.
QString Unwritten(QSaveFile& file) {
    const bool flushed = file.flush();
    if (file.size() != file.pos())
        return QStringLiteral("only %1 of %2 bytes could be written").arg(file.size()).arg(file.pos());
    return flushed ? QString() : Why(file);
}

}  // namespace

QByteArray TraceCsv(std::u16string_view headline, const RunPoints& points) {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(64 + 32 * points.size()));
    QString head = ToQ(headline);
    // One line whatever the caption holds.
    head.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    out += "# " + head.toUtf8() + "\n";
    out += "time (s),value (V)\n";
    for (std::size_t k = 0; k < points.size(); ++k) {
        const TracePoint& p = points[k];
        AppendNumber(out, p.t);
        out += ',';
        AppendNumber(out, p.v);
        out += '\n';
    }
    return out;
}

QString WriteWhole(const QString& path, const QByteArray& bytes) {
    if (path.isEmpty()) return QStringLiteral("no file name");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return Why(file);
    QString why = file.write(bytes) != bytes.size()
                      ? QStringLiteral("only %1 of %2 bytes could be written").arg(file.size()).arg(bytes.size())
                      : Unwritten(file);
    if (!why.isEmpty()) {
        file.cancelWriting();
        return why;
    }
    if (!file.commit()) return Why(file);
    return {};
}

QString WritePng(const QString& path, const QImage& image) {
    if (path.isEmpty()) return QStringLiteral("no file name");
    if (image.isNull()) return QStringLiteral("no picture");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return Why(file);
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        return QStringLiteral("the PNG could not be written");
    }
    if (const QString why = Unwritten(file); !why.isEmpty()) {
        file.cancelWriting();
        return why;
    }
    if (!file.commit()) return Why(file);
    return {};
}

}  // namespace kantelor::window
