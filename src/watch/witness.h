#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include "codec/bytearray.h"
#include "link/frame_finder.h"
#include "module/outputs.h"

// The watch's reading of the frames found on a line: requests paired with
// their replies, and what is wrong on the line (a request never answered, a
// reply nobody asked for, a second master, a collision, a slow module),
// counted per station for the summary. No port and no clock of its own: it
// goes by the frames' times and the moments it is told of.
namespace tq08cli
{

inline constexpr int DefaultReplyTimeoutMs = 1000;
inline constexpr int DefaultSlowReplyMs = 200;

struct WatchEvent {
    enum class Kind {
        Request,     // a request (its exchange is told when it ends)
        Reply,       // the reply to the request before it
        Exception,   // an exception answer to the request before it
        NoReply,     // the request before got no reply in time
        Unsolicited, // a reply with no request waiting for it
        Damaged,     // bytes that are no frame
    };
    Kind kind = Kind::Damaged;
    double atUs = 0;   // the frame's first byte; a no reply: when it was given up
    int station = -1;  // -1 for damage with no station to blame
    ByteArray bytes;   // the frame (empty for NoReply)
    ByteArray request; // the request a reply, exception or no reply belongs to
    double requestAtUs = 0;
    double replyMs = -1; // from the request's last byte to the reply's first
    // A request sent while station `dueStation`'s reply was still due.
    bool secondMaster = false;
    // Damage where a reply was due: two talking at once.
    bool collision = false;
    bool slow = false;
    int dueStation = -1;
    // The frame's CRC may have fitted by chance (FoundFrame::uncertain); for
    // a reply, an exception, a no reply or a collision, also when the
    // request's may have.
    bool uncertain = false;
    bool requestUncertain = false;
};

class Witness
{
public:
    Witness(int replyTimeoutMs = DefaultReplyTimeoutMs, int slowReplyMs = DefaultSlowReplyMs);

    void Frame(const tq08link::FoundFrame &frame, std::vector<WatchEvent> &out);
    // No frame up to `nowUs`: a request waiting longer than the time-out has
    // no reply.
    void Tick(double nowUs, std::vector<WatchEvent> &out);
    // When Tick would give a request up: infinity while none waits.
    double NextTickUs() const;

    struct Station {
        int requests = 0, replies = 0, exceptions = 0, noReplies = 0, damaged = 0;
        int secondMaster = 0, collisions = 0, slow = 0, unsolicited = 0;
        int uncertain = 0; // frames whose CRC may have fitted by chance
        double minMs = 0, maxMs = 0;
        long long timed = 0;          // replies with a time
        std::vector<double> sampleMs; // at most SampleCap, drawn evenly from all
        std::map<uint16_t, uint16_t> written;
    };
    static constexpr size_t SampleCap = 65536;
    const std::map<int, Station> &Stations() const { return stations_; }
    int DamagedUnattributed() const { return damagedElsewhere_; }
    long long Frames() const { return frames_; }
    int ReplyTimeoutMs() const { return replyTimeoutMs_; }
    int SlowReplyMs() const { return slowReplyMs_; }

private:
    void AddTime(Station &s, double ms);

    int replyTimeoutMs_;
    int slowReplyMs_;
    bool due_ = false;
    bool collisionOpen_ = false; // the last frame was a collision's damaged bytes
    bool dueUncertain_ = false;
    ByteArray dueRequest_;
    double dueStartUs_ = 0, dueEndUs_ = 0;
    int dueAfterStation_ = -1; // the waiting request was sent while this station's reply was due
    std::map<int, Station> stations_;
    int damagedElsewhere_ = 0;
    long long frames_ = 0;
    std::minstd_rand random_{29};
};

// The quantile `q` (0 to 1) of `values` by the nearest rank: the smallest
// value with at least q of them at or below it; 0 for no values.
double Quantile(std::vector<double> values, double q);
// The reply times' quantile `q` (0 to 1) from a station's sample.
double QuantileMs(const Witness::Station &s, double q);

// How the watch tells of events: one line per exchange for people, one JSON
// object per frame for programs.
struct WatchClock {
    QDateTime startedUtc; // the moment of time 0
};
QString EventLine(const WatchEvent &e, tq08::Unit unit, const WatchClock &clock,
                  int slowReplyMs);
QJsonObject EventJson(const WatchEvent &e, tq08::Unit unit, const WatchClock &clock);
QJsonObject SummaryJson(const Witness &w, tq08::Unit unit, double durationS);
QString SummaryText(const Witness &w, tq08::Unit unit, double durationS);

} // namespace tq08cli
