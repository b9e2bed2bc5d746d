#pragma once

#include <QMap>
#include <QString>

// The table of every user-visible window text, by id. Filled on first use.
QMap<int, QString> uiTextTable();

// The text of id, or an empty string for an id without an entry.
QString uiText(int id);
