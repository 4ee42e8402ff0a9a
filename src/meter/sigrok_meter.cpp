// The meter module (tq08r-meter): multimeters through libsigrok, the only
// part of the program that includes its headers.
//
// libsigrok runs an acquisition in a GLib main loop (sr_session_run). Each
// read is one short acquisition on the program's own thread: the session
// is started, run until the reader has what it needs (or a timer on the
// same GLib context says the time is up), and stopped. GLib's default
// context is also the one Qt's event dispatcher runs on, so Qt's timers
// and notifiers go on being served while a read runs.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <QElapsedTimer>
#include <QStringList>

#include "meter/meter.h"
#include "meter/watchdog.h"

namespace tq08meter
{

namespace
{

// How long opening a meter may take: the driver's scan asks for its identity.
constexpr int OpenMs = 8000;
// How long setting the quantity may take.
constexpr int SetMs = 5000;

// The last thing libsigrok had to complain about, in place of printing it.
QString g_lastError;

// Keeps only the newest message, cut to 511 bytes. SetQuantity, Read and Open clear g_lastError
// before they talk to the meter, so that an older complaint is not given as the cause.
int OnLog(void *, int level, const char *format, va_list args)
{
    // Higher levels are more detailed; let through, they would overwrite the error that explains a
    // failure.
    if (level > SR_LOG_WARN)
        return SR_OK;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    g_lastError = QString::fromUtf8(text).trimmed();
    return SR_OK;
}

QString Text(const char *s)
{
    return s ? QString::fromUtf8(s).trimmed() : QString();
}

QString UnitName(int unit)
{
    switch (unit) {
    case SR_UNIT_VOLT: return QStringLiteral("V");
    case SR_UNIT_AMPERE: return QStringLiteral("A");
    case SR_UNIT_OHM: return QStringLiteral("Ω");
    case SR_UNIT_FARAD: return QStringLiteral("F");
    case SR_UNIT_CELSIUS: return QStringLiteral("°C");
    case SR_UNIT_FAHRENHEIT: return QStringLiteral("°F");
    case SR_UNIT_HERTZ: return QStringLiteral("Hz");
    case SR_UNIT_SECOND: return QStringLiteral("s");
    case SR_UNIT_PERCENTAGE: return QStringLiteral("%");
    case SR_UNIT_WATT: return QStringLiteral("W");
    case SR_UNIT_DECIBEL_MW: return QStringLiteral("dBm");
    default: return QStringLiteral("(unit %1)").arg(unit);
    }
}

QString QuantityName(int mq, uint64_t flags)
{
    const QString ac = (flags & SR_MQFLAG_AC) ? QStringLiteral("AC ") : QString();
    const QString dc = (flags & SR_MQFLAG_DC) ? QStringLiteral("DC ") : QString();
    switch (mq) {
    case SR_MQ_VOLTAGE:
        return (flags & SR_MQFLAG_DIODE) ? QStringLiteral("diode voltage")
                                         : ac + dc + QStringLiteral("voltage");
    case SR_MQ_CURRENT: return ac + dc + QStringLiteral("current");
    case SR_MQ_RESISTANCE: return QStringLiteral("resistance");
    case SR_MQ_CAPACITANCE: return QStringLiteral("capacitance");
    case SR_MQ_TEMPERATURE: return QStringLiteral("temperature");
    case SR_MQ_FREQUENCY: return QStringLiteral("frequency");
    case SR_MQ_CONTINUITY: return QStringLiteral("continuity");
    case SR_MQ_TIME: return QStringLiteral("time");
    case SR_MQ_POWER: return QStringLiteral("power");
    default: return QStringLiteral("quantity %1").arg(mq);
    }
}

// DC current or voltage: the DC flag, or no AC flag (a driver that marks
// neither measures DC).
Quantity QuantityOf(int mq, uint64_t flags)
{
    // The diode test also comes as a voltage without the AC flag, so its own flag rules it out. A
    // reading marked both AC and DC is Other.
    const bool dc = !(flags & SR_MQFLAG_AC) && !(flags & SR_MQFLAG_DIODE);
    if (mq == SR_MQ_CURRENT && dc)
        return Quantity::DcCurrent;
    if (mq == SR_MQ_VOLTAGE && dc)
        return Quantity::DcVoltage;
    return Quantity::Other;
}

// Asks for the driver's general options, without a device, so it works before the driver is
// started and with no meter connected.
bool IsMultimeter(sr_dev_driver *driver)
{
    GArray *options = sr_dev_options(driver, nullptr, nullptr);
    if (!options)
        return false;
    bool dmm = false;
    for (guint i = 0; i < options->len; ++i)
        dmm = dmm || g_array_index(options, uint32_t, i) == SR_CONF_MULTIMETER;
    g_array_free(options, TRUE);
    return dmm;
}

class SigrokMeter : public Meter
{
public:
    // Takes over a device that Open has already opened; the destructor closes it, while the
    // context stays the library's. One session serves all reads. Its data callback keeps `this`,
    // so the object must not move while the session lives. `socket` is -1 when opening brought no
    // new socket, as with a serial port.
    SigrokMeter(sr_context *ctx, sr_dev_inst *sdi, int socket)
        : ctx_(ctx), sdi_(sdi), socket_(socket)
    {
        sr_session_new(ctx_, &session_);
        sr_session_dev_add(session_, sdi_);
        sr_session_datafeed_callback_add(session_, &SigrokMeter::OnData, this);
    }

    // The session refers to the device, so it goes first. Closing may block on the meter, so the
    // watchdog bounds it: after SetMs normally, but from the first millisecond when a read has
    // failed, as a meter that stopped answering is not worth another full wait.
    ~SigrokMeter() override
    {
        if (session_)
            sr_session_destroy(session_);
        Watchdog dog;
        dog.Arm(failed_ ? 1 : SetMs);
        sr_dev_close(sdi_);
    }

    MeterIdentity Identity() const override
    {
        return {Text(sr_dev_inst_vendor_get(sdi_)), Text(sr_dev_inst_model_get(sdi_)),
                Text(sr_dev_inst_version_get(sdi_)), Text(sr_dev_inst_sernum_get(sdi_)),
                Text(sr_dev_inst_connid_get(sdi_))};
    }

    bool CanSetQuantity() const override
    {
        const int caps = sr_dev_config_capabilities_list(sdi_, nullptr, SR_CONF_MEASURED_QUANTITY);
        // A driver that can only report or list the quantity sets other bits of the mask, which do
        // not count here.
        return caps & SR_CONF_SET;
    }

    bool SetQuantity(Quantity quantity, QString &why) override
    {
        // Any quantity but DcCurrent selects DC voltage, Other included.
        const uint32_t mq = quantity == Quantity::DcCurrent ? SR_MQ_CURRENT : SR_MQ_VOLTAGE;
        // sr_config_set takes over this floating reference, so it is not released here. The cast
        // is needed because `t` makes g_variant_new read a 64-bit argument.
        GVariant *value = g_variant_new("(ut)", mq, uint64_t(SR_MQFLAG_DC));
        Watchdog dog;
        dog.Arm(SetMs);
        g_lastError.clear();
        const int rc = sr_config_set(sdi_, nullptr, SR_CONF_MEASURED_QUANTITY, value);
        if (rc != SR_OK) {
            why = g_lastError.isEmpty() ? QString::fromUtf8(sr_strerror(rc)) : g_lastError;
            return false;
        }
        return true;
    }

    // Runs one acquisition and blocks until it ends. Silence is watched twice: by OnTick while the
    // loop turns, and by the watchdog when the driver is stuck in a system call and no tick can
    // run. OnData hands on the readings and restarts both. The flags they leave are sorted out
    // after the run; with none set, the driver ended by itself.
    ReadEnd Read(const std::function<bool(const MeterReading &)> &each, int quietMs, int totalMs,
                 QString &why) override
    {
        each_ = &each;
        quietMs_ = quietMs;
        totalMs_ = totalMs;
        enough_ = ended_ = timeUp_ = quiet_ = false;
        got_ = 0;
        clock_.start();
        // Until the first reading comes, the quiet time counts from the start of the read.
        lastMs_ = 0;
        g_lastError.clear();
        Watchdog dog;
        dog_ = &dog;
        dog.Arm(quietMs);
        const int rc = sr_session_start(session_);
        ReadEnd end = ReadEnd::Failed;
        if (rc == SR_OK) {
            // A timer on the loop the session runs in (the thread's default
            // GLib context) ends a read that takes too long.
            const guint tick = g_timeout_add(20, &SigrokMeter::OnTick, this);
            sr_session_run(session_);
            // The tick holds `this`. Left in the context, which Qt's loop goes on running, it
            // would still fire after the meter is destroyed.
            g_source_remove(tick);
            // Readings may still arrive while the session winds up after a timeout; if one of them
            // satisfies the reader, the read counts as Stopped.
            if (enough_)
                end = ReadEnd::Stopped;
            else if (timeUp_)
                end = ReadEnd::TimeUp;
            else if (quiet_)
                end = ReadEnd::Quiet;
        }
        const bool fired = dog.Fired();
        dog.Disarm();
        // The watchdog is local and `each` is the caller's, so neither pointer may outlast this
        // call; OnData tests both for null.
        dog_ = nullptr;
        each_ = nullptr;
        if (end == ReadEnd::Stopped || end == ReadEnd::TimeUp)
            return end;
        failed_ = true;
        // Asked before the other causes, because a closed connection can also look like silence or
        // a driver error. Without a socket the answer is no.
        if (PeerClosed(socket_)) {
            why = QStringLiteral("the meter closed the connection");
            return ReadEnd::Dropped;
        }
        // Three signs of the same silence: a tick saw it, the watchdog broke off a wait, or the
        // driver reported its own timeout. Each reading arms the watchdog afresh, so `fired`
        // speaks of the time since the last one.
        if (end == ReadEnd::Quiet || fired || g_lastError.contains(QLatin1String("Timed out"))) {
            why = QStringLiteral("no reading came for %1 s").arg(quietMs / 1000.0);
            return ReadEnd::Quiet;
        }
        if (rc != SR_OK)
            why = g_lastError.isEmpty() ? QString::fromUtf8(sr_strerror(rc)) : g_lastError;
        else
            why = g_lastError.isEmpty() ? QStringLiteral("the driver ended the reading") : g_lastError;
        // The driver's own message can still show a closed connection that the look at the socket
        // did not.
        if (why.contains(QLatin1String("Broken pipe")) ||
            why.contains(QLatin1String("Connection reset"))) {
            why = QStringLiteral("the meter closed the connection");
            return ReadEnd::Dropped;
        }
        return ReadEnd::Failed;
    }

private:
    // Both OnData and OnTick may ask for the end; the library is told once per acquisition.
    // Packets can still arrive afterwards, until the driver has finished.
    void Stop()
    {
        if (!stopping_) {
            stopping_ = true;
            sr_session_stop(session_);
        }
    }

    // Runs every 20 ms from the session's loop. The total time is tested first, so a tick that
    // finds both times over reports TimeUp. With quietMs 2000 and the last reading at 5000 ms, the
    // first tick from 7000 ms on ends the read as quiet.
    static gboolean OnTick(gpointer data)
    {
        auto *self = static_cast<SigrokMeter *>(data);
        const qint64 now = self->clock_.elapsed();
        if (!self->ended_ && !self->enough_) {
            if (now >= self->totalMs_) {
                self->timeUp_ = true;
                self->Stop();
            } else if (now - self->lastMs_ >= self->quietMs_) {
                self->quiet_ = true;
                self->Stop();
            }
        }
        // The source must stay alive until Read removes it by its id.
        return G_SOURCE_CONTINUE;
    }

    static void OnData(const sr_dev_inst *, const sr_datafeed_packet *packet, void *data)
    {
        auto *self = static_cast<SigrokMeter *>(data);
        // A new acquisition has begun, so Stop may act again; Read does not reset this flag
        // itself.
        if (packet->type == SR_DF_HEADER) {
            self->stopping_ = false;
            return;
        }
        // From here on OnTick judges no more, so time spent winding up is not taken for silence.
        if (packet->type == SR_DF_END) {
            self->ended_ = true;
            return;
        }
        if (packet->type != SR_DF_ANALOG || self->enough_ || !self->each_)
            return;
        const auto *analog = static_cast<const sr_datafeed_analog *>(packet->payload);
        if (analog->num_samples < 1)
            return;
        std::vector<float> values(analog->num_samples);
        if (sr_analog_to_float(analog, values.data()) != SR_OK)
            return;
        // Reached only by a packet that could be converted: others do not count as a sign of life
        // and let the quiet time run on.
        const qint64 now = self->clock_.elapsed();
        self->lastMs_ = now;
        if (self->dog_)
            self->dog_->Arm(self->quietMs_);
        MeterReading r;
        r.quantity = QuantityOf(analog->meaning->mq, analog->meaning->mqflags);
        r.quantityName = QuantityName(analog->meaning->mq, analog->meaning->mqflags);
        r.unit = UnitName(analog->meaning->unit);
        // The library hands readings on as floats: seven figures, no more.
        const float v = values.back();
        // Going through text drops the digits that widening a float adds: 0.1f is 0.10000000149 as
        // a double and comes out as 0.1. Infinity and NaN pass unchanged, as they mark an overload
        // or a missing reading.
        r.value = std::isfinite(v) ? QString::number(double(v), 'g', 7).toDouble() : double(v);
        r.atMs = now;
        ++self->got_;
        if (!(*self->each_)(r)) {
            self->enough_ = true;
            self->Stop();
        }
    }

    sr_context *ctx_;
    sr_dev_inst *sdi_;
    int socket_;
    sr_session *session_ = nullptr;
    const std::function<bool(const MeterReading &)> *each_ = nullptr;
    Watchdog *dog_ = nullptr;
    QElapsedTimer clock_;
    qint64 lastMs_ = 0;
    int quietMs_ = 0;
    int totalMs_ = 0;
    int got_ = 0;
    bool enough_ = false;
    bool ended_ = false;
    bool timeUp_ = false;
    bool quiet_ = false;
    bool stopping_ = false;
    bool failed_ = false; // the last read failed: nothing more is asked of the meter
};

class SigrokLibrary : public MeterLibrary
{
public:
    bool Init(QString &why)
    {
        // Set before sr_init, so that complaints during the start are caught too instead of
        // printed.
        sr_log_callback_set(&OnLog, nullptr);
        sr_log_loglevel_set(SR_LOG_WARN);
        const int rc = sr_init(&ctx_);
        if (rc != SR_OK) {
            why = QStringLiteral("libsigrok did not start: %1").arg(QString::fromUtf8(sr_strerror(rc)));
            return false;
        }
        IgnoreBrokenPipes();
        return true;
    }

    QStringList Drivers() override
    {
        QStringList names;
        for (sr_dev_driver **d = sr_driver_list(ctx_); d && *d; ++d) {
            if (IsMultimeter(*d))
                names << QString::fromUtf8((*d)->name);
        }
        return names;
    }

    sr_dev_driver *Driver(const QString &name)
    {
        for (sr_dev_driver **d = sr_driver_list(ctx_); d && *d; ++d) {
            if (name == QLatin1String((*d)->name))
                return *d;
        }
        return nullptr;
    }

    std::unique_ptr<Meter> Open(const MeterAddress &address, QString &why) override
    {
        sr_dev_driver *driver = Driver(address.driver);
        if (!driver) {
            why = QStringLiteral("libsigrok has no driver %1").arg(address.driver);
            return nullptr;
        }
        if (sr_driver_init(ctx_, driver) != SR_OK) {
            why = QStringLiteral("the driver %1 did not start").arg(address.driver);
            return nullptr;
        }
        GSList *options = nullptr;
        const QByteArray conn = address.conn.toUtf8();
        const QByteArray serialcomm = address.serialcomm.toUtf8();
        // The option list holds only pointers to these two locals, so both must live until the
        // scan is over. An empty setting is left out of the list, and the driver uses its default.
        sr_config connOption{SR_CONF_CONN, g_variant_new_string(conn.constData())};
        sr_config commOption{SR_CONF_SERIALCOMM, g_variant_new_string(serialcomm.constData())};
        if (!address.conn.isEmpty())
            options = g_slist_append(options, &connOption);
        if (!address.serialcomm.isEmpty())
            options = g_slist_append(options, &commOption);
        // Sinks the floating references whether or not the options are in the list, so that the
        // unrefs after the scan release both values in every case.
        g_variant_ref_sink(connOption.data);
        g_variant_ref_sink(commOption.data);
        g_lastError.clear();
        GSList *found = nullptr;
        {
            Watchdog dog;
            dog.Arm(OpenMs);
            found = sr_driver_scan(driver, options);
        }
        g_slist_free(options);
        g_variant_unref(connOption.data);
        g_variant_unref(commOption.data);
        if (!found) {
            why = QStringLiteral("no meter of the driver %1 answered%2%3")
                      .arg(address.driver,
                           address.conn.isEmpty() ? QString() : QStringLiteral(" at ") + address.conn,
                           g_lastError.isEmpty() ? QString()
                                                 : QStringLiteral(" (%1)").arg(g_lastError));
            return nullptr;
        }
        // Only the first meter found is opened. Freeing the list frees its nodes, not the devices
        // in it.
        auto *sdi = static_cast<sr_dev_inst *>(found->data);
        g_slist_free(found);
        // The driver does not tell which socket it uses, so it is found by comparing the open
        // sockets before and after sr_dev_open.
        const OpenSockets before = OpenSockets::Now();
        int rc = SR_OK;
        {
            Watchdog dog;
            dog.Arm(OpenMs);
            rc = sr_dev_open(sdi);
        }
        if (rc != SR_OK) {
            why = QStringLiteral("the meter did not open%1")
                      .arg(g_lastError.isEmpty() ? QString()
                                                 : QStringLiteral(" (%1)").arg(g_lastError));
            return nullptr;
        }
        return std::make_unique<SigrokMeter>(ctx_, sdi, before.NewIn(OpenSockets::Now()));
    }

    // Lets each multimeter driver search without options, for at most about OpenMs per blocking
    // wait. Drivers that do not start are passed over, and no device is opened here.
    QList<FoundMeter> Scan(QString &why) override
    {
        Q_UNUSED(why);
        QList<FoundMeter> meters;
        for (sr_dev_driver **d = sr_driver_list(ctx_); d && *d; ++d) {
            if (!IsMultimeter(*d) || sr_driver_init(ctx_, *d) != SR_OK)
                continue;
            Watchdog dog;
            dog.Arm(OpenMs);
            GSList *found = sr_driver_scan(*d, nullptr);
            dog.Disarm();
            for (GSList *l = found; l; l = l->next) {
                auto *sdi = static_cast<sr_dev_inst *>(l->data);
                const QString conn = Text(sr_dev_inst_connid_get(sdi));
                // Never a meter on the network: only what a cable reaches.
                if (conn.startsWith(QLatin1String("tcp")) || conn.startsWith(QLatin1String("vxi")))
                    continue;
                FoundMeter m;
                // Without a connection id the driver's name alone is the address, and Open then
                // passes no conn option.
                m.address = QString::fromUtf8((*d)->name) +
                         (conn.isEmpty() ? QString() : QStringLiteral(":conn=") + conn);
                m.identity = {Text(sr_dev_inst_vendor_get(sdi)), Text(sr_dev_inst_model_get(sdi)),
                              Text(sr_dev_inst_version_get(sdi)), Text(sr_dev_inst_sernum_get(sdi)),
                              conn};
                meters.append(m);
            }
            g_slist_free(found);
        }
        return meters;
    }

private:
    sr_context *ctx_ = nullptr;
};

} // namespace

} // namespace tq08meter

// The string holds the module interface's number and the Qt version, and must match exactly: the
// classes behind the pointer use Qt types, which both sides must lay out alike. A null `abi` is
// refused too.
extern "C" Q_DECL_EXPORT tq08meter::MeterLibrary *tq08r_meter_library(const char *abi)
{
    if (!abi || qstrcmp(abi, TQ08R_METER_MODULE_ABI) != 0)
        return nullptr;
    // Started once, at the first matching call; a failed start is remembered, and later calls get
    // null again. The library is never deleted, so its context outlives the meters that use it.
    static tq08meter::SigrokLibrary *library = [] {
        auto *l = new tq08meter::SigrokLibrary;
        QString why;
        if (!l->Init(why)) {
            delete l;
            return static_cast<tq08meter::SigrokLibrary *>(nullptr);
        }
        return l;
    }();
    return library;
}
