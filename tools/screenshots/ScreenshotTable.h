#pragma once

#include <QList>
#include <QString>

class QWidget;

// One picture: a file name (without ".png") and a function building the widget to grab.
// The factory returns a top-level widget, ready to be shown; the caller shows it, grabs it
// and deletes it (with everything it owns).
struct Screenshot
{
    QString name;
    QWidget* (*make)();
};

// Every picture the tool renders, in order. New windows add a row here.
QList<Screenshot> screenshotTable();
