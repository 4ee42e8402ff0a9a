#pragma once

#include <QFile>
#include <QString>

#include "codec/bytearray.h"

// A capture file in the classic libpcap format: a 24-byte file header, then
// per frame a 16-byte record header (seconds, microseconds, lengths), one
// byte that says the frame's direction, and the frame's bytes as they were on
// the line, CRC included. The link type is DLT_USER0 (147), which Wireshark
// and tshark hand to their Modbus RTU dissector with one setting: a header
// of one byte, then Modbus RTU (docs/cli.md). Each frame is flushed as it is
// written, so a capture cut off at any moment is readable to its last frame.
// A record goes in whole or not at all: when one cannot be written (a full
// disk) the part that went in is taken back and the capture ends there, at
// its last whole record.
namespace tq08cli
{

inline constexpr uint32_t PcapLinkType = 147; // DLT_USER0

// The byte before each frame.
enum class PcapDirection : uint8_t {
    ToModule = 0,   // a request, from the master
    FromModule = 1, // a reply or an exception answer
    Unknown = 2,    // damaged bytes
};

class PcapWriter
{
public:
    // Creates (or empties) `path` and writes the file header; false with the
    // reason in `error` when it cannot, or when `path` is no plain file (a
    // terminal or a device would carry the capture onto a line; a pipe
    // nobody reads would hold the watch before it listens).
    bool Open(const QString &path, QString &error);
    bool IsOpen() const { return file_.isOpen(); }
    // One frame at `unixUs` microseconds since 1970; false when the write
    // failed: the capture then ends at the record before, and is closed.
    bool Write(const ByteArray &frame, qint64 unixUs, PcapDirection direction);
    void Close() { file_.close(); }
    // The frames written whole.
    int Frames() const { return frames_; }
    // Why the last write failed, in the system's words.
    QString Error() const { return error_; }

private:
    QFile file_;
    int frames_ = 0;
    QString error_;
};

} // namespace tq08cli
