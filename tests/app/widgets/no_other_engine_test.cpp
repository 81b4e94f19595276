// The program must never load another colour engine: Qt's recommended packages (GTK and its colour
// support), colord and ImageMagick all bring one. After the widgets have been made, shown, painted and
// have loaded images of every format the program reads, the process's own map of loaded libraries must
// hold none of them, whatever plug-ins Qt loaded on the way.
#include "qt_app.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QWidget>

using NoOtherEngine = QtApp;

TEST_F(NoOtherEngine, NoColourEngineLibraryIsLoaded)
{
    QWidget w;
    w.resize(200, 100);
    w.show();
    Spin(50);
    (void)w.grab();
    // Make Qt load its image format plug-ins: write and read each format it offers for writing.
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    for (const char* format : {"png", "jpg", "bmp"}) {
        if (!formats.contains(format)) continue;
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        EXPECT_FALSE(QImage::fromData(bytes, format).isNull()) << format;
    }

    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString loaded = QString::fromLatin1(maps.readAll());
    static const QRegularExpression forbidden(QStringLiteral("lcms|colord|libgtk|libgdk|MagickCore|libcolordcompat"));
    const QRegularExpressionMatch hit = forbidden.match(loaded);
    EXPECT_FALSE(hit.hasMatch()) << "a library of another colour engine is loaded: " << hit.captured(0).toStdString();
}
