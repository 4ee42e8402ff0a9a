/*
 * Binds the window's seams to the real port library, system clock and Qt message box.
 */
#include "console/services.h"

#include "console/message_box.h"
#include "serial/clock.h"
#include "serial/linked_port_library.h"

ConsoleServices ConsoleServices::defaults()
{
    return ConsoleServices{&linkedPortLibrary(), &systemClock(), &qtMessageBox()};
}
