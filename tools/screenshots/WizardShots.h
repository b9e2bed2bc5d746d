#pragma once

#include "ScreenshotTable.h"

// The wizard's pages, from the main window to the result page.
QList<Screenshot> wizardScreenshots();
