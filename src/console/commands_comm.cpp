#include "console/frmMain.h"

void frmMain::SetupCommCommands() {}
