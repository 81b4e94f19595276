// The about box, the user manual and the update page: the about box's buttons and keys, its status line
// and its two looks, the page it shows, the update page's address, and that both outside pages reach
// the desktop through QDesktopServices (caught here with URL handlers, so nothing is really opened).
#include "AboutDialog.h"
#include "HelpPages.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

#include "qt_app.h"

namespace {

// Receives the URLs that QDesktopServices::openUrl hands to the scheme's handler.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Keeps every address in the order received, so a test can check that exactly one was opened
    // and not merely that the right one was among them.
    QList<QUrl> urls;
public slots:
    // Has to remain a slot taking one QUrl: QDesktopServices calls it by its name through the
    // meta-object, which is also why the class needs Q_OBJECT and the moc include at the end.
    void open(const QUrl& url) { urls.append(url); }
};

// Installs the catcher for one scheme for the life of the object.
class CatchScheme {
public:
    // Handlers are registered for the whole process, so the destructor takes this one out again.
    // Declare the catcher before this object: it is then destroyed later, and the handler never
    // points to a dead receiver.
    CatchScheme(const QString& scheme, UrlCatcher* catcher) : scheme_(scheme)
    {
        QDesktopServices::setUrlHandler(scheme_, catcher, "open");
    }
    ~CatchScheme() { QDesktopServices::unsetUrlHandler(scheme_); }

private:
    QString scheme_;
};

// Whether any message box is on screen.
bool messageBoxShown()
{
    // topLevelWidgets() also returns hidden windows, so the visibility check is needed to leave
    // out boxes that have already been closed.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible()) return true;
    return false;
}

}  // namespace

using AboutDialogTest = QtApp;

// Pressing About Qt shows up only in the result: the dialog ends with Accepted and opens no
// further box. Every way of merely closing the window gives Rejected, so the two stay
// distinguishable.
TEST_F(AboutDialogTest, AboutQtAcceptsWhileEscapeAndTheCloseButtonReject)
{
    struct Case {
        const char* way;
        std::function<void(QWidget*)> answer;
        int result;
    };
    const Case cases[] = {
        {"About Qt button",
         [](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton); },
         QDialog::Accepted},
        {"Escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, QDialog::Rejected},
        {"window close button", [](QWidget* w) { w->close(); }, QDialog::Rejected},
        {"Return (About Qt is the default button)", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); },
         QDialog::Accepted},
    };
    for (const Case& c : cases) {
        AboutDialog dialog(QString(), true);
        // Arranged before exec(), which returns only when the dialog has been closed. A new dialog
        // is built for each case, so no result is carried over.
        auto answered = WhenModal(c.answer);
        const int result = dialog.exec();
        EXPECT_TRUE(*answered) << c.way;
        EXPECT_EQ(result, c.result) << c.way;
        EXPECT_FALSE(messageBoxShown()) << c.way << ": the about box itself opens nothing more";
    }
}

TEST_F(AboutDialogTest, FormHasItsSizeTitleButtonAndFrameOnlyWindow)
{
    AboutDialog dialog(QStringLiteral(" (Sandboxed)"), true);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("about"));
    EXPECT_EQ(dialog.size(), QSize(651, 583));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About Vorelix Pravelle"));
    // CustomizeWindowHint switches off the default window decorations, leaving those asked for by
    // name. Title and close button must therefore be present, and minimize, maximize and help must
    // not.
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));

    auto* label = dialog.findChild<QLabel*>(QStringLiteral("label"));
    auto* button = dialog.findChild<QPushButton*>(QStringLiteral("pushButton"));
    auto* browser = dialog.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
    ASSERT_NE(label, nullptr);
    ASSERT_NE(button, nullptr);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral(" (Sandboxed)"));
    EXPECT_EQ(button->text(), QStringLiteral("About Qt"));
    // Equal minimum and maximum widths pin the button at 150 pixels, whatever its size policy or
    // the length of its text would allow.
    EXPECT_EQ(button->minimumWidth(), 150);
    EXPECT_EQ(button->maximumWidth(), 150);
    EXPECT_EQ(button->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(button->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // The button is the default one although autoDefault is off, and that is what lets Return
    // press it in the test above.
    EXPECT_FALSE(button->autoDefault());
    EXPECT_TRUE(button->isDefault());
    EXPECT_EQ(browser->frameShape(), QFrame::NoFrame);

    // The layout gives the widgets their final places only when the window is shown, so their
    // positions are compared after the events have been handled.
    dialog.show();
    Spin(20);
    EXPECT_EQ(button->width(), 150);
    // The label sits left of the button, the page above both.
    EXPECT_LT(label->geometry().right(), button->geometry().left());
    EXPECT_LT(browser->geometry().bottom(), button->geometry().top());
}

TEST_F(AboutDialogTest, StatusTextIsShownAsGiven)
{
    // An empty status must leave the label empty, and the leading blank of the other text must not
    // be trimmed.
    for (const QString& status : {QString(), QStringLiteral(" (Sandboxed)")}) {
        AboutDialog dialog(status, true);
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("label"))->text(), status);
    }
}

TEST_F(AboutDialogTest, PlainLookGetsADarkPaneAndTheThemedLookNone)
{
    // The two looks are tested in one loop because each is the other's counterpart: the pane
    // colour that must appear in the plain look must be absent from the themed one.
    for (bool themed : {true, false}) {
        AboutDialog dialog(QString(), themed);
        auto* browser = dialog.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
        ASSERT_NE(browser, nullptr);
        EXPECT_EQ(browser->styleSheet(),
                  themed ? QString() : QStringLiteral("background-color: #4f4f4f;color: white;border: 0px none transparent; "));
        dialog.show();
        // Lets the page be laid out and painted before the picture is saved and the pixel below is
        // read.
        Spin(30);
        EXPECT_FALSE(SaveShot(&dialog, themed ? QStringLiteral("about_themed") : QStringLiteral("about_plain")).isEmpty());

        // A corner of the page's viewport, where no text is drawn, shows the pane's background.
        const QImage pane = browser->viewport()->grab().toImage();
        ASSERT_FALSE(pane.isNull());
        const QColor corner = pane.pixelColor(pane.width() - 3, pane.height() - 3);
        if (themed)
            EXPECT_NE(corner.rgb(), QColor(0x4f, 0x4f, 0x4f).rgb()) << "the themed look keeps the application's base colour";
        else
            EXPECT_EQ(corner.rgb(), QColor(0x4f, 0x4f, 0x4f).rgb()) << qPrintable(corner.name());
    }
}

TEST_F(AboutDialogTest, PageComesFromTheResourceWithVersionLicenceAndLibraries)
{
    AboutDialog dialog(QString(), true);
    auto* browser = dialog.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
    ASSERT_NE(browser, nullptr);
    // The source address is set only when the browser loads the page itself, so this tells a page
    // read from the resource apart from text handed over as a string.
    EXPECT_EQ(browser->source(), QUrl(QStringLiteral("qrc:/about.htm")));
    const QString text = browser->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Version 1.2"))) << qPrintable(text.left(200));
    for (const char* name : {"Qt 6", "LGPL", "zlib", "libX11", "libXrandr", "MIT/X11", "LICENSE"})
        EXPECT_TRUE(text.contains(QLatin1String(name))) << name;
    // The licence link leads to the licence section of the same page.
    const QString html = browser->toHtml();
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"#licence\""))) << "no link to the licence terms";
    QFile page(QStringLiteral(":/about.htm"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(page.readAll().contains("name=\"licence\""));
}

using HelpPagesTest = QtApp;

TEST_F(HelpPagesTest, ProductIdentifierIsABracedGuidAndTheHostAReservedName)
{
    const QString id = productIdentifier();
    // Two braces, 32 hexadecimal digits and four hyphens make 38 characters.
    EXPECT_EQ(id.size(), 38) << qPrintable(id);
    // The anchors matter because hasMatch() is also true for a match inside a longer text. Upper
    // and lower case digits are both accepted.
    const QRegularExpression guid(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"),
                                  QRegularExpression::CaseInsensitiveOption);
    EXPECT_TRUE(guid.match(id).hasMatch()) << qPrintable(id);
    // Until the project has a site the host is under the reserved .example domain (RFC 2606).
    EXPECT_TRUE(updateHost().endsWith(QStringLiteral(".example"))) << qPrintable(updateHost());
}

TEST_F(HelpPagesTest, UpdatePageAddressCarriesPlatformProductAndVersion)
{
    // On the wire the braces of the identifier are percent-encoded: RFC 3986 allows neither in a query.
    struct Case {
        const char* product;
        const char* version;
        const char* encoded;
    };
    const QString host = updateHost();
    // The last product has no braces and must come out unchanged, which shows that the address
    // only encodes what it is given and adds no braces of its own.
    const Case cases[] = {
        {"{6A1AF6B8-FAD8-40B5-8BBC-36681407A90C}", "1.2", "/update.php?app=linux_%7B6A1AF6B8-FAD8-40B5-8BBC-36681407A90C%7D_1.2"},
        {"{00000000-0000-0000-0000-000000000000}", "2.0", "/update.php?app=linux_%7B00000000-0000-0000-0000-000000000000%7D_2.0"},
        {"plain", "1.2", "/update.php?app=linux_plain_1.2"},
    };
    for (const Case& c : cases) {
        const QUrl url = updatePageUrl(QLatin1String(c.product), QLatin1String(c.version));
        ASSERT_TRUE(url.isValid()) << c.product << ": " << qPrintable(url.errorString());
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_EQ(url.host(), host);
        EXPECT_EQ(url.path(), QStringLiteral("/update.php"));
        // The encoded form is compared because it is the one that is sent: "{" has become %7B and
        // "}" has become %7D. Decoding the query afterwards shows that nothing was lost on the
        // way.
        EXPECT_EQ(QString::fromLatin1(url.toEncoded()), QStringLiteral("https://") + host + QLatin1String(c.encoded));
        // The query's value reads back as the text that was given.
        EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("app"), QUrl::FullyDecoded),
                  QStringLiteral("linux_") + QLatin1String(c.product) + QLatin1Char('_') + QLatin1String(c.version));
    }
}

TEST_F(HelpPagesTest, CheckForUpdatesOpensTheUpdatePageThroughTheDesktop)
{
    UrlCatcher catcher;
    // While this object lives, any https address opened through the desktop service ends up in the
    // catcher and no browser is started.
    CatchScheme https(QStringLiteral("https"), &catcher);
    doCheckForUpdates(productIdentifier(), QStringLiteral("1.2"));
    // The size is asserted before front() is used, which is not defined for an empty list. It also
    // rules out that the page is opened twice.
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.front(), updatePageUrl(productIdentifier(), QStringLiteral("1.2")));
    EXPECT_EQ(catcher.urls.front().host(), updateHost());
    EXPECT_FALSE(messageBoxShown());
}

TEST_F(HelpPagesTest, UserManualOpensTheDataFolderCopyThroughTheDesktopEvenWhenMissing)
{
    // cleanPath() resolves the step upwards by text alone, whether or not the folder exists: a
    // program in /opt/x/bin gets /opt/x/share/pravelle/manual.pdf.
    const QString expected =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/pravelle/manual.pdf"));
    EXPECT_EQ(userManualPath(), expected);
    EXPECT_FALSE(userManualPath().contains(QStringLiteral("..")));

    UrlCatcher catcher;
    // The manual is a local file, so its address has the scheme "file" and needs a handler of its
    // own, separate from the one for https.
    CatchScheme file(QStringLiteral("file"), &catcher);
    openUserManual();
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_TRUE(catcher.urls.front().isLocalFile());
    EXPECT_EQ(catcher.urls.front().toLocalFile(), expected);
    // This test program's share/ has no manual: opening it still says nothing.
    EXPECT_FALSE(messageBoxShown());
}

TEST_F(HelpPagesTest, BuiltManualIsAPdfOfSeveralPagesWhereTheProgramLooksForIt)
{
    // Both paths are macros that the build has to define as string literals, since QStringLiteral
    // accepts nothing else.
    const QString pdf = QStringLiteral(PRAVELLE_MANUAL_PDF);
    // The program in bin/ finds the manual the build made in share/pravelle/.
    const QString programDir = QFileInfo(QStringLiteral(PRAVELLE_PROGRAM)).absolutePath();
    EXPECT_EQ(QDir::cleanPath(programDir + QStringLiteral("/../share/pravelle/manual.pdf")), QDir::cleanPath(pdf));

    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(pdf);
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-")) << "not a PDF";
    // Trimmed first because a line break may follow the end marker.
    EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF")) << "the PDF has no end";
    // Page objects, not the page tree ("/Type /Pages").
    const qsizetype pages = bytes.count(QByteArray("/Type /Page\n")) + bytes.count(QByteArray("/Type /Page ")) +
                            bytes.count(QByteArray("/Type /Page/")) + bytes.count(QByteArray("/Type /Page>"));
    EXPECT_GE(pages, 5) << "a title page and several pages of text";
}

#include "about_test.moc"
