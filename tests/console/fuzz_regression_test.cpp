// Inputs the fuzz targets found, kept as ordinary tests: each replays what the
// reply-path fuzz target did with the input, on the window with the fake serial
// library.
#include <QComboBox>

#include "console/commands_fixture.h"
#include "support/rtu_frame.h"

namespace
{

class FuzzRegression : public CommandsTest
{
};

// Input 19 00 (stop-bits read pending, nothing after the flags byte): a read that
// finds an empty chunk. The fake library copied from the empty chunk's missing
// data pointer; the channel must simply see no bytes.
TEST_F(FuzzRegression, ReadThatFindsNothingBetweenReplies)
{
    w->PendingCmd = 50;
    w->usart_stop->setCurrentIndex(1);
    serial.serve({});
    w->oComm->PollTick();
    clock.advance(150);
    w->oComm->PollTick();
    EXPECT_FALSE(w->Timer1->isActive()) << "an empty read was announced as a burst";
    EXPECT_EQ(w->oComm->DataLen(), 0);
    w->Timer1_Timer();
    EXPECT_EQ(w->usart_stop->currentIndex(), 1);

    Deliver(WithCrc(QStringLiteral("01 03 02 00 02")));
    EXPECT_EQ(w->usart_stop->currentText(), QStringLiteral("2.0"));
}

} // namespace
