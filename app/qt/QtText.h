// Conversions between the stack's byte strings (UTF-8) and Qt's strings.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

namespace plovik::app {

// The length is passed explicitly, so embedded NUL bytes survive. Bytes that are not valid UTF-8
// become replacement characters and do not come back through FromQ.
inline QString ToQ(const std::string& AText) { return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())); }
inline std::string FromQ(const QString& AText)
{
    QByteArray bytes = AText.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}
// FromBytes and ToBytes copy without decoding, so arbitrary bytes survive the round trip.
inline std::string FromBytes(const QByteArray& ABytes) { return std::string(ABytes.constData(), static_cast<size_t>(ABytes.size())); }
inline QByteArray ToBytes(const std::string& AText) { return QByteArray(AText.data(), static_cast<qsizetype>(AText.size())); }

} // namespace plovik::app
