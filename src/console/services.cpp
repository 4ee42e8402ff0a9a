#include "console/services.h"

#include "console/message_box.h"
#include "serial/clock.h"
#include "serial/qt_serial_library.h"

ConsoleServices ConsoleServices::defaults()
{
    return ConsoleServices{&qtSerialLibrary(), &systemClock(), &qtMessageBox()};
}
