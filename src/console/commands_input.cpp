#include "console/frmMain.h"

void frmMain::SetupInputCommands() {}
