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
    if (file.write(bytes) != bytes.size()) {
        const QString why = Why(file);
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
    if (!file.commit()) return Why(file);
    return {};
}

}  // namespace kantelor::window
