// Hostile text in every text box that a command reads, typed into the real
// controls and sent with the real buttons (fake serial library): each row
// gives either the exact request that goes out or a refusal with a message and
// nothing sent. No row may crash or send an address or value the user did not
// type.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include <QCheckBox>
#include <QLineEdit>
#include <QRegularExpression>

#include "console/commands_fixture.h"
#include "console/message_box.h"
#include "module/number_text.h"
#include "support/rtu_frame.h"

namespace
{

const QChar Nul(QChar::Null);
const QString Refused = QStringLiteral("-");

// One hostile text and what each kind of box makes of it. A column holds the
// request fields the text turns into, or Refused.
//   station: the two-digit station prefix from Slaveaddr
//   address: the two fields of the station-address write (fhGPRSaddr)
//   raw:     the two value fields of an output write in DA values (DAC1, init_data)
//   limit:   the limit word, the text rounded and times ten (ADCOUT1_H/L, Conversion_H/L)
//   calib:   the calibration word, the text rounded (just1)
struct Row {
    const char *name;
    QString text;
    QString station, address, raw, limit, calib;
};

const std::vector<Row> &Rows()
{
    static const std::vector<Row> rows = {
        {"empty", "", Refused, Refused, Refused, Refused, Refused},
        {"spaces", "   ", Refused, Refused, Refused, Refused, Refused},
        {"letters", "abc", Refused, Refused, Refused, Refused, Refused},
        {"digits then letters", "12abc", Refused, Refused, Refused, Refused, Refused},
        {"exponent", "1e3", "E8", "03 E8", "03 E8", "27 10", "03 E8"},
        {"C hex", "0x10", Refused, Refused, Refused, Refused, Refused},
        {"Basic hex", "&H10", Refused, Refused, Refused, Refused, Refused},
        {"full-width digits", QStringLiteral("１２"), Refused, Refused, Refused, Refused, Refused},
        {"Arabic-Indic digits", QStringLiteral("١٢"), Refused, Refused, Refused, Refused, Refused},
        {"huge", "99999999999", Refused, Refused, Refused, Refused, Refused},
        {"beyond a double", "1e400", Refused, Refused, Refused, Refused, Refused},
        {"32767 nines", QString(32767, QLatin1Char('9')), Refused, Refused, Refused, Refused,
         Refused},
        {"minus one", "-1", "FF", "00 FF", "00 FF", "FF F6", "FF FF"},
        {"negative", "-300", "D4", "FF D4", "FF D4", "F4 48", "FE D4"},
        {"half to even, down", "2.5", "02", "00 02", "00 02", "00 14", "00 02"},
        {"half to even, up", "3.5", "04", "00 04", "00 04", "00 28", "00 04"},
        {"negative half", "-2.5", "FE", "00 FE", "00 FE", "FF EC", "FF FE"},
        {"point five", ".5", "00", "00 00", "00 00", "00 00", "00 00"},
        {"below the smallest double", "1e-400", "00", "00 00", "00 00", "00 00", "00 00"},
        {"minus zero", "-0", "00", "00 00", "00 00", "00 00", "00 00"},
        {"NUL inside", QStringLiteral("1") + Nul + QStringLiteral("2"), Refused, Refused, Refused,
         Refused, Refused},
        {"NUL alone", QString(Nul), Refused, Refused, Refused, Refused, Refused},
        {"tab", "\t12", Refused, Refused, Refused, Refused, Refused},
        {"line break", "12\r\n", Refused, Refused, Refused, Refused, Refused},
        {"control character",
         "1\x01"
         "2",
         Refused, Refused, Refused, Refused, Refused},
        {"DEL", "12\x7f", Refused, Refused, Refused, Refused, Refused},
        {"surrounding spaces", " 12 ", "0C", "00 0C", "00 0C", "00 78", "00 0C"},
        {"plus sign", "+12", "0C", "00 0C", "00 0C", "00 78", "00 0C"},
        {"decimal comma", "1,5", Refused, Refused, Refused, Refused, Refused},
        {"digit groups", "1 000", Refused, Refused, Refused, Refused, Refused},
        {"nan", "nan", Refused, Refused, Refused, Refused, Refused},
        {"inf", "inf", Refused, Refused, Refused, Refused, Refused},
        {"largest limit", "3276", "CC", "0C CC", "0C CC", "7F F8", "0C CC"},
        {"above the largest limit", "3277", "CD", "0C CD", "0C CD", Refused, "0C CD"},
        {"below the smallest limit", "-3277", "33", "F4 33", "F4 33", Refused, "F3 33"},
        {"above 16 bits", "32768", "00", "80 00", "80 00", Refused, Refused},
        {"smallest 16-bit", "-32768", "00", "80 00", "80 00", Refused, "80 00"},
        {"above 16 bits unsigned", "65536", "00", "00 00", "00 00", Refused, Refused},
        {"largest 32-bit", "2147483647", "FF", "FF FF", "FF FF", Refused, Refused},
        {"above 32 bits", "2147483648", Refused, Refused, Refused, Refused, Refused},
        {"smallest 32-bit", "-2147483648", "00", "00 00", "00 00", Refused, Refused},
        {"rounds above 32 bits", "2147483647.5", Refused, Refused, Refused, Refused, Refused},
    };
    return rows;
}

// Whether a text is a number: plain decimal notation with sign, point and exponent,
// ASCII spaces around it, and a value a double holds (written out here, apart from
// the program's own reader).
bool IsNumber(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral("^ *[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)? *$"));
    if (!number.match(text).hasMatch())
        return false;
    return std::isfinite(std::strtod(text.toLatin1().constData(), nullptr));
}

class BadInputTest : public CommandsTest
{
protected:
    // The text arrives as a paste into the box: the control's own editing path.
    void Type(QLineEdit *box, const QString &text)
    {
        box->selectAll();
        box->insert(text);
        // The box holds the text as given (up to its length limit), so each row
        // really puts the hostile text in front of the command.
        ASSERT_EQ(box->text(), text.left(box->maxLength()));
    }

    // Types each row's text into `box`, presses `button` and checks the outcome:
    // the request `requestFor(fields)` and no message, or nothing sent and one
    // message (starting with `refusal` when given). `column` picks the row's outcome.
    void RunTable(QLineEdit *box, const char *button, QString Row::*column,
                  const std::function<QString(const QString &)> &requestFor,
                  const QString &refusal = QString(), bool emptiedWhenNotNumeric = false)
    {
        for (const Row &row : Rows()) {
            SCOPED_TRACE(row.name);
            Type(box, row.text);
            serial.written.clear();
            boxes.shown.clear();
            this->button(button)->click();
            const QString &outcome = row.*column;
            if (outcome != Refused) {
                EXPECT_EQ(TakeSent(), GetHEXString(WithCrc(requestFor(outcome))));
                EXPECT_TRUE(boxes.shown.empty());
                continue;
            }
            EXPECT_EQ(TakeSent(), QString()) << "a refused text sent a request";
            ASSERT_EQ(boxes.shown.size(), 1u) << "a refusal without a message";
            EXPECT_FALSE(boxes.shown[0].text.trimmed().isEmpty());
            EXPECT_EQ(boxes.shown[0].title, AppTitle());
            if (!refusal.isEmpty() && emptiedWhenNotNumeric && !IsNumber(row.text)) {
                EXPECT_TRUE(boxes.shown[0].text.startsWith(refusal))
                    << boxes.shown[0].text.toStdString();
                EXPECT_EQ(box->text(), QString()) << "the box keeps a text that is no number";
            }
        }
    }
};

// The station prefix is read by every button; one button of each command group.
TEST_F(BadInputTest, StationAddressBoxGivesThePrefixOrNothingIsSent)
{
    w->DACch->setCurrentIndex(1);
    w->CHx->setCurrentIndex(2);
    w->DAC1->setText(QStringLiteral("5"));
    const struct {
        const char *button;
        const char *afterPrefix;
    } buttons[] = {
        {"Command7", " 03 00 1F 00 01"},  // read the baud rate
        {"Command13", " 06 01 A5 00 05"}, // set the output value
        {"Command8", " 03 00 28 00 01"},  // read the live value of CH1
        {"Command47", " 03 00 02 00 01"}, // raw reading, protocol 1
    };
    for (const auto &b : buttons) {
        SCOPED_TRACE(b.button);
        RunTable(w->Slaveaddr, b.button, &Row::station,
                 [&](const QString &aa) { return aa + QLatin1String(b.afterPrefix); });
    }
}

TEST_F(BadInputTest, StationAddressWriteSendsTheTypedNumberOrNothing)
{
    RunTable(w->fhGPRSaddr, "Command21", &Row::address,
             [](const QString &f) { return QStringLiteral("01 06 00 1E ") + f; });
}

TEST_F(BadInputTest, OutputValueInDaValuesSendsTheTypedNumberOrEmptiesTheBox)
{
    w->DACch->setCurrentIndex(1);
    RunTable(
        w->DAC1, "Command13", &Row::raw,
        [](const QString &f) { return QStringLiteral("01 06 01 A5 ") + f; },
        QStringLiteral("请先输入数值\r\n"), true);
}

TEST_F(BadInputTest, PowerUpValueInDaValuesSendsTheTypedNumberOrEmptiesTheBox)
{
    w->DACch->setCurrentIndex(0);
    RunTable(
        w->init_data, "Command37", &Row::raw,
        [](const QString &f) { return QStringLiteral("01 06 01 F4 ") + f; },
        QStringLiteral("请先输入数值\r\n"), true);
}

TEST_F(BadInputTest, OutputLimitsSendTheWordOrNothing)
{
    w->DACch->setCurrentIndex(1);
    RunTable(w->ADCOUT1_H, "Command16", &Row::limit,
             [](const QString &f) { return QStringLiteral("01 06 02 1D ") + f; });
    RunTable(w->ADCOUT1_L, "Command53", &Row::limit,
             [](const QString &f) { return QStringLiteral("01 06 02 31 ") + f; });
}

TEST_F(BadInputTest, PhysicalLimitsSendTheWordOrNothing)
{
    w->CHx->setCurrentIndex(2);
    RunTable(w->Conversion_H, "Command50", &Row::limit,
             [](const QString &f) { return QStringLiteral("01 06 00 3E ") + f; });
    RunTable(w->Conversion_L, "Command48", &Row::limit,
             [](const QString &f) { return QStringLiteral("01 06 00 52 ") + f; });
}

TEST_F(BadInputTest, CalibrationSendsTheWordOrNothing)
{
    w->CHx->setCurrentIndex(0);
    RunTable(w->just1, "Command3", &Row::calib,
             [](const QString &f) { return QStringLiteral("01 06 01 7C ") + f; });
}

// Voltages and currents are scaled to DA values (16000 = 10 V = 20 mA) and sent as
// their 16-bit two's complement; texts that are no number empty the box.
TEST_F(BadInputTest, ScaledValuesSendTheScaledNumberOrNothing)
{
    struct Scaled {
        const char *name;
        bool current;
        QString text;
        QString fields; // or Refused
    };
    const Scaled rows[] = {
        {"5 V", false, "5", "1F 40"},
        {"10 V", false, "10", "3E 80"},
        {"-1 V", false, "-1", "F9 C0"},
        {"1e3 V", false, "1e3", "6A 00"},
        {"huge V", false, "99999999999", Refused},
        {"scaled beyond 32 bits", false, "1342177.28", Refused},
        {"letters V", false, "abc", Refused},
        {"full-width V", false, QStringLiteral("５"), Refused},
        {"NUL V", false, QStringLiteral("5") + Nul, Refused},
        {"empty V", false, "", Refused},
        {"4 mA", true, "4", "0C 80"},
        {"20 mA", true, "20", "3E 80"},
        {"-4 mA", true, "-4", "F3 80"},
        {"0.00125 mA", true, "0.00125", "00 01"},
        {"hex mA", true, "0x4", Refused},
        {"beyond a double mA", true, "1e400", Refused},
    };
    w->DACch->setCurrentIndex(1);
    w->AD_OR_MA->setChecked(true);
    for (const Scaled &row : rows) {
        SCOPED_TRACE(row.name);
        w->V_OR_I->setChecked(row.current);
        Type(w->DAC1, row.text);
        serial.written.clear();
        boxes.shown.clear();
        button("Command13")->click();
        if (row.fields != Refused) {
            EXPECT_EQ(TakeSent(),
                      GetHEXString(WithCrc(QStringLiteral("01 06 01 A5 ") + row.fields)));
            EXPECT_TRUE(boxes.shown.empty());
            continue;
        }
        EXPECT_EQ(TakeSent(), QString());
        ASSERT_EQ(boxes.shown.size(), 1u);
        if (!IsNumber(row.text)) {
            EXPECT_EQ(boxes.shown[0].text, QStringLiteral("请先输入数值\r\n") + LastErrorText());
            EXPECT_EQ(w->DAC1->text(), QString());
        }
    }
}

// A refused station address leaves the request unsent also when the port is closed:
// the user sees the address problem, not a made-up request or a second box.
TEST_F(BadInputTest, RefusedStationWithThePortClosedShowsOneMessage)
{
    w->cmdClosePort->click();
    Type(w->Slaveaddr, QStringLiteral("0x01"));
    boxes.shown.clear();
    button("Command7")->click();
    EXPECT_EQ(TakeSent(), QString());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text, QStringLiteral("串口未打开!"));
}

} // namespace
