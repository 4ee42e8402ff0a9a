#include "console/frmMain.h"

void frmMain::SetupOutputCommands() {}
