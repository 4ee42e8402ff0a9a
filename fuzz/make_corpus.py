#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (real frames of the console).

Run by hand after changing it; the files it writes are kept in fuzz/corpus/.
"""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def closed(frame):
    c = crc16(frame)
    return bytes(frame) + bytes([c & 0xFF, c >> 8])


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    shutil.rmtree(os.path.join(HERE, "corpus"), ignore_errors=True)

    # Hex text: byte 0 = delimiter length (bit 7: UTF-16), delimiter, text.
    texts = {
        "read_baud": "01 03 00 1F 00 01",
        "probe": "00 03 00 00 00 05",
        "set_parity": "01 06 00 23 00 02",
        "read_calibration": "01 03 01 7c 00 01",
        "set_all": "01 10 00 c8 00 08 10" + " 00 40" * 8,
        "trimmed": "  01 03 00 1f  ",
        "one_digit": "1 A",
        "double_space": "01  03",
        "too_big": "01 100",
        "not_hex": "01 0G",
    }
    for name, text in texts.items():
        write("hex_text", name, b"\x01 " + text.encode())
    write("hex_text", "comma", b"\x01," + b"01,03,00,1f")
    write("hex_text", "utf16", b"\x81" + " ".encode("utf-16-le") + "01 ff".encode("utf-16-le"))
    write("hex_text", "fullwidth", b"\x01 " + "０１ 03".encode())

    # CRC: count (16-bit, low byte first), then the frame.
    def crc_seed(name, frame, nums=None):
        n = len(frame) if nums is None else nums
        write("crc", name, (n & 0xFFFF).to_bytes(2, "little") + bytes(frame))

    crc_seed("reply", bytes.fromhex("01 03 02 00 05 78 47"))
    crc_seed("reply_swapped", bytes.fromhex("01 03 02 00 05 47 78"))
    crc_seed("request", bytes.fromhex("01 03 00 1F 00 01 B5 CC"))
    crc_seed("probe", bytes.fromhex("00 03 00 00 00 05 84 18"))
    crc_seed("check_value", b"123456789", 9)
    crc_seed("short", bytes.fromhex("01 03"), 2)
    crc_seed("three", closed(b"\x01"))
    crc_seed("negative", bytes.fromhex("01 03 02"), -5)
    crc_seed("beyond", bytes.fromhex("01 03 02"), 300)

    # HandleResponse: byte 0 = position of the code in the fuzz target's
    # table, byte 1 = flags, then the frame.
    codes = [-1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 28,
             31, 32, 33, 50, 51, 54, 55, 56, 57, 60, 61, 62, 1, 18, 19, 23, 29, 52, 63, 99, -2]

    def reply(name, code, frame, flags=0):
        write("handle_response", name, bytes([codes.index(code), flags]) + bytes(frame))

    def read_reply(high, low, station=1):
        return closed(bytes([station, 3, 2, high, low]))

    reply("search_owns", -1, closed(bytes.fromhex("00 03 0A") + bytes(10)))
    reply("write_echo", 0, closed(bytes.fromhex("01 06 00 1F 00 05")))
    for code in (2, 3, 4, 5, 8, 11, 12, 13, 14):
        reply(f"reading_{code}", code, read_reply(0x00, 0x7B))
    reply("reading_error", 4, read_reply(0xF8, 0x00))
    reply("all_eight", 6, closed(bytes.fromhex("01 03 10 00 7B F8 00 FF FB 00 78"
                                               " 01 2C 00 00 7F FF 80 00")))
    reply("all_eight_short", 6, closed(bytes.fromhex("01 03 10 00 7B F8")))
    reply("reset_echo", 7, closed(bytes.fromhex("01 06 01 09 5A A5")))
    reply("reset_other", 7, closed(bytes.fromhex("01 06 01 09 00 00")))
    reply("station", 9, read_reply(0x01, 0x2C))
    reply("baud", 10, read_reply(0x00, 0x05))
    reply("baud_43000", 10, read_reply(0x00, 0x08))
    reply("baud_beyond", 10, read_reply(0x00, 0x0C))
    reply("random_id", 15, read_reply(0xFF, 0xFE))
    reply("output_raw", 16, read_reply(0x3E, 0x80))
    reply("output_volts", 16, read_reply(0x1F, 0x40), flags=0x02)
    reply("powerup_amps", 17, read_reply(0x0C, 0x80), flags=0x06)
    reply("sensor_type", 20, read_reply(0x00, 0x12))
    reply("analog_type", 21, read_reply(0x00, 0x42))
    reply("analog_type_unknown", 21, read_reply(0x00, 0x2B))
    reply("display_mode", 22, read_reply(0x00, 0x02))
    reply("input_source", 28, read_reply(0x00, 0x03))
    reply("calibration", 31, read_reply(0xFF, 0xFB))
    reply("upper_limit", 32, read_reply(0xFF, 0x88))
    reply("lower_limit", 33, read_reply(0x80, 0x00))
    reply("stop_bits", 50, read_reply(0x00, 0x02))
    reply("parity", 51, read_reply(0x00, 0x03))
    reply("conversion_high", 54, read_reply(0xFF, 0x88))
    reply("conversion_low", 55, read_reply(0xF8, 0x00))
    reply("rate", 56, read_reply(0x00, 0x05))
    reply("sensor_enable", 57, read_reply(0x00, 0x01))
    for code, analog in ((60, 1), (61, 5), (62, 6)):
        reply(f"raw_{code}", code, read_reply(0xC0, 0x00), flags=analog << 3)
    reply("kestra_open", 62, read_reply(0x7F, 0xF0), flags=6 << 3)
    reply("kestra_short", 62, read_reply(0x7F, 0xFF), flags=6 << 3)
    reply("exception", 9, closed(bytes.fromhex("01 83 02")))
    reply("other_station", 10, read_reply(0x00, 0x05, station=7))
    reply("bad_crc", 10, bytes.fromhex("01 03 02 00 05 47 78"))
    reply("two_frames", 9, read_reply(0x01, 0x2C) + read_reply(0x00, 0x05))
    reply("noise", 15, bytes.fromhex("FF 00 13 37"))
    reply("unknown_code", 99, read_reply(0x12, 0x34))
    reply("closed_by_fuzzer", 9, bytes.fromhex("01 03 02 12 34"), flags=0x01)
    reply("flood", 6, read_reply(0x00, 0x01) * 400, flags=0x40)

    # What comes back from a network port: steps of kind (0: a request with a
    # 2-byte transaction id; 1: a piece of the stream, its length, its bytes).
    def mbap(tid, unit_and_pdu, protocol=0, length=None):
        n = len(unit_and_pdu) if length is None else length
        return bytes([tid >> 8, tid & 0xFF, protocol >> 8, protocol & 0xFF, n >> 8, n & 0xFF]) + bytes(
            unit_and_pdu
        )

    def steps(*parts):
        out = b""
        for p in parts:
            if isinstance(p, int):
                out += bytes([0, p >> 8, p & 0xFF])
            else:
                for k in range(0, len(p), 255):
                    chunk = p[k : k + 255]
                    out += bytes([1, len(chunk)]) + chunk
        return out

    def network(name, data):
        write("network_reply", name, data)

    read = bytes.fromhex("01 03 02 01 2C")
    network("fitting", steps(1, mbap(1, read)))
    network("in_pieces", steps(7, mbap(7, read)[:3], mbap(7, read)[3:8], mbap(7, read)[8:]))
    network("wrong_transaction", steps(2, mbap(3, read) + mbap(2, read)))
    network("wrong_protocol", steps(4, mbap(4, read, protocol=1)))
    network("length_beyond", steps(5, mbap(5, read, length=300) + mbap(5, read)))
    network("length_short", steps(6, mbap(6, read, length=3)))
    network("twice", steps(8, mbap(8, read) + mbap(8, read), 9, mbap(9, read)))
    network("exception", steps(10, mbap(10, bytes.fromhex("11 83 02"))))
    network("write_echo", steps(11, mbap(11, bytes.fromhex("01 06 00 1E 00 02"))))
    network("longest", steps(12, mbap(12, bytes([1, 0x2B]) + bytes(252))))
    network("garbage", steps(13, bytes.fromhex("DE AD BE EF 00 00 00")))

    # The frame finder: byte 0 the line and mode, then chunks (length, pause
    # in quarter milliseconds, bytes).
    def chunks(line, *pieces):
        out = bytes([line])
        for pause, data in pieces:
            out += bytes([len(data), pause]) + data
        return out

    req = closed(bytes.fromhex("03 03 01 A4 00 02"))
    rep = closed(bytes.fromhex("03 03 04 1F 40 00 00"))
    write_one = closed(bytes.fromhex("03 06 01 A5 25 80"))
    many = closed(bytes.fromhex("02 10 01 A4 00 02 04 00 01 00 02"))
    exc = closed(bytes.fromhex("02 83 02"))
    finder = lambda name, data: write("frame_finder", name, data)
    finder("paced", chunks(1, *[(4, bytes([b])) for b in req], (20, b""),
                           *[(4, bytes([b])) for b in rep]))
    finder("one_lump", chunks(1, (1, req + rep + write_one + write_one + many + exc)))
    finder("split", chunks(4, (0, req[:3]), (64, req[3:] + rep[:2]), (64, rep[2:])))
    finder("noise", chunks(1, (1, req), (10, bytes.fromhex("FF 00 55")), (1, rep), (100, b"")))
    finder("silence_mode", chunks(0x81, (1, req), (40, rep), (40, b"")))


if __name__ == "__main__":
    main()
