#pragma once

#include <QString>

// Whether text is exactly one PEM certificate block: it starts with the BEGIN line and ends
// with the END line, nothing before or after. An empty text never matches; no trimming here.
bool matchesCertPattern(const QString& text);
