// The shareable command line of a view.
#include "view_command.h"

#include <QRegularExpression>

namespace pano {

namespace {

// A centre to a hundredth of a layer-0 pixel, without trailing zeros.
QString position(double value)
{
    QString text = QString::number(value, 'f', 2);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text == "-0" ? "0" : text;
}

} // namespace

QString shellWord(const QString& text)
{
    static const QRegularExpression plain(R"(^[A-Za-z0-9_@%+=:,./-]+$)");
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    quoted.replace('\'', R"('\'')");
    return '\'' + quoted + '\'';
}

QString viewCommandLine(const QString& panorama, double centreX, double centreY, double scale, ViewKind kind,
                        std::optional<Projection> projection, std::optional<std::int32_t> horizon)
{
    // Seven significant digits of the scale: a frame apart by less than a pixel across
    // any screen.
    QString line = QString("vistrane %1 --centre %2,%3 --scale %4")
                       .arg(shellWord(panorama), position(centreX), position(centreY), QString::number(scale, 'g', 7));
    if (projection) {
        const std::string_view name = Projection_names.at(*projection);
        line += " --projection " + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower();
    }
    if (horizon)
        line += " --horizon " + QString::number(*horizon);
    if (kind != ViewKind::Flat) {
        const std::string_view name = viewKindName(kind);
        line += " --view-projection " + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }
    return line;
}

} // namespace pano
