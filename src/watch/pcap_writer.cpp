/*
 * Writes a capture in libpcap form: Open puts down the file header, then Write builds one record
 * in memory and hands it to AppendWhole; a failed append closes the file, so later writes return
 * false.
 */
#include "watch/pcap_writer.h"

#include <QtEndian>

#include "files/files.h"

namespace tq08cli
{

namespace
{
void Put32(QByteArray &b, uint32_t v)
{
    char le[4];
    qToLittleEndian(v, le);
    b.append(le, 4);
}
void Put16(QByteArray &b, uint16_t v)
{
    char le[2];
    qToLittleEndian(v, le);
    b.append(le, 2);
}
} // namespace

bool PcapWriter::Open(const QString &path, QString &error)
{
    // Checked before opening, because Truncate would already have emptied the target.
    if (const QString refusal = OutputPathRefusal(path); !refusal.isEmpty()) {
        error = refusal;
        return false;
    }
    frames_ = 0;
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error = file_.errorString();
        return false;
    }
    QByteArray header;
    Put32(header, 0xA1B2C3D4); // microsecond time stamps, written little-endian
    Put16(header, 2);
    Put16(header, 4);
    Put32(header, 0);     // time zone: UTC
    Put32(header, 0);     // accuracy
    Put32(header, 65535); // snapshot length
    Put32(header, PcapLinkType);
    if (!AppendWhole(file_, header, error)) {
        file_.close();
        return false;
    }
    return true;
}

bool PcapWriter::Write(const ByteArray &frame, qint64 unixUs, PcapDirection direction)
{
    if (!file_.isOpen())
        return false;
    QByteArray record;
    // Whole seconds, then the rest: 2500000 becomes 2 and 500000.
    Put32(record, static_cast<uint32_t>(unixUs / 1000000));
    Put32(record, static_cast<uint32_t>(unixUs % 1000000));
    // The direction byte counts as data, so an 8-byte frame has length 9. Captured and original
    // length are equal because frames are not shortened.
    Put32(record, static_cast<uint32_t>(frame.size() + 1));
    Put32(record, static_cast<uint32_t>(frame.size() + 1));
    record.append(static_cast<char>(direction));
    record.append(reinterpret_cast<const char *>(frame.data()), static_cast<qsizetype>(frame.size()));
    if (!AppendWhole(file_, record, error_)) {
        file_.close();
        return false;
    }
    ++frames_;
    return true;
}

} // namespace tq08cli
