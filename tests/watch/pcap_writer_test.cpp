// The capture file as the format has it, read back byte by byte: the file
// header, and per frame its seconds, its microseconds, its lengths, the byte
// of its direction and the frame as it was on the line.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include "watch/pcap_writer.h"

using namespace tq08cli;

namespace
{

uint32_t U32(const QByteArray &b, int at)
{
    return qFromLittleEndian<uint32_t>(b.constData() + at);
}

TEST(PcapWriter, EachRecordHoldsItsTimeToTheMicrosecondItsWayAndItsFrame)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("line.pcap"));
    PcapWriter pcap;
    QString error;
    ASSERT_TRUE(pcap.Open(path, error)) << error.toStdString();
    const struct {
        ByteArray frame;
        qint64 unixUs;
        PcapDirection direction;
    } records[] = {
        {{0x01, 0x03, 0x00, 0x1F, 0x00, 0x01, 0xB5, 0xCC}, 1767225600123456, PcapDirection::ToModule},
        {{0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47}, 1767225600130999, PcapDirection::FromModule},
        {{0x01, 0x03, 0x02}, 1767225601000001, PcapDirection::Unknown},
    };
    for (const auto &r : records)
        ASSERT_TRUE(pcap.Write(r.frame, r.unixUs, r.direction));
    pcap.Close();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    ASSERT_GE(b.size(), 24);
    EXPECT_EQ(U32(b, 0), 0xA1B2C3D4u); // microseconds, little-endian
    EXPECT_EQ(qFromLittleEndian<uint16_t>(b.constData() + 4), 2);
    EXPECT_EQ(qFromLittleEndian<uint16_t>(b.constData() + 6), 4);
    EXPECT_EQ(U32(b, 16), 65535u);
    EXPECT_EQ(U32(b, 20), PcapLinkType);
    int at = 24;
    for (const auto &r : records) {
        SCOPED_TRACE(at);
        ASSERT_GE(b.size(), at + 16 + 1 + int(r.frame.size()));
        EXPECT_EQ(U32(b, at), uint32_t(r.unixUs / 1000000));
        EXPECT_EQ(U32(b, at + 4), uint32_t(r.unixUs % 1000000));
        EXPECT_EQ(U32(b, at + 8), uint32_t(r.frame.size() + 1));
        EXPECT_EQ(U32(b, at + 12), uint32_t(r.frame.size() + 1));
        EXPECT_EQ(uint8_t(b[at + 16]), uint8_t(r.direction));
        EXPECT_EQ(ByteArray(b.begin() + at + 17, b.begin() + at + 17 + int(r.frame.size())), r.frame);
        at += 16 + 1 + int(r.frame.size());
    }
    EXPECT_EQ(at, b.size());
    // The ways as the dissector's one-byte header has them.
    EXPECT_EQ(uint8_t(PcapDirection::ToModule), 0);
    EXPECT_EQ(uint8_t(PcapDirection::FromModule), 1);
}

} // namespace
