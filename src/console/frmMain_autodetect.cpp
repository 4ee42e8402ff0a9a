#include "console/frmMain.h"

void frmMain::SetupAutoDetect() {}
