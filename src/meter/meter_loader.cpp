/*
 * Looks up the module's entry function by name and asks it, with this build's ABI string, for the
 * library; a null from either step gives nullptr.
 */
#include "meter/meter.h"

#include "serial/port_library.h"

tq08meter::MeterLibrary *LoadMeterModule(QString &why)
{
    const auto entry =
        reinterpret_cast<MeterLibraryEntry>(LoadProgramModule("tq08r-meter", TQ08R_METER_ENTRY, why));
    if (!entry)
        return nullptr;
    if (tq08meter::MeterLibrary *library = entry(TQ08R_METER_MODULE_ABI))
        return library;
    why = QStringLiteral("the module tq08r-meter is not the one of this build");
    return nullptr;
}
