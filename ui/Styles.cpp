#include "ui/Styles.h"

#include "app/UiText.h"

#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QPushButton>
#include <QTextEdit>

namespace {

const char* buttonStyleSheet(int kind)
{
    switch (kind) {
    case Blue:
        return "#commBtn{background-color: #05b0ff ;border-radius: 4px; color: white;}"
               "#commBtn:pressed{background-color: #1281CF ;}";
    case White:
        return "#commBtn{background-color: white; border: 1px solid #e8e8e8; border-radius: 4px; color: #666666;}"
               "#commBtn:pressed{background-color: #F6F6F6 ;}";
    case Green:
        return "#commBtn{background-color: #44b549 ;border-radius: 4px; color: white;}"
               "#commBtn:pressed{background-color: #1281CF ;}";
    default:
        return "#commBtn{background-color: transparent; color: #05b0ff;}#commBtn:pressed{color: #b2b2b2 ;}";
    }
}

// The mark of the button that has the keyboard focus; the unfocused look stays as it is.
const char* focusStyleSheet(int kind)
{
    switch (kind) {
    case Blue:
    case Green:
        return "#commBtn:focus{border: 2px solid #1281CF;}";
    case White:
        return "#commBtn:focus{border: 2px solid #44b549;}";
    default:
        return "#commBtn:focus{text-decoration: underline;}";
    }
}

// An image read by the format its name gives. Left to detect the format, Qt's reader loads
// every image format plugin installed (JPEG, GIF, ICO, ...) to ask each about the file, even
// for a PNG, whose reader is built in.
QImage readImage(const QString& path)
{
    QImageReader reader(path, QFileInfo(path).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// name@2x.png beside name.png.
QString doubleSizePath(const QString& path)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? path + QStringLiteral("@2x") : path.left(dot) + QStringLiteral("@2x") + path.mid(dot);
}

// One icon object per image: a new QIcon would read and decode its file again at the first paint.
// The icon holds the image and, for dense screens, its double-size variant; the icon picks the
// one that fits the size drawn.
QIcon cachedIcon(const QString& path)
{
    static QHash<QString, QIcon> icons;
    auto it = icons.find(path);
    if (it == icons.end()) {
        QIcon icon;
        for (const QString& file : {path, doubleSizePath(path)}) {
            const QImage image = readImage(file);
            if (!image.isNull())
                icon.addPixmap(QPixmap::fromImage(image));
        }
        it = icons.insert(path, icon);
    }
    return *it;
}

} // namespace

QFont makeFont(int pixelSize, int weight)
{
    // Where the skin's family is not installed, prefer a sans font with similar proportions
    // and Chinese glyphs over the system default, whose wider Latin letters do not fit the
    // measured layouts (the step guide).
    static const bool substituted = [] {
        QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei"), {QStringLiteral("WenQuanYi Zen Hei")});
        return true;
    }();
    Q_UNUSED(substituted)
    QFont font(QStringLiteral("Microsoft YaHei"), -1, -1, false);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QPushButton* createButton(QWidget* parent, int kind)
{
    auto* button = new QPushButton(parent);
    button->setFont(makeFont(18, 50));
    button->setObjectName(QStringLiteral("commBtn"));
    button->setStyleSheet(QString::fromLatin1(buttonStyleSheet(kind)) + QString::fromLatin1(focusStyleSheet(kind)));
    button->setAutoFillBackground(true);
    return button;
}

QPushButton* createIconButton(QWidget* parent, const QString& iconPath, int iconSize)
{
    auto* button = new QPushButton(parent);
    button->setStyleSheet(QStringLiteral("background: transparent"));
    // The transparent background alone still leaves the style's bevel and focus frame.
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(cachedIcon(iconPath));
    button->setIconSize(QSize(iconSize, iconSize));
    if (iconPath.contains(QLatin1String("min_size")))
        button->setAccessibleName(QStringLiteral("Minimize"));
    else if (iconPath.contains(QLatin1String("close")))
        button->setAccessibleName(uiText(11));
    return button;
}

void setFontAndColor(QWidget* widget, int pixelSize, const QColor& color)
{
    if (!widget)
        return;
    widget->setFont(makeFont(pixelSize, 50));
    if (color == QColor(Qt::transparent))
        return;
    if (auto* textEdit = qobject_cast<QTextEdit*>(widget)) {
        textEdit->setTextColor(color);
        return;
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setStyleSheet(QStringLiteral("color:") + color.name() + QStringLiteral(";"));
        return;
    }
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(color, Qt::SolidPattern));
    widget->setPalette(palette);
}

QLabel* createImageLabel(QWidget* parent, const QString& path, int width, int height)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(width, height);
    setLabelImage(label, path, width, height);
    return label;
}

void setLabelImage(QLabel* label, const QString& path, int width, int height)
{
    if (!label)
        return;
    label->setFixedSize(width, height);
    label->setProperty(kImagePathProperty, path);
    const int ratio = label->devicePixelRatioF() >= 1.5 ? 2 : 1;
    // The images are compiled-in resources that never change: each size of each image is
    // decoded and scaled once.
    const QString key = QStringLiteral("orvel:%1:%2x%3@%4").arg(path).arg(width).arg(height).arg(ratio);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        QImage image;
        if (ratio == 2)
            image = readImage(doubleSizePath(path));
        const int scale = image.isNull() ? 1 : 2;
        if (image.isNull())
            image = readImage(path);
        if (image.isNull()) {
            // A missing image leaves the label at its size, without a picture.
            label->setPixmap(QPixmap());
            return;
        }
        pixmap = QPixmap::fromImage(
            image.scaled(width * scale, height * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation), Qt::AutoColor);
        pixmap.setDevicePixelRatio(scale);
        QPixmapCache::insert(key, pixmap);
    }
    label->setPixmap(pixmap);
}

QIcon applicationIcon()
{
    QIcon builtIn;
    for (int size : {48, 128, 256})
        builtIn.addFile(QStringLiteral(":/icon/app/orvelcertutil-%1.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QStringLiteral("orvelcertutil"), builtIn);
}
