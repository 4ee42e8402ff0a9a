// End to end: the hidden search button of the real window, the program's own
// serial layer and clock, and the simulated module on a pseudo-terminal behind
// port 3. The search has to find the module's port and rate, and the port then
// has to open with them and read the module.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "autodetect/search_rig.h"
#include "codec/codec.h"
#include "console/frmMain.h"
#include "serial/cComm.h"
#include "serial/settings_store.h"
#include "support/fake_message_box.h"
#include "support/sim_window_end_to_end.h"
#include "support/sim_harness.h"

namespace
{

constexpr int SimPort = 3;
const std::vector<int32_t> &Rates = SearchRates;


struct SearchCase {
    int32_t rate;
    int btPosition; // the module's baud-rate code, its position in bt
};
void PrintTo(const SearchCase &c, std::ostream *os)
{
    *os << c.rate << " bit/s";
}

class SearchEndToEnd : public SimWindowEndToEnd, public ::testing::WithParamInterface<SearchCase>
{
protected:
    // The module at the case's rate, station 1.
    SearchEndToEnd()
        : SimWindowEndToEnd({.simPort = SimPort,
                             .simOptions = {QStringLiteral("--baud"),
                                            QString::number(GetParam().rate),
                                            QStringLiteral("--address"), QStringLiteral("1"),
                                            QStringLiteral("--verbose")}})
    {
    }

    void SetUp() override
    {
        SimWindowEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        MakeWindow(Start::Loaded);
        ASSERT_EQ(w->ComboPort->count(), 1);
        ASSERT_EQ(w->ComboPort->itemText(0), QStringLiteral("COM3"));
    }

    std::string simLog() const
    {
        return sim ? sim->stderrText().toStdString() : std::string();
    }
};

TEST_P(SearchEndToEnd, FindsTheModuleThenTheFoundSettingsReadIt)
{
    const int32_t rate = GetParam().rate;
    w->ComboPort->setCurrentIndex(-1);
    w->Combt->setCurrentIndex(w->Combt->findText(QStringLiteral("1200")));
    const QString before = w->MonitorText();

    QElapsedTimer took;
    took.start();
    w->Command1->click();
    ASSERT_FALSE(w->Command1->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w->MonitorText().contains(QStringLiteral("检测完成!")); }, 30000))
        << w->MonitorText().toStdString() << "\n"
        << simLog();
    const qint64 ms = took.elapsed();

    // Ports 1 and 2 do not open; port 3 times out at every rate below the
    // module's (56000 opens nothing and is passed over), then answers.
    QString want = before + startLine(1, 300) + endLine(1, 300, false) + startLine(2, 300) +
                   endLine(2, 300, false);
    for (int32_t r : Rates) {
        if (r == rate)
            break;
        want += startLine(SimPort, r) + endLine(SimPort, r, false);
    }
    want += startLine(SimPort, rate) + QStringLiteral("收到: \r\n    ");
    const QString text = w->MonitorText();
    ASSERT_TRUE(text.startsWith(want)) << text.toStdString() << "\n" << simLog();

    // The answer: station 1, function 03, five registers, its CRC intact.
    const QString rest = text.mid(want.size());
    const int eol = rest.indexOf(QStringLiteral("\r\n"));
    ASSERT_GT(eol, 0);
    const QString hex = rest.left(eol);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^01 03 0A( [0-9A-F]{2}){12}$")).match(hex).hasMatch())
        << hex.toStdString();
    const ByteArray answer = GetByteArrForHexString(hex, QStringLiteral(" ")).value_or(ByteArray{});
    EXPECT_TRUE(CheckCRC(answer, static_cast<int16_t>(answer.size())));
    EXPECT_EQ(rest.mid(eol + 2), endLine(SimPort, rate, true) + QStringLiteral("检测完成!\r\n"));

    EXPECT_EQ(w->ComboPort->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(w->Combt->currentText(), QString::number(rate));
    EXPECT_TRUE(w->Command1->isEnabled());
    EXPECT_FALSE(w->oComm->PortOpen());
    EXPECT_EQ(w->oAC, nullptr);
    // The waits: 300 ms to the first probe, 1200 + 600 + 300 + 150 ms for the
    // slow rates; the whole search stays within a few seconds.
    EXPECT_GE(ms, 300 + 1200 + 600 + 300 + 150);
    EXPECT_LT(ms, 15000);

    // The port opens with the settings found and the module answers there.
    w->cmdOpenPort->click();
    ASSERT_TRUE(w->oComm->PortOpen());
    w->Slaveaddr->setText(QStringLiteral("1"));
    w->bt->setCurrentIndex(-1);
    w->Command7->click(); // read the module's baud rate
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w->MonitorText().contains(QStringLiteral("接收: ")); }, 5000))
        << w->MonitorText().toStdString() << "\n"
        << simLog();
    EXPECT_TRUE(w->MonitorText().contains(QStringLiteral("发送: \r\n01 03 00 1F 00 01 B5 CC\r\n")));
    EXPECT_EQ(w->bt->currentIndex(), GetParam().btPosition);
    EXPECT_EQ(w->bt->currentText(), QString::number(rate));
    EXPECT_TRUE(boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(ModuleRates, SearchEndToEnd,
                         ::testing::Values(SearchCase{19200, 6}, SearchCase{115200, 11}),
                         [](const auto &info) { return "At" + std::to_string(info.param.rate); });

} // namespace
