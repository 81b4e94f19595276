// The modal dialog that shows the CIE CAM16 viewing-condition presets and edits the user presets: the
// adopted white (by named illuminant, correlated colour temperature or xy chromaticity), the surround,
// the background Yb, the adapting luminance La and discounting. One instance, kept by the main window,
// owns the user preset list for the whole program, loaded from the settings store under the key it is
// given and written back by Save and by removing a preset.
//
// Presets are named by a combined index: 0 .. 10 the built-in presets, 11 + k user preset k.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "ViewingConditionsEntry.h"

class QComboBox;
class QSettings;
namespace Ui {
class viewingConditions;
}

class ViewingConditions : public QDialog {
    Q_OBJECT
public:
    // settings is not owned; it must outlive the dialog. The user presets are read from it under key.
    ViewingConditions(QSettings* settings, const QString& key, QWidget* parent = nullptr);
    ~ViewingConditions() override;

    // Shows the presets with index selected, runs the dialog modally and puts the selected combined
    // index back in index. Returns Accepted after Save, Rejected after Close.
    int edit(int& index);
    // Fills box with every preset (built-in ones first) and selects index (item 0 when index is past the
    // end; a negative index keeps what refilling selected). For the dialog's own list it also loads the
    // selected preset into the fields.
    void fillCombo(QComboBox* box, int index);
    // The built-in names, then the user preset names.
    QStringList titles() const;
    // The preset of a combined index; NULL for a negative index or one past the user list.
    const ViewingConditionsEntry* conditions(int index) const;
    // A Yes / Cancel question with the application's name as title; returns the button pressed.
    int ask(const QString& text);

    // The preset text that adjustment records store.
    static QString toCGATS(const ViewingConditionsEntry& entry);
    // The combined index of the preset a preset text describes; a valid preset equal to none is appended
    // to the user presets (in memory only). -1 for a text that does not decode to usable conditions,
    // which leaves the user presets as they were.
    int fromCGATS(const QString& text);

    // The black-body chromaticity (CIE 1931 2 degree observer) for 1000 <= K <= 4000, K rounded down to a
    // multiple of 10; false, and x and y untouched, outside that range.
    bool getLowerTable(int K, double& x, double& y) const;

private slots:
    void loadWhitePointPreset(int index);
    void guessWhitePointPreset();
    void tempChanged();
    void loadSurroundPreset(int index);
    void surroundChanged();
    void sliderSurroundChanged();
    void LaChanged();
    void sliderLaChanged();
    void YbChanged();
    void sliderYbChanged();
    void loadPreset();
    void save();
    void cloneConditions();
    void removeConditions();

private:
    void enableFields(bool enable);
    void showLux(double La);
    void writeUserPresets();

    // The form, held by pointer so that users of this header need not see the generated form header.
    std::unique_ptr<Ui::viewingConditions> ui_;
    QSettings* settings_;
    QString key_;
    // Set while the dialog changes its own controls, so that the slots those changes trigger return.
    bool updating_ = false;
    QList<ViewingConditionsEntry> user_;
};
