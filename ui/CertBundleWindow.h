#pragma once

#include <QString>

class OrvelBaseWindow;

// Writes the certificate bundle for a wizard page. Errors go to owner's help error box (step 5);
// on success the finish report is sent and the result page is pushed. busy guards against a second
// run started from a nested event loop (a modal box of the first).
void writeCertBundle(OrvelBaseWindow* owner, const QString& certText, bool& busy);
