// Makes the user manual's PDF from its Markdown text at build time:
//   manualpdf <manual.md> <manual.pdf>
// A4 pages with margins, a title page, then the text laid out by QTextDocument with a page number at the
// foot of every text page. With a third argument, the pages are also drawn into PNG files in that folder. Exits non-zero when the text cannot be read or the PDF cannot be written.
#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>

namespace {

constexpr int kResolution = 300;  // dots per inch of the PDF's coordinate space

int fail(const char* what, const QString& path)
{
    std::fprintf(stderr, "manualpdf: %s %s\n", what, qPrintable(path));
    return 1;
}

// Points to device dots at the writer's resolution.
qreal dots(qreal points) { return points * kResolution / 72.0; }

void drawTitlePage(QPainter& p, const QRectF& page)
{
    QFont title(QStringLiteral("DejaVu Sans"), 28, QFont::Bold);
    QFont sub(QStringLiteral("DejaVu Sans"), 16);
    QFont small(QStringLiteral("DejaVu Sans"), 10);
    const qreal top = page.top() + page.height() * 0.30;
    p.setFont(title);
    p.drawText(QRectF(page.left(), top, page.width(), dots(40)), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("Vorelix Pravelle"));
    p.setFont(sub);
    p.drawText(QRectF(page.left(), top + dots(50), page.width(), dots(24)), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("User manual"));
    p.drawText(QRectF(page.left(), top + dots(80), page.width(), dots(24)), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("Version 1.2"));
    p.setFont(small);
    p.drawText(QRectF(page.left(), page.bottom() - dots(30), page.width(), dots(20)),
               Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("A display profile editor for Linux"));
}

// The manual laid out on A4 pages: page 0 is the title page, pages 1.. the text with their numbers.
class Manual {
public:
    Manual(const QString& markdown, QPaintDevice* device, const QRectF& page) : page_(page)
    {
        doc_.documentLayout()->setPaintDevice(device);
        doc_.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        doc_.setMarkdown(markdown);
        // Headings get some room above them, so that sections stand apart.
        for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next()) {
            QTextBlockFormat f = b.blockFormat();
            if (f.headingLevel() == 0) continue;
            f.setTopMargin(f.headingLevel() <= 2 ? 12 : 8);  // document units, scaled to the device
            f.setBottomMargin(4);
            QTextCursor(b).setBlockFormat(f);
        }
        // Text pages are the height of the printable area less a footer line for the page number.
        body_ = QSizeF(page.width(), page.height() - footer());
        doc_.setPageSize(body_);
    }

    int pageCount() const { return 1 + doc_.pageCount(); }

    void draw(QPainter& p, int index)
    {
        if (index == 0) {
            drawTitlePage(p, page_);
            return;
        }
        const int i = index - 1;
        p.save();
        p.translate(0, -i * body_.height());
        const QRectF clip(0, i * body_.height(), body_.width(), body_.height());
        p.setClipRect(clip);
        doc_.drawContents(&p, clip);
        p.restore();
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        p.drawText(QRectF(0, page_.height() - footer(), page_.width(), footer()), Qt::AlignHCenter | Qt::AlignBottom,
                   QString::number(index));
    }

private:
    static qreal footer() { return dots(20); }

    QTextDocument doc_;
    QRectF page_;
    QSizeF body_;
};

// Draws every page also into PNG files page-NN.png in the folder, for a person to look at: the same
// drawing on an image of the writer's resolution, then scaled down to a third.
bool writePreviews(Manual& manual, const QSize& pixels, const QString& folder)
{
    if (!QDir().mkpath(folder)) return false;
    for (int i = 0; i < manual.pageCount(); ++i) {
        QImage image(pixels, QImage::Format_RGB32);
        image.setDotsPerMeterX(qRound(kResolution / 0.0254));
        image.setDotsPerMeterY(qRound(kResolution / 0.0254));
        image.fill(Qt::white);
        QPainter p(&image);
        manual.draw(p, i);
        p.end();
        const QImage small = image.scaled(pixels / 3, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!small.save(QStringLiteral("%1/page-%2.png").arg(folder).arg(i, 2, 10, QLatin1Char('0')), "PNG"))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // No window system is needed: the offscreen platform gives fonts and painting.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3 && args.size() != 4) {
        std::fprintf(stderr, "usage: manualpdf <manual.md> <manual.pdf> [<folder for PNG previews>]\n");
        return 2;
    }
    const QString source = args.at(1);
    const QString target = args.at(2);

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return fail("cannot read", source);
    const QString markdown = QString::fromUtf8(in.readAll());
    if (markdown.trimmed().isEmpty()) return fail("empty text in", source);

    QFile::remove(target);
    QPdfWriter writer(target);
    writer.setResolution(kResolution);
    writer.setTitle(QStringLiteral("Vorelix Pravelle user manual"));
    writer.setCreator(QStringLiteral("manualpdf"));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 18),
                                     QPageLayout::Millimeter));

    QPainter painter;
    if (!painter.begin(&writer)) return fail("cannot write", target);
    const QRectF page(QPointF(0, 0), QSizeF(writer.width(), writer.height()));  // the printable area
    Manual manual(markdown, &writer, page);
    if (manual.pageCount() < 2) return fail("no pages laid out from", source);
    for (int i = 0; i < manual.pageCount(); ++i) {
        if (i > 0 && !writer.newPage()) return fail("cannot add a page to", target);
        manual.draw(painter, i);
    }
    if (!painter.end()) return fail("cannot finish", target);
    if (QFileInfo(target).size() <= 0) return fail("nothing written to", target);
    if (args.size() == 4 && !writePreviews(manual, QSize(writer.width(), writer.height()), args.at(3)))
        return fail("cannot write the previews into", args.at(3));
    return 0;
}
