// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/export.hpp"

#include "window/texts.hpp"

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

namespace kantelor::window {

namespace {

template <class T>
void AppendNumber(QByteArray& out, T v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec == std::errc()) out.append(buf, static_cast<qsizetype>(end - buf));
}

QString Why(const QFileDevice& file) {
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

namespace {

// What stands at path: nothing or a regular file, replaced through a
// temporary file; a device (/dev/null, a terminal), written in place, as a
// temporary file renamed over it would put a regular file where it was; or
// anything else (a pipe would hold the window until someone read it).
enum class Target { Replaced, InPlace, Refused };

Target TargetOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode)) return Target::Replaced;
    if (S_ISCHR(st.st_mode)) return Target::InPlace;
    return S_ISDIR(st.st_mode) ? Target::Replaced : Target::Refused;
}

// Opens path and lets write fill it; what stood there is replaced only when
// all went in. write answers empty on success, else why not.
template <class Write>
QString Save(const QString& path, Write write) {
    if (path.isEmpty()) return QStringLiteral("no file name");
    const Target target = TargetOf(path);
    if (target == Target::Refused) return QStringLiteral("not a regular file or a device");
    if (target == Target::InPlace) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return Why(file);
        QString why = write(file);
        if (why.isEmpty() && !file.flush()) why = Why(file);
        return why;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return Why(file);
    QString why = write(file);
    if (why.isEmpty()) why = Unwritten(file);
    if (!why.isEmpty()) {
        file.cancelWriting();
        return why;
    }
    if (!file.commit()) return Why(file);
    return {};
}

}  // namespace

QString WriteWhole(const QString& path, const QByteArray& bytes) {
    return Save(path, [&](QFileDevice& file) {
        const qint64 wrote = file.write(bytes);
        return wrote != bytes.size()
                   ? QStringLiteral("only %1 of %2 bytes could be written").arg(std::max<qint64>(wrote, 0)).arg(bytes.size())
                   : QString();
    });
}

QString WritePng(const QString& path, const QImage& image) {
    if (image.isNull() && !path.isEmpty()) return QStringLiteral("no picture");
    return Save(path, [&](QFileDevice& file) {
        return image.save(&file, "PNG") ? QString() : QStringLiteral("the PNG could not be written");
    });
}

}  // namespace kantelor::window
