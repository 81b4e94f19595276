/*
 * Drives the two curve dialogs with real clicks, keys, drags and context-menu events, then checks
 * both their widgets and the caller's variables they were built on. Data travels in one round: the
 * constructor fills the rows from the caller's list or map, the events change the rows, and only
 * an accepting close parses them back into the caller's variables. The widgets are found by object
 * name, so renaming one breaks the lookups here. The helpers in the unnamed namespace turn rows,
 * editors and menus into values that are easy to compare. The clipboard is shared by the whole
 * process, so a test that pastes sets its text first.
 */
#include "TabulatedCurveDlg.h"
#include "TabulatedCurveXYDlg.h"

#include "qt_app.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using TabulatedCurveDlgTest = QtApp;
using TabulatedCurveXYDlgTest = QtApp;

namespace {

// Shows the dialog and waits until it is the active window, so that shortcuts and focus work.
bool ShowActive(QWidget* w)
{
    // The wait at the end returns false if the window does not become active in time, so callers
    // assert on the result instead of sending keys to an inactive window.
    w->show();
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}

// Looks only at actions added to the widget itself, so a hit also proves that the action hangs on
// the dialog and not just on a button or menu. The text must match exactly; no match gives null.
QAction* ActionNamed(QWidget* w, const QString& text)
{
    for (QAction* a : w->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Gives the texts exactly as shown, so the number format is compared too: "0.250" and "0.25" are
// different rows.
QStringList Rows(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out.append(list->item(i)->text());
    return out;
}

// The table's cells row by row, "x|y", with "-" for a missing cell.
QStringList Rows(const QTableWidget* table)
{
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) {
        // QTableWidget returns null for a cell that was never set, hence the test before each text
        // is read. A row with only an x of 0.75 comes out as "0.75|-".
        const QTableWidgetItem* x = table->item(r, 0);
        const QTableWidgetItem* y = table->item(r, 1);
        out.append((x ? x->text() : QStringLiteral("-")) + QLatin1Char('|') + (y ? y->text() : QStringLiteral("-")));
    }
    return out;
}

// The line edit the view has open for editing, if any.
QLineEdit* OpenEditor(QAbstractItemView* view)
{
    // A view puts its in-place editors on its viewport. A closed editor can linger there hidden
    // until the event loop deletes it, so only a visible one counts as open.
    for (QLineEdit* e : view->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) return e;
    return nullptr;
}

// Replaces the open editor's text by typing, then commits it with Return.
void TypeIntoEditor(QAbstractItemView* view, const QString& text)
{
    // The assertion leaves only this helper, not the calling test. The test is marked as failed
    // but runs on with its next line.
    QLineEdit* editor = OpenEditor(view);
    ASSERT_NE(editor, nullptr) << "no editor is open";
    // Selecting everything first makes the typed text replace the old value, wherever the cursor
    // stood when the editor opened.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits and closes from the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(OpenEditor(view), nullptr) << "Return left the editor open";
}

// Opens the view's context menu with a real context-menu event on its viewport and returns the menu
// that pops up (its entries as texts, a separator as "|").
struct OpenedMenu {
    // Turns null by itself when the menu is deleted, which is how the tests see that a closed menu
    // does not pile up on the dialog.
    QPointer<QMenu> menu;
    QStringList entries;
};
OpenedMenu RightClick(QAbstractItemView* view, QPoint pos)
{
    // The position is given twice, in viewport and in screen coordinates. The call that sends the
    // event returns while the menu is still open, so this works only as long as the dialog pops
    // the menu up without waiting for a choice.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(view->viewport(), &event);
    OpenedMenu out;
    // With no popup open the cast yields null, and the entries stay empty. Callers therefore
    // assert on the menu before they use it.
    out.menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (out.menu)
        for (QAction* a : out.menu->actions()) out.entries.append(a->isSeparator() ? QStringLiteral("|") : a->text());
    return out;
}

// Holds what both dialogs have in common, and is called before the dialog is shown, so everything
// here has to be set up by the constructor.
void CheckWindow(QDialog* dlg, const QString& title)
{
    const Qt::WindowFlags flags = dlg->windowFlags();
    EXPECT_TRUE(dlg->isWindow());
    // The window type is a group of bits, not a single flag: Qt::Dialog shares bits with types
    // such as Qt::Tool. The whole group is masked out and compared, where testing for the flag
    // would also accept those types.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    for (Qt::WindowType hint : {Qt::CustomizeWindowHint, Qt::WindowTitleHint, Qt::WindowCloseButtonHint})
        EXPECT_TRUE(flags.testFlag(hint)) << "missing window hint " << std::hex << int(hint);
    for (Qt::WindowType hint : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(flags.testFlag(hint)) << "unwanted window hint " << std::hex << int(hint);
    EXPECT_TRUE(dlg->isModal());
    EXPECT_TRUE(dlg->isSizeGripEnabled());
    EXPECT_TRUE(dlg->acceptDrops());
    EXPECT_EQ(dlg->size(), QSize(567, 417));
    EXPECT_EQ(dlg->windowTitle(), title);

    // One expected action. A null button means that none is looked up for it. An empty icon text
    // means that it is not checked, since QAction falls back to its normal text when no icon text
    // is set.
    struct Want {
        QString text, icon;
        QKeySequence key;
        const char* button;
    };
    const Want wants[] = {{QStringLiteral("Add"), QStringLiteral("+"), QKeySequence(Qt::Key_Insert), "btnPlus"},
                          {QStringLiteral("Delete"), QStringLiteral("-"), QKeySequence(Qt::Key_Delete), "btnMinus"},
                          {QStringLiteral("Clear all"), QString(), QKeySequence(), nullptr}};
    for (const Want& w : wants) {
        // Puts the action's name into each failure message of this pass, as the checks are the
        // same for all three.
        SCOPED_TRACE(w.text.toStdString());
        QAction* a = ActionNamed(dlg, w.text);
        ASSERT_NE(a, nullptr) << "the action is not on the dialog";
        EXPECT_EQ(a->shortcut(), w.key);
        if (!w.icon.isEmpty()) {
            EXPECT_EQ(a->iconText(), w.icon);
        }
        if (w.button != nullptr) {
            auto* button = dlg->findChild<QToolButton*>(QString::fromLatin1(w.button));
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->defaultAction(), a);
            // QToolButton takes its text from the default action's icon text, so the button shows
            // "+" or "-" while the menu entry reads "Add" or "Delete".
            EXPECT_EQ(button->text(), w.icon);
            EXPECT_EQ(button->size(), QSize(24, 24));
        }
    }
    auto* close = dlg->findChild<QPushButton*>(QStringLiteral("btnClose"));
    ASSERT_NE(close, nullptr);
    // Return in the dialog presses the default button. A push button inside a QDialog is
    // auto-default unless told otherwise, so the second check needs an explicit setting in the
    // dialog.
    EXPECT_TRUE(close->isDefault());
    EXPECT_FALSE(close->autoDefault());
}

// Builds n lines whose text equals their index: 3 gives "0", "1", "2". A row's text then tells
// which part of the pasted text it came from.
QString Numbers(int n)
{
    QStringList parts;
    for (int i = 0; i < n; ++i) parts.append(QString::number(i));
    return parts.join(QLatin1Char('\n'));
}

} // namespace

TEST_F(TabulatedCurveDlgTest, IsAModalDialogWithATitleBarAndTheEditActions)
{
    QList<float> data;
    bool normalize = false;
    double smoothing = 0.0;
    TabulatedCurveDlg dlg(data, normalize, smoothing);
    CheckWindow(&dlg, QStringLiteral("Tabulated curve"));
    ASSERT_TRUE(ShowActive(&dlg));
    // Checked again after showing, because a layout may resize a window when it first appears.
    EXPECT_EQ(dlg.size(), QSize(567, 417));

    auto* spin = dlg.findChild<QDoubleSpinBox*>(QStringLiteral("spinSmooth"));
    auto* slider = dlg.findChild<QSlider*>(QStringLiteral("sliderSmooth"));
    // Both pointers are tested before use; a wrong object name ends the test here instead of
    // crashing it.
    ASSERT_TRUE(spin && slider);
    EXPECT_EQ(spin->decimals(), 1);
    EXPECT_DOUBLE_EQ(spin->minimum(), 0.0);
    EXPECT_DOUBLE_EQ(spin->maximum(), 10.0);
    EXPECT_DOUBLE_EQ(spin->singleStep(), 0.1);
    // The slider counts in hundredths of the spin box's value: its end at 1000 stands for 10.0,
    // and one slider step is 0.01, finer than the single decimal the spin box shows.
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 1000);

    auto* list = dlg.findChild<QListWidget*>(QStringLiteral("listValues"));
    ASSERT_NE(list, nullptr);
    // In this mode the list accepts only moves of its own rows, so users can reorder values by
    // dragging while text from outside is left for the dialog.
    EXPECT_EQ(list->dragDropMode(), QAbstractItemView::InternalMove);
    EXPECT_TRUE(list->dragEnabled());
    EXPECT_EQ(list->contextMenuPolicy(), Qt::CustomContextMenu);
}

// May share its name with the test above because the two fixture aliases put them in different
// suites.
TEST_F(TabulatedCurveXYDlgTest, IsAModalDialogWithATitleBarAndTheEditActions)
{
    QMap<float, float> data;
    bool normalize = false;
    TabulatedCurveXYDlg dlg(data, normalize);
    CheckWindow(&dlg, QStringLiteral("Point list curve"));
    auto* table = dlg.findChild<QTableWidget*>(QStringLiteral("listValuesXY"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("X"));
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), QStringLiteral("Y"));
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    // One cell is selected at a time, not a whole row, so x and y of a point can be picked and
    // edited separately.
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectItems);
}

TEST_F(TabulatedCurveDlgTest, CloseWritesBackWhatItShowedAndTheControls)
{
    // Two rounds on one dialog: first closed unchanged, then shown again with changed controls. It
    // must stay usable after it was accepted once.
    QList<float> data = {0.25f, 1.0f};
    bool normalize = true;
    double smoothing = 2.5;
    TabulatedCurveDlg dlg(data, normalize, smoothing);
    auto* list = dlg.findChild<QListWidget*>(QStringLiteral("listValues"));
    auto* spin = dlg.findChild<QDoubleSpinBox*>(QStringLiteral("spinSmooth"));
    auto* slider = dlg.findChild<QSlider*>(QStringLiteral("sliderSmooth"));
    auto* normal = dlg.findChild<QCheckBox*>(QStringLiteral("cbNormalize"));
    // Values from the caller are shown with three decimals and can be edited in place, unlike
    // pasted ones.
    EXPECT_EQ(Rows(list), QStringList({"0.250", "1.000"}));
    for (int i = 0; i < list->count(); ++i) EXPECT_TRUE(list->item(i)->flags().testFlag(Qt::ItemIsEditable));
    EXPECT_DOUBLE_EQ(spin->value(), 2.5);
    EXPECT_EQ(slider->value(), 250);
    EXPECT_TRUE(normal->isChecked());

    // Run modally and answer with the Close button, as the curve editor runs it.
    auto answered = WhenModal([](QWidget* modal) {
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    });
    // Blocks in its own event loop until the dialog is closed, so the answering click has to be
    // arranged beforehand. The flag checked next proves that the click was really made.
    EXPECT_EQ(dlg.exec(), int(QDialog::Accepted));
    EXPECT_TRUE(*answered);
    EXPECT_EQ(data, QList<float>({0.25f, 1.0f}));
    EXPECT_TRUE(normalize);
    EXPECT_DOUBLE_EQ(smoothing, 2.5);

    // Changed controls go back too: the check box by a click, the smoothing by the slider.
    ASSERT_TRUE(ShowActive(&dlg));
    // A check box reacts only on its indicator and label, not over its full width. The click
    // therefore goes near the left edge at half height; the widget's centre could miss.
    QTest::mouseClick(normal, Qt::LeftButton, {}, QPoint(5, normal->height() / 2));
    EXPECT_FALSE(normal->isChecked());
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_PageUp);  // 250 + 5 = 2.55, shown with one decimal
    EXPECT_EQ(slider->value(), 255);
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), int(QDialog::Accepted));
    EXPECT_FALSE(normalize);
    // What goes back is the spin box's value, which is rounded to one decimal, and not the
    // slider's 2.55. Either 2.5 or 2.6 is accepted: both lie 0.05 away, and the tolerance of 0.051
    // leaves room for binary rounding.
    EXPECT_DOUBLE_EQ(smoothing, spin->value());
    EXPECT_NEAR(smoothing, 2.55, 0.051);
}

TEST_F(TabulatedCurveDlgTest, EscapeAndTheWindowCloseKeepTheCallersData)
{
    // Each way of leaving gets fresh data and a fresh dialog, so the second pass cannot profit
    // from the first.
    for (bool byEscape : {true, false}) {
        SCOPED_TRACE(byEscape ? "Escape" : "window close");
        QList<float> data = {0.25f, 0.5f, 1.0f};
        bool normalize = false;
        double smoothing = 20.0;  // beyond the spin box's range: kept as it is all the same
        TabulatedCurveDlg dlg(data, normalize, smoothing);
        ASSERT_TRUE(ShowActive(&dlg));
        // Rows and both controls are changed before leaving. Otherwise a dialog that wrongly wrote
        // back would still leave equal values and go unnoticed.
        dlg.remove();
        dlg.findChild<QCheckBox*>(QStringLiteral("cbNormalize"))->setChecked(true);
        dlg.findChild<QDoubleSpinBox*>(QStringLiteral("spinSmooth"))->setValue(3.0);
        // The dialog has its own close(), which accepts and writes back. The cast reaches
        // QWidget::close() instead, the path of the title bar's close button, where QDialog
        // rejects.
        if (byEscape)
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            static_cast<QWidget&>(dlg).close();
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), int(QDialog::Rejected));
        EXPECT_EQ(data, QList<float>({0.25f, 0.5f, 1.0f}));
        EXPECT_FALSE(normalize);
        EXPECT_DOUBLE_EQ(smoothing, 20.0);
    }
}

TEST_F(TabulatedCurveXYDlgTest, EscapeAndTheWindowCloseKeepTheCallersData)
{
    for (bool byEscape : {true, false}) {
        SCOPED_TRACE(byEscape ? "Escape" : "window close");
        QMap<float, float> data = {{0.0f, 0.0f}, {0.5f, 0.25f}, {1.0f, 1.0f}};
        // A QMap copy is independent once either side is written to, so this keeps the starting
        // points even if the dialog changes the caller's map.
        const QMap<float, float> before = data;
        bool normalize = true;
        TabulatedCurveXYDlg dlg(data, normalize);
        ASSERT_TRUE(ShowActive(&dlg));
        dlg.clear();
        dlg.findChild<QCheckBox*>(QStringLiteral("cbNormalize"))->setChecked(false);
        if (byEscape)
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            static_cast<QWidget&>(dlg).close();
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), int(QDialog::Rejected));
        EXPECT_EQ(data, before);
        EXPECT_TRUE(normalize);
    }
}

TEST_F(TabulatedCurveDlgTest, PasteReplacesTheRowsWithTheTextsParts)
{
    QList<float> data = {0.25f, 1.0f};
    bool normalize = false;
    double smoothing = 0.0;
    TabulatedCurveDlg dlg(data, normalize, smoothing);
    auto* list = dlg.findChild<QListWidget*>(QStringLiteral("listValues"));
    dlg.show();
    EXPECT_FALSE(SaveShot(&dlg, QStringLiteral("tabulated_curve_before_paste")).isEmpty());

    // Commas and line breaks both separate, and empty parts are dropped. The blank line and the
    // closing CR LF therefore add no rows, and three values remain.
    QGuiApplication::clipboard()->setText(QStringLiteral("0,0.5\n\n1\r\n"));
    dlg.paste();
    EXPECT_EQ(Rows(list), QStringList({"0", "0.5", "1"}));
    // Pasted rows keep their text as written and cannot be edited in place, but can still be moved.
    for (int i = 0; i < list->count(); ++i) {
        const Qt::ItemFlags f = list->item(i)->flags();
        EXPECT_FALSE(f.testFlag(Qt::ItemIsEditable));
        EXPECT_TRUE(f.testFlag(Qt::ItemIsDragEnabled));
        EXPECT_TRUE(f.testFlag(Qt::ItemIsSelectable));
    }
    // Asks the list directly for an editor, to show that the missing flag really stops in-place
    // editing.
    list->editItem(list->item(1));
    EXPECT_EQ(OpenEditor(list), nullptr);
    EXPECT_FALSE(SaveShot(&dlg, QStringLiteral("tabulated_curve_after_paste")).isEmpty());

    // An empty clipboard changes nothing.
    QGuiApplication::clipboard()->clear();
    dlg.paste();
    EXPECT_EQ(Rows(list), QStringList({"0", "0.5", "1"}));

    // The pasted texts are turned into floats only now, when the dialog is accepted.
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    EXPECT_EQ(data, QList<float>({0.0f, 0.5f, 1.0f}));
}

TEST_F(TabulatedCurveDlgTest, RowsThatAreNoFiniteNumberGoBackAsZero)
{
    QList<float> data;
    bool normalize = false;
    double smoothing = 0.0;
    TabulatedCurveDlg dlg(data, normalize, smoothing);
    // Nine parts come out, since the empty one between the two commas is dropped. Of these only
    // -2, 0.125 and 1.5e-3 are finite decimal numbers. 1e50 does not fit into a float and 0x10 is
    // not read as hexadecimal, so both become 0 like the words. Bad rows keep their place and are
    // not skipped, and negative values are not clamped.
    QGuiApplication::clipboard()->setText(QStringLiteral("abc\tnan,inf,-inf,1e50,,-2,0.125,0x10,1.5e-3"));
    dlg.paste();
    // Accepting works on a dialog that was never shown; writing back does not depend on it being
    // visible.
    dlg.close();
    EXPECT_EQ(data, QList<float>({0, 0, 0, 0, 0, -2, 0.125f, 0, 0.0015f}));
}

TEST_F(TabulatedCurveDlgTest, ARowEditedToTextThatIsNoNumberGoesBackAsZero)
{
    QList<float> data = {0.25f};
    bool normalize = false;
    double smoothing = 0.0;
    TabulatedCurveDlg dlg(data, normalize, smoothing);
    auto* list = dlg.findChild<QListWidget*>(QStringLiteral("listValues"));
    ASSERT_TRUE(ShowActive(&dlg));

    // "+" appends a row of 0.000 and opens its editor.
    QTest::mouseClick(dlg.findChild<QToolButton*>(QStringLiteral("btnPlus")), Qt::LeftButton);
    EXPECT_EQ(Rows(list), QStringList({"0.250", "0.000"}));
    EXPECT_EQ(list->currentRow(), 1);
    TypeIntoEditor(list, QStringLiteral("abc"));
    // The list takes any text while editing; whether it is a number matters only when the rows are
    // written back, where "abc" becomes 0.
    EXPECT_EQ(Rows(list), QStringList({"0.250", "abc"}));

    // The first row through its editor, left open when Close is pressed: the edit still counts.
    list->editItem(list->item(0));
    QLineEdit* editor = OpenEditor(list);
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("0.75"));
    // No Return is sent first, so the 0.75 still sits in the editor when the button is pressed.
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    EXPECT_EQ(data, QList<float>({0.75f, 0.0f}));
}

TEST_F(TabulatedCurveDlgTest, DropOfTextReplacesTheRowsAndOtherDropsAreIgnored)
{
    QList<float> data = {0.25f, 1.0f};
    bool normalize = false;
    double smoothing = 0.0;
    TabulatedCurveDlg dlg(data, normalize, smoothing);
    auto* list = dlg.findChild<QListWidget*>(QStringLiteral("listValues"));
    dlg.show();
    const QPoint at(100, 100);
    // All three actions are on offer, so the link action expected further down is the dialog's
    // choice and not the only one left.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

    // The events keep only a pointer to the mime data, so it has to outlive them. The bytes would
    // make three good rows, but the format is not text, and the drop must be refused for that
    // alone.
    QMimeData other;
    other.setData(QStringLiteral("application/x-pravelle-test"), QByteArray("1,2,3"));
    QDragEnterEvent enterOther(at, offered, &other, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &enterOther);
    EXPECT_FALSE(enterOther.isAccepted());
    QDropEvent dropOther(QPointF(at), offered, &other, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &dropOther);
    EXPECT_FALSE(dropOther.isAccepted());
    EXPECT_EQ(Rows(list), QStringList({"0.250", "1.000"}));

    QMimeData text;
    text.setText(QStringLiteral("0,0.5\n\n1\r\n"));
    QDragEnterEvent enter(at, offered, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The dialog answers with a link action although move is offered. A source that sees a move
    // may delete its own text; a link leaves it alone.
    EXPECT_EQ(enter.dropAction(), Qt::LinkAction);
    QDropEvent drop(QPointF(at), offered, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(Rows(list), QStringList({"0", "0.5", "1"}));
    // Dropped rows follow the same rule as pasted ones: shown as written, not editable in place.
    for (int i = 0; i < list->count(); ++i) EXPECT_FALSE(list->item(i)->flags().testFlag(Qt::ItemIsEditable));

    // Dropped where a user drops it, on the list: the list takes only its own rows' moves, and the text
    // reaches the dialog.
    QMimeData more;
    more.setText(QStringLiteral("7\t8"));
    const QPoint onList(20, 20);
    // The enter event comes before the drop, as in a real drag: Qt passes an enter that a widget
    // does not take on to its parents, and the one that accepts becomes the target of the drop.
    QDragEnterEvent enterList(onList, offered, &more, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enterList);
    EXPECT_TRUE(enterList.isAccepted());
    QDropEvent dropList(QPointF(onList), offered, &more, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &dropList);
    EXPECT_TRUE(dropList.isAccepted());
    // The two new rows stand alone, so a second drop replaces the three earlier rows instead of
    // adding to them.
    EXPECT_EQ(Rows(list), QStringList({"7", "8"}));
}

TEST_F(TabulatedCurveXYDlgTest, DropsHaveNoEffect)
{
    QMap<float, float> data = {{0.5f, 0.25f}};
    bool normalize = false;
    TabulatedCurveXYDlg dlg(data, normalize);
    auto* table = dlg.findChild<QTableWidget*>(QStringLiteral("listValuesXY"));
    dlg.show();
    QMimeData text;
    text.setText(QStringLiteral("1,2,3"));
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction | Qt::LinkAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &enter);
    EXPECT_FALSE(enter.isAccepted());
    // Sent although the enter event was refused, to show that even a drop that arrives anyway
    // leaves the table alone.
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction | Qt::LinkAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &drop);
    EXPECT_EQ(Rows(table), QStringList({"0.500|0.250"}));
}

TEST_F(TabulatedCurveDlgTest, DeleteTakesTheCurrentRowOrElseTheLast)
{
    QList<float> data = {1.0f, 2.0f, 3.0f};
    bool normalize = false;
    double smoothing = 0.0;
    TabulatedCurveDlg dlg(data, normalize, smoothing);
    auto* list = dlg.findChild<QListWidget*>(QStringLiteral("listValues"));
    auto* minus = dlg.findChild<QToolButton*>(QStringLiteral("btnMinus"));
    QAction* del = ActionNamed(&dlg, QStringLiteral("Delete"));
    QAction* clearAll = ActionNamed(&dlg, QStringLiteral("Clear all"));
    ASSERT_TRUE(ShowActive(&dlg));

    list->setCurrentRow(-1);
    // Makes sure that no row is current. Otherwise the click below would test removal of the
    // current row and not the fallback to the last one.
    ASSERT_EQ(list->currentRow(), -1);
    QTest::mouseClick(minus, Qt::LeftButton);
    EXPECT_EQ(Rows(list), QStringList({"1.000", "2.000"}));

    // The Delete key, with the first row current.
    list->setFocus();
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(Rows(list), QStringList({"2.000"}));
    EXPECT_TRUE(del->isEnabled());
    EXPECT_TRUE(clearAll->isEnabled());

    QTest::mouseClick(minus, Qt::LeftButton);
    EXPECT_TRUE(Rows(list).isEmpty());
    EXPECT_FALSE(del->isEnabled());
    EXPECT_FALSE(clearAll->isEnabled());
    // The button follows its default action, so disabling the action greys it out without further
    // code.
    EXPECT_FALSE(minus->isEnabled());
    dlg.remove();  // nothing to remove
    EXPECT_EQ(list->count(), 0);

    // Back to one row: both come back.
    dlg.addOne(0.5f, false);
    EXPECT_TRUE(del->isEnabled());
    EXPECT_TRUE(clearAll->isEnabled());
    clearAll->trigger();
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(del->isEnabled());
    dlg.close();
    // An emptied list goes back as an empty list, not as a single 0.
    EXPECT_TRUE(data.isEmpty());
}

TEST_F(TabulatedCurveDlgTest, InsertAddsARowAndOpensItsEditor)
{
    QList<float> data = {0.25f};
    bool normalize = false;
    double smoothing = 0.0;
    TabulatedCurveDlg dlg(data, normalize, smoothing);
    auto* list = dlg.findChild<QListWidget*>(QStringLiteral("listValues"));
    ASSERT_TRUE(ShowActive(&dlg));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Insert);
    EXPECT_EQ(Rows(list), QStringList({"0.250", "0.000"}));
    // The new row becomes the current one, which its editor needs in order to open on it.
    EXPECT_EQ(list->currentRow(), 1);
    QLineEdit* editor = OpenEditor(list);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("0.000"));
    // Commits and closes the editor that Insert opened, so that the checks below start with none
    // open.
    TypeIntoEditor(list, QStringLiteral("0.5"));

    // No row is added while the current row has a persistent editor open.
    list->setCurrentRow(0);
    list->openPersistentEditor(list->item(0));
    dlg.add();
    EXPECT_EQ(list->count(), 2);
    list->closePersistentEditor(list->item(0));
    // With the persistent editor gone nothing holds the row back, and the count goes from 2 to 3.
    dlg.add();
    EXPECT_EQ(list->count(), 3);
}

TEST_F(TabulatedCurveXYDlgTest, InsertAddsAPointAndOpensTheEditorOnItsX)
{
    QMap<float, float> data = {{0.5f, 0.25f}};
    bool normalize = false;
    TabulatedCurveXYDlg dlg(data, normalize);
    auto* table = dlg.findChild<QTableWidget*>(QStringLiteral("listValuesXY"));
    ASSERT_TRUE(ShowActive(&dlg));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Insert);
    // The new point goes to the bottom although its x of 0 belongs before 0.5. The table is not
    // sorted again while it is being edited; the order returns when the rows go into the map.
    EXPECT_EQ(Rows(table), QStringList({"0.500|0.250", "0.000|0.000"}));
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_EQ(table->currentColumn(), 0);
    TypeIntoEditor(table, QStringLiteral("0.75"));
    // Both cells are checked because the editor was opened only on x; y has to be editable too.
    for (int c = 0; c < 2; ++c) EXPECT_TRUE(table->item(1, c)->flags().testFlag(Qt::ItemIsEditable));

    table->openPersistentEditor(table->item(1, 0));
    dlg.add();
    EXPECT_EQ(table->rowCount(), 2);
    table->closePersistentEditor(table->item(1, 0));

    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    // Only x was typed, so y keeps the 0 that the row was added with.
    EXPECT_EQ(data, (QMap<float, float>{{0.5f, 0.25f}, {0.75f, 0.0f}}));
}

TEST_F(TabulatedCurveDlgTest, ContextMenuOffersTheActionsAndPaste)
{
    QList<float> data;
    bool normalize = false;
    double smoothing = 0.0;
    TabulatedCurveDlg dlg(data, normalize, smoothing);
    auto* list = dlg.findChild<QListWidget*>(QStringLiteral("listValues"));
    ASSERT_TRUE(ShowActive(&dlg));

    OpenedMenu opened = RightClick(list, QPoint(20, 30));
    ASSERT_TRUE(opened.menu) << "no menu popped up";
    EXPECT_EQ(opened.entries, QStringList({"Add", "Delete", "Clear all", "|", "Paste"}));
    EXPECT_EQ(opened.menu->parent(), &dlg);
    // Holds only while the menu fits on the screen at that point, since Qt shifts a popup that
    // would run over the edge.
    EXPECT_EQ(opened.menu->pos(), list->viewport()->mapToGlobal(QPoint(20, 30)));
    // An empty list: nothing to delete or clear.
    const QList<QAction*> acts = opened.menu->actions();
    // Positions follow the entries listed above: 3 is the separator, so Paste is 4. Paste stays
    // enabled on an empty list because it needs no rows.
    EXPECT_TRUE(acts[0]->isEnabled());
    EXPECT_FALSE(acts[1]->isEnabled());
    EXPECT_FALSE(acts[2]->isEnabled());
    EXPECT_TRUE(acts[4]->isEnabled());
    opened.menu->close();
    // A menu is not necessarily deleted at the moment it closes, so the event loop gets a little
    // time before the pointer is expected to be null.
    Spin(20);
    EXPECT_FALSE(opened.menu) << "the closed menu was not deleted";

    // Paste from the menu, chosen with the keyboard as a user would.
    QGuiApplication::clipboard()->setText(QStringLiteral("0.1,0.2"));
    opened = RightClick(list, QPoint(20, 30));
    ASSERT_TRUE(opened.menu);
    // Only highlights Paste; the Return key then triggers it and closes the menu, as it would for
    // a user.
    opened.menu->setActiveAction(opened.menu->actions().at(4));
    QTest::keyClick(opened.menu, Qt::Key_Return);
    Spin(20);
    EXPECT_FALSE(opened.menu);
    EXPECT_EQ(Rows(list), QStringList({"0.1", "0.2"}));

    // A new menu after the paste: Delete and Clear all follow the row count, so with two rows both
    // are now enabled.
    opened = RightClick(list, QPoint(20, 30));
    ASSERT_TRUE(opened.menu);
    EXPECT_TRUE(opened.menu->actions().at(1)->isEnabled());
    EXPECT_TRUE(opened.menu->actions().at(2)->isEnabled());
    QTest::keyClick(opened.menu, Qt::Key_Escape);
    Spin(20);
    EXPECT_FALSE(opened.menu);
}

TEST_F(TabulatedCurveXYDlgTest, ContextMenuOffersTheActions)
{
    QMap<float, float> data = {{0.0f, 1.0f}};
    bool normalize = false;
    TabulatedCurveXYDlg dlg(data, normalize);
    auto* table = dlg.findChild<QTableWidget*>(QStringLiteral("listValuesXY"));
    ASSERT_TRUE(ShowActive(&dlg));
    OpenedMenu opened = RightClick(table, QPoint(15, 15));
    ASSERT_TRUE(opened.menu) << "no menu popped up";
    // The point table has no Paste and so no separator either, which puts Clear all last at
    // position 2.
    EXPECT_EQ(opened.entries, QStringList({"Add", "Delete", "Clear all"}));
    for (QAction* a : opened.menu->actions()) EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    // Clear all from the menu.
    opened.menu->setActiveAction(opened.menu->actions().at(2));
    QTest::keyClick(opened.menu, Qt::Key_Return);
    Spin(20);
    EXPECT_FALSE(opened.menu);
    EXPECT_EQ(table->rowCount(), 0);
}

TEST_F(TabulatedCurveXYDlgTest, OpensSortedAndCloseWritesTheRowsBack)
{
    // Given out of order on purpose of the check below: QMap keeps its keys sorted, so the rows
    // appear by rising x.
    QMap<float, float> data = {{1.0f, 1.0f}, {0.0f, 0.0f}, {0.5f, 0.25f}};
    bool normalize = false;
    TabulatedCurveXYDlg dlg(data, normalize);
    auto* table = dlg.findChild<QTableWidget*>(QStringLiteral("listValuesXY"));
    EXPECT_EQ(Rows(table), QStringList({"0.000|0.000", "0.500|0.250", "1.000|1.000"}));
    dlg.show();
    EXPECT_FALSE(SaveShot(&dlg, QStringLiteral("tabulated_curve_xy")).isEmpty());

    // Two rows with x = 0.5: the lower row's y stays. A row without a y cell, one with an empty x and
    // one that is no number count as 0.
    table->item(2, 0)->setText(QStringLiteral("0.5"));
    table->item(2, 1)->setText(QStringLiteral("0.9"));
    // Taken once before inserting, so r, r + 1 and r + 2 are the new rows 3, 4 and 5. The table
    // takes ownership of the items set into it.
    const int r = table->rowCount();
    table->insertRow(r);
    table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("0.75")));
    table->insertRow(r + 1);
    table->setItem(r + 1, 0, new QTableWidgetItem(QString()));
    table->setItem(r + 1, 1, new QTableWidgetItem(QStringLiteral("0.125")));
    table->insertRow(r + 2);
    table->setItem(r + 2, 0, new QTableWidgetItem(QStringLiteral("2")));
    table->setItem(r + 2, 1, new QTableWidgetItem(QStringLiteral("nan")));
    // The dialog was opened with false, so the caller's variable is turned to true here. Only a
    // real write on Close can bring it back to false.
    normalize = true;
    dlg.findChild<QCheckBox*>(QStringLiteral("cbNormalize"))->setChecked(false);
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    // Six rows become four keys, as later rows overwrite earlier ones with the same x. The empty x
    // counts as 0, so its 0.125 replaces the y of the first row; 0.9 replaces 0.25 at 0.5; the
    // missing y and "nan" become 0. The key 1.0 is gone because its row was changed to 0.5.
    EXPECT_EQ(data, (QMap<float, float>{{0.0f, 0.125f}, {0.5f, 0.9f}, {0.75f, 0.0f}, {2.0f, 0.0f}}));
    EXPECT_FALSE(normalize);
}

TEST_F(TabulatedCurveXYDlgTest, DeletingTheOnlyPointWritesBackAnEmptyMap)
{
    QMap<float, float> data = {{0.5f, 0.25f}};
    bool normalize = false;
    TabulatedCurveXYDlg dlg(data, normalize);
    auto* table = dlg.findChild<QTableWidget*>(QStringLiteral("listValuesXY"));
    QAction* del = ActionNamed(&dlg, QStringLiteral("Delete"));
    // Both clicks happen inside the one modal run: the point is removed first, then the empty
    // table is accepted.
    auto answered = WhenModal([](QWidget* modal) {
        QTest::mouseClick(modal->findChild<QToolButton*>(QStringLiteral("btnMinus")), Qt::LeftButton);
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.exec(), int(QDialog::Accepted));
    EXPECT_TRUE(*answered);
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_FALSE(del->isEnabled());
    EXPECT_TRUE(data.isEmpty());
}

TEST_F(TabulatedCurveXYDlgTest, ClearAllTakesTheHeaderLabelsToo)
{
    QMap<float, float> data = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    bool normalize = false;
    TabulatedCurveXYDlg dlg(data, normalize);
    auto* table = dlg.findChild<QTableWidget*>(QStringLiteral("listValuesXY"));
    QAction* clearAll = ActionNamed(&dlg, QStringLiteral("Clear all"));
    ASSERT_TRUE(clearAll->isEnabled());
    // Rows and header items go, but the two columns stay. Code that reads a header item after this
    // must expect null; the header then shows Qt's own section numbers, starting with "1".
    clearAll->trigger();
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->horizontalHeaderItem(0), nullptr);
    EXPECT_EQ(table->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("1"));
    EXPECT_FALSE(clearAll->isEnabled());
    EXPECT_FALSE(ActionNamed(&dlg, QStringLiteral("Delete"))->isEnabled());
    // Adding still works after clearing because the columns were kept, and it enables the actions
    // again.
    dlg.addOne(0.25f, 0.5f, false);
    EXPECT_EQ(Rows(table), QStringList({"0.250|0.500"}));
    EXPECT_TRUE(clearAll->isEnabled());
}

TEST_F(TabulatedCurveDlgTest, HoldsAtMostTheLargestTableTheEngineBuilds)
{
    QList<float> data;
    bool normalize = false;
    double smoothing = 0.0;
    TabulatedCurveDlg dlg(data, normalize, smoothing);
    auto* list = dlg.findChild<QListWidget*>(QStringLiteral("listValues"));
    QAction* add = ActionNamed(&dlg, QStringLiteral("Add"));

    QGuiApplication::clipboard()->setText(Numbers(70000));
    dlg.paste();
    // Of the 70000 pasted lines the first 65530 stay, with the indices 0 to 65529; the rest is
    // dropped without refusing the whole paste.
    ASSERT_EQ(list->count(), 65530);
    EXPECT_EQ(list->item(65529)->text(), QStringLiteral("65529"));
    EXPECT_FALSE(add->isEnabled());
    // The cap is kept inside these methods too and not only by the disabled action, so direct
    // calls at the limit add nothing.
    dlg.add();
    dlg.addOne(1.0f, false);
    EXPECT_EQ(list->count(), 65530);

    dlg.remove();
    EXPECT_TRUE(add->isEnabled());
    dlg.addOne(1.0f, false);
    EXPECT_EQ(list->count(), 65530);
    EXPECT_FALSE(add->isEnabled());

    dlg.close();
    ASSERT_EQ(data.size(), 65530);
    EXPECT_EQ(data.at(0), 0.0f);
    // Row 65528 is untouched and 65529 holds the added 1, so the removal took just the last row.
    // Whole numbers of this size are exact in a float, so comparing for equality is sound.
    EXPECT_EQ(data.at(65528), 65528.0f);
    EXPECT_EQ(data.at(65529), 1.0f);

    // A caller's list beyond the cap shows its first values only.
    QList<float> longer;
    for (int i = 0; i < 70000; ++i) longer.append(float(i));
    TabulatedCurveDlg second(longer, normalize, smoothing);
    auto* secondList = second.findChild<QListWidget*>(QStringLiteral("listValues"));
    ASSERT_EQ(secondList->count(), 65530);
    // Values from the caller get three decimals, while the pasted "65529" above kept its text.
    EXPECT_EQ(secondList->item(65529)->text(), QStringLiteral("65529.000"));
    EXPECT_FALSE(ActionNamed(&second, QStringLiteral("Add"))->isEnabled());
}

TEST_F(TabulatedCurveXYDlgTest, HoldsAtMostThePointsTheEditorKeeps)
{
    QMap<float, float> data;
    // The 5000 points have x from 0 to 4999 in rising order, so the 4096 that are shown end at x =
    // 4095.
    for (int i = 0; i < 5000; ++i) data.insert(float(i), float(i) / 2);
    bool normalize = false;
    TabulatedCurveXYDlg dlg(data, normalize);
    auto* table = dlg.findChild<QTableWidget*>(QStringLiteral("listValuesXY"));
    QAction* add = ActionNamed(&dlg, QStringLiteral("Add"));
    ASSERT_EQ(table->rowCount(), 4096);
    EXPECT_EQ(table->item(4095, 0)->text(), QStringLiteral("4095.000"));
    EXPECT_FALSE(add->isEnabled());
    dlg.add();
    EXPECT_EQ(table->rowCount(), 4096);
    dlg.remove();
    EXPECT_TRUE(add->isEnabled());
    dlg.addOne(9000.0f, 1.0f, false);
    EXPECT_EQ(table->rowCount(), 4096);
    EXPECT_FALSE(add->isEnabled());
    dlg.close();
    // The caller's map is replaced and not merged: the points from x = 4096 up that never reached
    // the table are gone as well, and so is 4095, which was removed to make room for 9000.
    ASSERT_EQ(data.size(), 4096);
    EXPECT_EQ(data.value(9000.0f), 1.0f);
    EXPECT_FALSE(data.contains(4095.0f));
}

// Where a click gives push buttons no focus (as on macOS), an editor left open keeps it through Close;
// what it shows is written back all the same.
TEST_F(TabulatedCurveDlgTest, AnEditLeftOpenCountsWhenCloseTakesNoFocus)
{
    QList<float> data = {0.25f, 1.0f};
    bool normalize = false;
    double smoothing = 0.0;
    TabulatedCurveDlg dlg(data, normalize, smoothing);
    auto* list = dlg.findChild<QListWidget*>(QStringLiteral("listValues"));
    auto* close = dlg.findChild<QPushButton*>(QStringLiteral("btnClose"));
    // Reachable by Tab but not focused by a click, which brings about the same situation on every
    // platform. The editor then loses no focus and commits nothing by itself, so the dialog has to
    // collect its text.
    close->setFocusPolicy(Qt::TabFocus);
    ASSERT_TRUE(ShowActive(&dlg));
    // A click on the row, then F2, as a user opens an editor from the keyboard.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QTest::keyClick(list, Qt::Key_F2);
    QLineEdit* editor = OpenEditor(list);
    ASSERT_NE(editor, nullptr) << "F2 opened no editor";
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("0.5"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(data, QList<float>({0.25f, 0.5f}));
}

TEST_F(TabulatedCurveXYDlgTest, AnEditLeftOpenCountsWhenCloseTakesNoFocus)
{
    QMap<float, float> data = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    bool normalize = false;
    TabulatedCurveXYDlg dlg(data, normalize);
    auto* table = dlg.findChild<QTableWidget*>(QStringLiteral("listValuesXY"));
    auto* close = dlg.findChild<QPushButton*>(QStringLiteral("btnClose"));
    close->setFocusPolicy(Qt::TabFocus);
    ASSERT_TRUE(ShowActive(&dlg));
    // Picks the y cell of the second point, so this covers the other column than the Insert test,
    // which edits x.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(1, 1)).center());
    QTest::keyClick(table, Qt::Key_F2);
    QLineEdit* editor = OpenEditor(table);
    ASSERT_NE(editor, nullptr) << "F2 opened no editor";
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("0.8"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    // Only y changes to 0.8; the key 1.0 stays, so no extra point appears.
    EXPECT_EQ(data, (QMap<float, float>{{0.0f, 0.0f}, {1.0f, 0.8f}}));
}
