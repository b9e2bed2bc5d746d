#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QIcon;
class QLabel;
class QPushButton;
class QWidget;

// Push button kinds; any value other than Blue, White and Green gets the Link style.
enum ButtonKind
{
    Blue = 0,
    White = 1,
    Green = 2,
    Link = 3
};

// The label property holding the resource path of the image a label currently shows.
inline constexpr const char* kImagePathProperty = "orvelImagePath";

QFont makeFont(int pixelSize, int weight);
QPushButton* createButton(QWidget* parent, int kind);
// An icon-only push button on a transparent background (minimise, close, close cross):
// flat, without focus frame, the icon drawn at the given size, and named for screen readers
// after what it does.
QPushButton* createIconButton(QWidget* parent, const QString& iconPath, int iconSize);
void setFontAndColor(QWidget* widget, int pixelSize, const QColor& color);
QLabel* createImageLabel(QWidget* parent, const QString& path, int width, int height);
// Shows the image at path scaled to width x height; on a screen of device pixel ratio 2 or
// more the image's @2x variant (name@2x.png beside name.png), when there is one, is drawn at
// twice the size.
void setLabelImage(QLabel* label, const QString& path, int width, int height);
// The program's icon: the desktop theme's "orvelcertutil" when installed, else the built-in one.
QIcon applicationIcon();
