// End to end through the hidden analog-input panels: the real window and Qt serial
// layer on a pseudo-terminal, with the simulated module on its other end.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include "console/frmMain.h"
#include "module/input_values.h"
#include "module/number_text.h"
#include "serial/cComm.h"
#include "serial/clock.h"
#include "serial/linked_port_library.h"
#include "serial/qt_serial_library.h"
#include "serial/settings_store.h"
#include "support/fake_message_box.h"
#include "support/sim_window_end_to_end.h"
#include "support/sim_harness.h"

namespace
{

constexpr int SimPort = 42;

class InputPanelsEndToEnd : public SimWindowEndToEnd
{
protected:
    InputPanelsEndToEnd() : SimWindowEndToEnd({.simPort = SimPort, .simOptions = {}}) {}

    void SetUp() override
    {
        SimWindowEndToEnd::SetUp();
        if (!HasFatalFailure())
            MakeWindowOnTheOpenPort({&qtSerialLibrary(), &systemClock(), nullptr});
    }

    QPushButton *button(const char *name)
    {
        auto *b = w->findChild<QPushButton *>(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    // Presses a hidden button and lets the window run until `done` holds.
    template <class Pred> bool pressAndWait(const char *name, Pred done)
    {
        button(name)->click();
        return QTest::qWaitFor(done, 5000);
    }
};

TEST_F(InputPanelsEndToEnd, LiveValuesTypesAndRawReadingsInEveryLayout)
{
    // All eight live values: CH7 is open-circuit (error mark), CH8 sits at its upper
    // limit of 100.0, the others move between their limits 0 and 100.
    QLineEdit *live[] = {w->CH1, w->CH2, w->CH3, w->CH4, w->CH5, w->CH6, w->CH7, w->CH8};
    ASSERT_TRUE(pressAndWait("Command12", [&] { return w->CH8->text() != " "; }))
        << sim->stderrText().toStdString();
    for (int i = 0; i < 6; ++i) {
        const auto value = ParseNumber(live[i]->text());
        ASSERT_TRUE(value.has_value()) << "CH" << i + 1 << ": " << live[i]->text().toStdString();
        EXPECT_GE(*value, 0.0);
        EXPECT_LE(*value, 100.0);
    }
    EXPECT_EQ(w->CH7->text(), QStringLiteral("错误"));
    EXPECT_EQ(w->CH8->text(), "100");
    EXPECT_NE(w->MonitorText().indexOf("01 03 00 28 00 08"), -1);

    // The analog input type of CH8 is 1~5V.
    w->CHx->setCurrentIndex(7);
    ASSERT_TRUE(pressAndWait("Command40", [&] { return w->Analog_type1->currentIndex() != -1; }));
    EXPECT_EQ(w->Analog_type1->currentText(), "1~5V");

    // CH8 is over range: full scale in the two plain layouts, the over-range mark in
    // the KESTRA layout.
    ASSERT_TRUE(pressAndWait("Command47", [&] { return w->CH_data16Bit->text() != " "; }));
    EXPECT_EQ(w->CH_data16Bit->text(), "65535");
    EXPECT_EQ(w->MAV->text(), "5.000V");
    ASSERT_TRUE(pressAndWait("Command46", [&] { return w->CH_data16BitX2->text() != " "; }));
    EXPECT_EQ(w->CH_data16BitX2->text(), "65535");
    EXPECT_EQ(w->MAV->text(), "5.000V");
    ASSERT_TRUE(pressAndWait("Command52", [&] { return w->CH_data16BitKE->text() != " "; }));
    EXPECT_EQ(w->CH_data16BitKE->text(), "32767");
    EXPECT_EQ(w->MAV->text(), QStringLiteral("超限"));
    EXPECT_NE(w->MonitorText().indexOf("01 03 01 97 00 01"), -1);

    // CH7 is a 4~20mA input with an open circuit.
    w->CHx->setCurrentIndex(6);
    ASSERT_TRUE(pressAndWait("Command40", [&] { return w->Analog_type1->currentIndex() != -1; }));
    EXPECT_EQ(w->Analog_type1->currentText(), "4~20mA");
    ASSERT_TRUE(pressAndWait("Command52", [&] { return w->CH_data16BitKE->text() != " "; }));
    EXPECT_EQ(w->CH_data16BitKE->text(), "32752");
    EXPECT_EQ(w->MAV->text(), QStringLiteral("开路"));
    ASSERT_TRUE(pressAndWait("Command46", [&] { return w->CH_data16BitX2->text() != " "; }));
    EXPECT_EQ(w->CH_data16BitX2->text(), "0");
    EXPECT_EQ(w->MAV->text(), "4.000mA");

    // CH1 (0~5V) moves: whatever it reads, the caption is the physical value of the
    // raw value shown, in each layout, by the layout's own formula, with three
    // decimals.
    w->CHx->setCurrentIndex(0);
    ASSERT_TRUE(pressAndWait("Command40", [&] { return w->Analog_type1->currentIndex() != -1; }));
    EXPECT_EQ(w->Analog_type1->currentText(), "0~5V");
    const struct {
        const char *button;
        QLineEdit *box;
        double (*volts)(int raw);
    } layouts[] = {{"Command47", w->CH_data16Bit, [](int x) { return (x - 32767) * 5 / 32768.0; }},
                   {"Command46", w->CH_data16BitX2, [](int x) { return x * 5 / 65535.0; }},
                   {"Command52", w->CH_data16BitKE, [](int x) { return x / 10000.0; }}};
    const QRegularExpression caption(QStringLiteral("^(-?[0-9]+\\.[0-9]{3})V$"));
    for (const auto &l : layouts) {
        ASSERT_TRUE(pressAndWait(l.button, [&] { return l.box->text() != " "; })) << l.button;
        bool ok = false;
        const int raw = l.box->text().toInt(&ok);
        ASSERT_TRUE(ok && raw >= 0 && raw <= 65535) << l.box->text().toStdString();
        const auto shown = caption.match(w->MAV->text());
        ASSERT_TRUE(shown.hasMatch()) << l.button << ": " << w->MAV->text().toStdString();
        EXPECT_NEAR(shown.captured(1).toDouble(), l.volts(raw), 0.0005 + 1e-5)
            << l.button << " raw " << raw;
    }
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
